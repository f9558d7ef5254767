// What opens over the window: the side panel, the Ship It, API and device dialogs, the tool
// set-up, the launcher, the new-session dialog and the mode chooser.
import ErrorBoundary from '../components/common/ErrorBoundary';
import ModeChooser from '../components/beginner/ModeChooser';
import { useBeginnerStore } from '../stores/beginnerStore';
import { useSessionStore } from '../stores/sessionStore';
import { useOverlayViews } from './lazyOverlays';
import type * as OverlayViews from './overlayViews';
import { createFromLauncher, restoreFromLauncher, sendToActiveTerminal } from './terminalActions';
import type { AppState } from './useAppState';

export default function AppOverlays({ state }: { state: AppState }) {
  const { panel, shipIt, deviceInfo, toolSetup, launcher, newSession } = state;
  const open = Boolean(panel.open || shipIt.open || deviceInfo.open || toolSetup.tool || launcher.open || newSession.open);
  const views = useOverlayViews(open);
  return (
    <>
      {views && <Overlays views={views} state={state} />}
      {state.choosingMode && (
        <ModeChooser
          onChoose={(chosen) => {
            useBeginnerStore.getState().chooseMode(chosen);
            if (chosen === 'beginner') launcher.show();
            else if (useSessionStore.getState().closedSessions.length > 0) newSession.set(true);
          }}
        />
      )}
    </>
  );
}

function Overlays({ views, state }: { views: typeof OverlayViews; state: AppState }) {
  const { ApiPanel, DeviceInfoDialog, NewSessionDialog, OnboardingWizard, ShipItDialog, ToolSetupDialog, sidePanels } = views;
  const { panel, shipIt, deviceInfo, toolSetup, launcher, newSession, projectDir, activeSession } = state;
  const openPanel = panel.open;
  const folder = newSession.folder;
  return (
    <>
      {openPanel && sidePanels[openPanel] && (
        <ErrorBoundary label="panel">{sidePanels[openPanel]!(() => panel.set(null), projectDir, activeSession?.sessionName)}</ErrorBoundary>
      )}
      {shipIt.open && (
        <ErrorBoundary label="ship it">
          <ShipItDialog projectDir={projectDir} onSendCommand={sendToActiveTerminal} onClose={() => shipIt.set(false)} />
        </ErrorBoundary>
      )}
      {openPanel === 'api' && (
        <ErrorBoundary label="panel">
          <ApiPanel key={panel.apiTab} initialTab={panel.apiTab} onClose={() => panel.set(null)} />
        </ErrorBoundary>
      )}
      {deviceInfo.open && (
        <ErrorBoundary label="device info" onClose={() => deviceInfo.set(false)}>
          <DeviceInfoDialog onClose={() => deviceInfo.set(false)} />
        </ErrorBoundary>
      )}
      {toolSetup.tool && (
        <ErrorBoundary label="tool setup" onClose={() => toolSetup.set(null)}>
          <ToolSetupDialog tool={toolSetup.tool} onRunInTerminal={sendToActiveTerminal} onClose={() => toolSetup.set(null)} />
        </ErrorBoundary>
      )}
      {launcher.open && (
        <ErrorBoundary label="launcher" onClose={() => launcher.set(false)}>
          <OnboardingWizard
            onCreateSession={(name, folder, toolId) => {
              createFromLauncher(name, folder, toolId);
              launcher.set(false);
            }}
            onRestoreSession={(sessionName) => {
              restoreFromLauncher(sessionName);
              launcher.set(false);
            }}
            onClose={() => launcher.set(false)}
          />
        </ErrorBoundary>
      )}
      {newSession.open && (
        <ErrorBoundary label="new-session dialog" onClose={newSession.close}>
          <NewSessionDialog
            key={folder ?? ''}
            onConfirm={(name, chosen) => useSessionStore.getState().createSession(name, chosen ?? folder ?? undefined)}
            onConfirmSSH={(host) =>
              useSessionStore.getState().createSSHSession(host.name, { hostname: host.hostname, username: host.username, port: host.port })
            }
            onClose={newSession.close}
            defaultName={folder ? folder.slice(folder.lastIndexOf('/') + 1) : undefined}
          />
        </ErrorBoundary>
      )}
    </>
  );
}
