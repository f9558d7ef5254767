// The window: the menu bar, the sidebar, the tab strip, the terminals (or the empty state),
// the prompt bar, the open side panel, the mode chooser and the toasts; the back end's
// window-level events; the closed sessions kept fresh.
import { useEffect, useRef, useState, type ReactNode } from 'react';
import { invoke, useBackendEvent } from './lib/bridge';
import { activityTime, MOBILE_CLOCK_MS, mobileStatus, mobileStatusLabels } from './lib/mobileStatus';
import type { AiTool } from './lib/aiTools';
import { usePanelShortcuts, type PanelId } from './lib/panels';
import { setReadAloudEnabled, subscribeReadAloudFailure } from './lib/readAloud';
import { accentButtonStyle, themeTokens } from './lib/theme';
import BuildPanel from './components/build/BuildPanel';
import { togglePreview, useUrlDetection } from './components/preview/urlDetection';
import CommandQueuePanel from './components/queue/CommandQueuePanel';
import ApiPanel, { type ApiTab } from './components/companion/ApiPanel';
import DebugLogPanel from './components/debug/DebugLogPanel';
import DeviceInfoDialog from './components/companion/DeviceInfoDialog';
import EnvVaultPanel from './components/vault/EnvVaultPanel';
import ErrorBoundary from './components/common/ErrorBoundary';
import MenuBar from './components/window/MenuBar';
import ModeChooser from './components/beginner/ModeChooser';
import NewSessionDialog from './components/sessions/NewSessionDialog';
import OnboardingWizard from './components/beginner/OnboardingWizard';
import { PanelHeader } from './components/common/PanelParts';
import ProjectsPanel from './components/sessions/ProjectsPanel';
import PromptBar from './components/beginner/PromptBar';
import ShipItDialog from './components/ship/ShipItDialog';
import SidePanel from './components/common/SidePanel';
import Sidebar from './components/window/Sidebar';
import StarterProjectsPanel from './components/beginner/StarterProjectsPanel';
import TabBar from './components/window/TabBar';
import ToolSetupDialog from './components/tools/ToolSetupDialog';
import VoiceCommandPanel from './components/voice/VoiceCommandPanel';
import Terminal, { isImagePath, type TerminalElement } from './components/terminal/Terminal';
import Toasts, { useToasts } from './components/window/Toasts';
import WebcamPanel from './components/webcam/WebcamPanel';
import { useBeginnerStore } from './stores/beginnerStore';
import { useCommandQueueStore } from './stores/commandQueueStore';
import { useDebugLogStore, type DebugLogEntry } from './stores/debugLogStore';
import { useEnvVaultStore } from './stores/envVaultStore';
import { useSessionStore } from './stores/sessionStore';
import { useThemeStore } from './stores/themeStore';
import { useWebcamStore } from './stores/webcamStore';

const CLOSED_SESSIONS_POLL_MS = 10_000;

// The in-window menu bar is the desktop's menu wherever the system draws none in the window:
// everywhere but macOS.
export function showsMenuBar(userAgent: string): boolean {
  return /Windows|Linux/.test(userAgent);
}

function terminalElement(id: string): TerminalElement | null {
  return document.querySelector<TerminalElement>(`[data-terminal-area] [data-session-id="${CSS.escape(id)}"]`);
}

// A photo the phone sent that the desktop refused: the user hears of it here, not on the phone only.
export function uploadFailed(activity: { path?: unknown; status?: unknown }): boolean {
  return activity.path === '/files/upload' && typeof activity.status === 'number' && activity.status >= 400;
}

function logFailure(command: string) {
  return (err: unknown) => console.error(`[App] ${command} failed:`, err);
}

// Text into the active terminal as if typed; an image path goes on the clipboard first and
// is pasted, quoted when it holds a space. Stays with the session active when it began.
export async function insertIntoActiveTerminal(text: string): Promise<void> {
  const id = useSessionStore.getState().activeId;
  if (!id) return;
  if (!isImagePath(text)) {
    await invoke('write_pty', { id, data: text }).catch(logFailure('write_pty'));
    return;
  }
  const quoted = text.includes(' ') ? `"${text}"` : text;
  try {
    await invoke('copy_image_to_clipboard', { path: text });
    await new Promise((resolve) => setTimeout(resolve, 50));
  } catch {
    // The path is typed all the same.
  }
  const element = terminalElement(id);
  if (element?.pasteText) element.pasteText(quoted);
  else await invoke('write_pty', { id, data: quoted }).catch(logFailure('write_pty'));
}

// Types the command into the active terminal and presses Enter, then gives that terminal the
// keyboard back. Every command sent is remembered in the history.
export function sendToActiveTerminal(command: string): void {
  const id = useSessionStore.getState().activeId;
  if (!id || !document.querySelector('[data-terminal-area]')) return;
  useCommandQueueStore.getState().addToHistory(command);
  const element = terminalElement(id);
  element?.sendCommand?.(command);
  setTimeout(() => element?.querySelector<HTMLTextAreaElement>('.xterm-helper-textarea')?.focus(), 50);
}

export function launchTool(command: string, toolId: string): void {
  const { activeId, setToolId } = useSessionStore.getState();
  if (activeId) setToolId(activeId, toolId);
  sendToActiveTerminal(command);
}

// The side panels App can open, given the active session's folder; the debug log reads its
// store here so that App itself does not redraw for every log line.
const sidePanels: Partial<Record<PanelId, (onClose: () => void, projectDir?: string, sessionName?: string) => ReactNode>> = {
  build: (onClose, _projectDir, sessionName) => <BuildPanel sessionName={sessionName ?? ''} onClose={onClose} />,
  debug: (onClose) => <OpenDebugLog onClose={onClose} />,
  queue: (onClose) => <CommandQueuePanel onSend={sendToActiveTerminal} onClose={onClose} />,
  voice: (onClose) => (
    <VoiceCommandPanel onConfirm={sendToActiveTerminal} onQueue={useCommandQueueStore.getState().addToQueue} onClose={onClose} />
  ),
  folders: (onClose) => (
    <SidePanel onClose={onClose}>
      <ProjectsPanel onSelectFolder={sendToActiveTerminal} onClose={onClose} />
    </SidePanel>
  ),
  repos: (onClose) => (
    <SidePanel onClose={onClose}>
      <StarterProjectsPanel onSelectRepo={sendToActiveTerminal} onClose={onClose} />
    </SidePanel>
  ),
  webcam: (onClose) => <WebcamPanel onClose={onClose} />,
  envVault: (onClose, projectDir) =>
    projectDir ? <EnvVaultPanel key={projectDir} projectDir={projectDir} onClose={onClose} /> : <VaultWithoutProject onClose={onClose} />,
};

// The vault keeps one project's .env.local: without a project folder it says how to get one.
function VaultWithoutProject({ onClose }: { onClose: () => void }) {
  return (
    <SidePanel onClose={onClose}>
      <div className="flex h-full flex-col" data-testid="env-vault-no-project">
        <PanelHeader title="Env Vault" onClose={onClose} />
        <p className="px-4 py-4 text-sm" style={{ color: themeTokens.colors.danger }}>
          The vault keeps the variables of a project's .env.local, and the active terminal has no project folder.
        </p>
        <p className="px-4 text-sm" style={{ color: themeTokens.colors.textSecondary }}>
          Open a terminal in a project (New Terminal, then a project under Projects) and open Env Vault again.
        </p>
      </div>
    </SidePanel>
  );
}

function OpenDebugLog({ onClose }: { onClose: () => void }) {
  const logs = useDebugLogStore((s) => s.logs);
  return <DebugLogPanel logs={logs} onClose={onClose} onClear={useDebugLogStore.getState().clear} />;
}

// The layout switch leaves the keyboard in the active terminal, where the work is.
function toggleViewMode(): void {
  useSessionStore.getState().toggleViewMode();
  const id = useSessionStore.getState().activeId;
  requestAnimationFrame(() => {
    if (id) terminalElement(id)?.querySelector<HTMLElement>('.xterm-helper-textarea')?.focus();
  });
}

export function closeAllTerminals(): void {
  const ids = useSessionStore.getState().sessions.map((s) => s.id);
  useSessionStore.getState().closeAll();
  for (const id of ids) invoke('close_pty', { id }).catch(logFailure('close_pty'));
}

// Beginner mode keeps one session: whatever the launcher opens replaces the open tabs.
function closeTabsForLauncher(): void {
  if (useBeginnerStore.getState().mode === 'beginner' && useSessionStore.getState().sessions.length > 0) closeAllTerminals();
}

export function createFromLauncher(name: string, folder: string, toolId: string | null): void {
  useDebugLogStore.getState().addLog({
    type: 'system',
    timestamp: Math.floor(Date.now() / 1000),
    message: `[APP] onCreateSession name=${name} toolId=${toolId ?? 'NONE'}`,
  });
  closeTabsForLauncher();
  useSessionStore.getState().createSession(name, folder || undefined, toolId ?? undefined);
}

export function restoreFromLauncher(sessionName: string): void {
  closeTabsForLauncher();
  useSessionStore.getState().restoreClosedSession(sessionName);
}

export default function App() {
  const sessions = useSessionStore((s) => s.sessions);
  const activeId = useSessionStore((s) => s.activeId);
  const viewMode = useSessionStore((s) => s.viewMode);
  const mode = useBeginnerStore((s) => s.mode);
  const hasChosenMode = useBeginnerStore((s) => s.hasChosenMode);
  const queueCount = useCommandQueueStore((s) => s.queue.length);
  const envFileDetected = useEnvVaultStore((s) => s.envFileDetected);
  const ttsEnabled = useSessionStore((s) => s.ttsEnabled);
  const [openPanel, setOpenPanel] = useState<PanelId | null>(null);
  const [showShipIt, setShowShipIt] = useState(false);
  const [apiTab, setApiTab] = useState<ApiTab>('docs');
  const [deviceInfoOpen, setDeviceInfoOpen] = useState(false);
  const [newSessionOpen, setNewSessionOpen] = useState(false);
  const [openFolderPath, setOpenFolderPath] = useState<string | null>(null);
  const [toolToSetUp, setToolToSetUp] = useState<AiTool | null>(null);
  const [launcherOpen, setLauncherOpen] = useState(false);
  const companionToken = useWebcamStore((s) => s.token);
  const companionPort = useWebcamStore((s) => s.serverPort);
  const webcamStreaming = useWebcamStore((s) => s.running);
  const [lastMobileActivity, setLastMobileActivity] = useState<number | null>(null);
  const [clock, setClock] = useState(() => Date.now());
  const { toasts, addToast, addFailure, removeToast } = useToasts();
  const beginner = mode === 'beginner';
  const lastRunApp = useRef(0);
  useUrlDetection(sessions.map((s) => s.id));
  const togglePanel = (panel: PanelId) => setOpenPanel((open) => (open === panel ? null : panel));
  const choosingMode = !hasChosenMode && sessions.length === 0;
  usePanelShortcuts(togglePanel, !choosingMode);

  useEffect(() => {
    useThemeStore.getState().applyTheme();
    void useSessionStore.getState().loadClosedSessions();
    void useWebcamStore.getState().fetchStatus();
    const ticking = setInterval(() => setClock(Date.now()), MOBILE_CLOCK_MS);
    const timer = setInterval(() => void useSessionStore.getState().loadClosedSessions(), CLOSED_SESSIONS_POLL_MS);
    return () => {
      clearInterval(ticking);
      clearInterval(timer);
    };
  }, []);

  // Another program hands a folder in: the new-session dialog opens for it.
  useBackendEvent<string>('open-folder', (path) => {
    setOpenFolderPath(path);
    setNewSessionOpen(true);
  });
  useEffect(() => setReadAloudEnabled(ttsEnabled), [ttsEnabled]);
  useEffect(() => subscribeReadAloudFailure((reason) => addFailure(reason, 'Read Aloud Failed')), [addFailure]);

  useBackendEvent<string>('preview-screenshot', (path) => {
    if (path) void insertIntoActiveTerminal(path);
  });
  useBackendEvent<{ filename: string; path: string }>('file-received', ({ filename, path }) => {
    addToast(filename, path);
    if (isImagePath(path) && useSessionStore.getState().activeId) void insertIntoActiveTerminal(path);
  });
  useBackendEvent<{ timestamp?: unknown; path?: unknown; status?: unknown; detail?: unknown }>('mobile-activity', (activity) => {
    const now = Date.now();
    if (uploadFailed(activity))
      addFailure(
        typeof activity.detail === 'string' && activity.detail
          ? activity.detail
          : `The phone's upload was refused (${String(activity.status)}).`,
      );
    setLastMobileActivity(activityTime(activity, now));
    setClock(now);
  });
  useBackendEvent<DebugLogEntry>('debug-log', (entry) => useDebugLogStore.getState().addLog(entry));
  useBackendEvent<string>('set-font-size', (size) => useSessionStore.getState().setFontSize(size));
  useBackendEvent<string>('set-line-height', (height) => useSessionStore.getState().setLineHeight(height));
  useBackendEvent<string>('set-font-family', (family) => useSessionStore.getState().setFontFamily(family));
  useBackendEvent<string>('set-theme', (theme) => useThemeStore.getState().setTheme(theme));
  useBackendEvent('show-device-info', () => setDeviceInfoOpen(true));
  useBackendEvent<string>('show-api-panel', (tab) => {
    setApiTab(tab === 'test' ? 'test' : 'docs');
    setOpenPanel('api');
  });
  useBackendEvent('toggle-tts', () => {
    const store = useSessionStore.getState();
    store.setTTSEnabled(!store.ttsEnabled);
  });

  const openLauncher = () => {
    useBeginnerStore.getState().resetOnboarding();
    setLauncherOpen(true);
  };
  const newTerminal = () => {
    if (beginner) openLauncher();
    else setNewSessionOpen(true);
  };
  const closeNewSession = () => {
    setNewSessionOpen(false);
    setOpenFolderPath(null);
  };
  const split = !beginner && viewMode === 'split';
  const activeSession = sessions.find((s) => s.id === activeId);
  const projectDir = activeSession?.initialDir;

  // Whether the active session's folder has an env file, for the sidebar's mark.
  useEffect(() => {
    const { setEnvFileDetected } = useEnvVaultStore.getState();
    if (!projectDir) {
      setEnvFileDetected(false);
      return;
    }
    let gone = false;
    invoke<boolean>('env_vault_check_env_file', { dir: projectDir }).then(
      (found) => !gone && setEnvFileDetected(found),
      logFailure('env_vault_check_env_file'),
    );
    return () => {
      gone = true;
    };
  }, [projectDir]);
  const mobile = mobileStatus(lastMobileActivity, clock, companionToken, companionPort);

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
          mobileStatus={mobile}
          mobileStatusLabel={mobileStatusLabels[mobile]}
          projectDir={projectDir}
          onInsertText={(text) => void insertIntoActiveTerminal(text)}
          onShowMobileStatus={() => setDeviceInfoOpen(true)}
          onToggleWebcam={() => togglePanel('webcam')}
          onToggleBuild={() => togglePanel('build')}
          onTogglePreview={() => {
            lastRunApp.current = togglePreview(useSessionStore.getState().activeId, lastRunApp.current);
          }}
          onToggleQueue={() => togglePanel('queue')}
          onToggleVoice={() => togglePanel('voice')}
          onToggleFolders={() => togglePanel('folders')}
          onToggleRepos={() => togglePanel('repos')}
          onToggleEnvVault={() => togglePanel('envVault')}
          onShipIt={() => setShowShipIt(true)}
          onToggleMode={() => useBeginnerStore.getState().toggleMode()}
          onNewTerminal={newTerminal}
          onLaunchTool={launchTool}
          onShowToolSetup={setToolToSetUp}
        />
        <div className="flex min-w-0 flex-1 flex-col">
          <TabBar
            onNewTerminal={newTerminal}
            viewMode={viewMode}
            onToggleViewMode={toggleViewMode}
            onCloseAll={closeAllTerminals}
            mode={mode}
          />
          <div className="relative min-h-0 flex-1" data-terminal-area>
            <ErrorBoundary label="terminal">
              {sessions.length === 0 ? (
                <EmptyState beginner={beginner} onNewTerminal={newTerminal} />
              ) : (
                <div className={split ? 'flex h-full w-full' : 'relative h-full w-full'}>
                  {sessions.map((session, index) => {
                    const active = session.id === activeId;
                    const visible = split || active;
                    return (
                      <div
                        key={session.id}
                        className={split ? 'h-full min-w-0 flex-1' : 'absolute inset-0'}
                        style={{
                          borderLeft: split && index > 0 ? `1px solid ${themeTokens.colors.border}` : undefined,
                          visibility: visible ? 'visible' : 'hidden',
                          pointerEvents: visible ? 'auto' : 'none',
                        }}
                      >
                        <Terminal
                          sessionId={session.id}
                          title={session.title}
                          initialDir={session.initialDir}
                          sessionName={session.sessionName}
                          sshHost={session.sshHost}
                          restored={session.restored}
                          toolId={session.toolId}
                          isVisible={visible}
                          isFocused={!beginner && active}
                          onFocus={() => useSessionStore.getState().setActive(session.id)}
                        />
                      </div>
                    );
                  })}
                </div>
              )}
            </ErrorBoundary>
          </div>
          {beginner && activeSession && <PromptBar sessionId={activeSession.id} toolId={activeSession.toolId} />}
        </div>
      </div>
      {openPanel && sidePanels[openPanel] && (
        <ErrorBoundary label="panel">
          {sidePanels[openPanel]!(() => setOpenPanel(null), projectDir, activeSession?.sessionName)}
        </ErrorBoundary>
      )}
      {showShipIt && (
        <ErrorBoundary label="ship it">
          <ShipItDialog projectDir={projectDir} onSendCommand={sendToActiveTerminal} onClose={() => setShowShipIt(false)} />
        </ErrorBoundary>
      )}
      {openPanel === 'api' && (
        <ErrorBoundary label="panel">
          <ApiPanel key={apiTab} initialTab={apiTab} onClose={() => setOpenPanel(null)} />
        </ErrorBoundary>
      )}
      {deviceInfoOpen && (
        <ErrorBoundary label="device info" onClose={() => setDeviceInfoOpen(false)}>
          <DeviceInfoDialog onClose={() => setDeviceInfoOpen(false)} />
        </ErrorBoundary>
      )}
      {toolToSetUp && (
        <ErrorBoundary label="tool setup" onClose={() => setToolToSetUp(null)}>
          <ToolSetupDialog tool={toolToSetUp} onRunInTerminal={sendToActiveTerminal} onClose={() => setToolToSetUp(null)} />
        </ErrorBoundary>
      )}
      {launcherOpen && (
        <ErrorBoundary label="launcher" onClose={() => setLauncherOpen(false)}>
          <OnboardingWizard
            onCreateSession={(name, folder, toolId) => {
              createFromLauncher(name, folder, toolId);
              setLauncherOpen(false);
            }}
            onRestoreSession={(sessionName) => {
              restoreFromLauncher(sessionName);
              setLauncherOpen(false);
            }}
            onClose={() => setLauncherOpen(false)}
          />
        </ErrorBoundary>
      )}
      {newSessionOpen && (
        <ErrorBoundary label="new-session dialog" onClose={closeNewSession}>
          <NewSessionDialog
            key={openFolderPath ?? ''}
            onConfirm={(name, folder) => useSessionStore.getState().createSession(name, folder ?? openFolderPath ?? undefined)}
            onConfirmSSH={(host) =>
              useSessionStore.getState().createSSHSession(host.name, { hostname: host.hostname, username: host.username, port: host.port })
            }
            onClose={closeNewSession}
            defaultName={openFolderPath ? openFolderPath.slice(openFolderPath.lastIndexOf('/') + 1) : undefined}
          />
        </ErrorBoundary>
      )}
      {choosingMode && (
        <ModeChooser
          onChoose={(chosen) => {
            useBeginnerStore.getState().chooseMode(chosen);
            if (chosen === 'beginner') openLauncher();
            else if (useSessionStore.getState().closedSessions.length > 0) setNewSessionOpen(true);
          }}
        />
      )}
      <Toasts toasts={toasts} onRemove={removeToast} />
    </div>
  );
}

function EmptyState({ beginner, onNewTerminal }: { beginner: boolean; onNewTerminal: () => void }) {
  return (
    <div className="flex h-full flex-col items-center justify-center gap-4" data-testid="empty-state">
      <span
        className="rounded-full px-3 py-1 text-xs font-medium"
        style={{ border: `1px solid ${themeTokens.colors.border}`, color: themeTokens.colors.accent }}
      >
        {beginner ? 'Beginner Mode' : 'Advanced Mode'}
      </span>
      <p className="text-lg" style={{ color: themeTokens.colors.textSecondary }}>
        {beginner ? 'No projects open' : 'No terminals open'}
      </p>
      <button className="px-5 py-2 text-sm font-semibold" style={accentButtonStyle} onClick={onNewTerminal}>
        {beginner ? 'Open a Project' : 'New Terminal'}
      </button>
    </div>
  );
}
