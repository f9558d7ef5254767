// The window: the menu bar, the sidebar, the tab strip, the terminals (or the empty state),
// the prompt bar, and over them the open side panel, the dialogs and the toasts. Its state and
// the back end's window-level events are in useAppState.
import { useLayoutEffect } from 'react';
import { mobileStatusLabels } from './lib/mobileStatus';
import { markStartup } from './lib/startupMarks';
import ErrorBoundary from './components/common/ErrorBoundary';
import MenuBar from './components/window/MenuBar';
import PromptBar from './components/beginner/PromptBar';
import Sidebar from './components/window/Sidebar';
import TabBar from './components/window/TabBar';
import Toasts from './components/window/Toasts';
import AppOverlays from './app/AppOverlays';
import TerminalArea from './app/TerminalArea';
import { closeAllTerminals, insertIntoActiveTerminal, launchTool, toggleViewMode } from './app/terminalActions';
import { useAppState } from './app/useAppState';
import { useBeginnerStore } from './stores/beginnerStore';
import { useCommandQueueStore } from './stores/commandQueueStore';
import { useEnvVaultStore } from './stores/envVaultStore';
import { useWebcamStore } from './stores/webcamStore';

// The in-window menu bar is the desktop's menu wherever the system draws none in the window:
// everywhere but macOS.
export function showsMenuBar(userAgent: string): boolean {
  return /Windows|Linux/.test(userAgent);
}

export default function App() {
  const state = useAppState();
  const { sessions, activeId, activeSession, beginner, mode, panel } = state;
  const queueCount = useCommandQueueStore((s) => s.queue.length);
  const envFileDetected = useEnvVaultStore((s) => s.envFileDetected);
  const webcamStreaming = useWebcamStore((s) => s.running);
  useLayoutEffect(() => markStartup('first render'), []);

  return (
    <div className="flex h-full w-full flex-col" data-beginner-layout={beginner && sessions.length > 0 ? '' : undefined}>
      {showsMenuBar(navigator.userAgent) && <MenuBar />}
      <div className="flex min-h-0 flex-1">
        <Sidebar
          hasTerminals={sessions.length > 0}
          queueCount={queueCount}
          isWebcamStreaming={webcamStreaming}
          envFileDetected={envFileDetected}
          mode={mode}
          mobileStatus={state.mobile}
          mobileStatusLabel={mobileStatusLabels[state.mobile]}
          projectDir={state.projectDir}
          onInsertText={(text) => void insertIntoActiveTerminal(text)}
          onShowMobileStatus={() => state.deviceInfo.set(true)}
          onToggleWebcam={() => panel.toggle('webcam')}
          onToggleBuild={() => panel.toggle('build')}
          onTogglePreview={state.previewToggle}
          onToggleQueue={() => panel.toggle('queue')}
          onToggleVoice={() => panel.toggle('voice')}
          onToggleFolders={() => panel.toggle('folders')}
          onToggleRepos={() => panel.toggle('repos')}
          onToggleEnvVault={() => panel.toggle('envVault')}
          onShipIt={() => state.shipIt.set(true)}
          onToggleMode={() => useBeginnerStore.getState().toggleMode()}
          onNewTerminal={state.newTerminal}
          onLaunchTool={launchTool}
          onShowToolSetup={state.toolSetup.set}
        />
        <div className="flex min-w-0 flex-1 flex-col">
          <TabBar
            onNewTerminal={state.newTerminal}
            viewMode={state.viewMode}
            onToggleViewMode={toggleViewMode}
            onCloseAll={closeAllTerminals}
            mode={mode}
          />
          <div className="relative min-h-0 flex-1" data-terminal-area>
            <ErrorBoundary label="terminal">
              <TerminalArea
                sessions={sessions}
                activeId={activeId}
                split={state.split}
                beginner={beginner}
                onNewTerminal={state.newTerminal}
              />
            </ErrorBoundary>
          </div>
          {beginner && activeSession && <PromptBar sessionId={activeSession.id} toolId={activeSession.toolId} />}
        </div>
      </div>
      <AppOverlays state={state} />
      <Toasts toasts={state.toasts} onRemove={state.removeToast} />
    </div>
  );
}
