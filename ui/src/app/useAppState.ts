// The window's state: which panel and dialogs are open, the phone's status clock, and the back
// end's window-level events that change them; the theme applied and the closed sessions kept
// fresh.
import { useEffect, useRef, useState } from 'react';
import { invoke, useBackendEvent } from '../lib/bridge';
import type { AiTool } from '../lib/aiTools';
import { activityTime, MOBILE_CLOCK_MS, mobileStatus } from '../lib/mobileStatus';
import { usePanelShortcuts, type PanelId } from '../lib/panels';
import { setReadAloudEnabled, subscribeReadAloudFailure } from '../lib/readAloud';
import type { ApiTab } from '../components/companion/ApiPanel';
import { preloadTerminal } from '../components/terminal/LazyTerminal';
import { isImagePath } from '../components/terminal/useTerminalInput';
import { useToasts } from '../components/window/Toasts';
import { useBeginnerStore } from '../stores/beginnerStore';
import { useDebugLogStore, type DebugLogEntry } from '../stores/debugLogStore';
import { useEnvVaultStore } from '../stores/envVaultStore';
import { useSessionStore } from '../stores/sessionStore';
import { useThemeStore } from '../stores/themeStore';
import { useWebcamStore } from '../stores/webcamStore';
import { preloadOverlays } from './lazyOverlays';
import { insertIntoActiveTerminal, logFailure } from './terminalActions';
import { togglePreview, useUrlDetection } from '../components/preview/urlDetection';

const CLOSED_SESSIONS_POLL_MS = 10_000;

// A photo the phone sent that the desktop refused: the user hears of it here, not on the phone only.
export function uploadFailed(activity: { path?: unknown; status?: unknown }): boolean {
  return activity.path === '/files/upload' && typeof activity.status === 'number' && activity.status >= 400;
}

// The phone's status from its last activity, redrawn on a clock.
function useMobileStatus() {
  const companionToken = useWebcamStore((s) => s.token);
  const companionPort = useWebcamStore((s) => s.serverPort);
  const [lastMobileActivity, setLastMobileActivity] = useState<number | null>(null);
  const [clock, setClock] = useState(() => Date.now());
  useEffect(() => {
    const ticking = setInterval(() => setClock(Date.now()), MOBILE_CLOCK_MS);
    return () => clearInterval(ticking);
  }, []);
  const noteActivity = (at: number | null, now: number) => {
    setLastMobileActivity(at);
    setClock(now);
  };
  return { mobile: mobileStatus(lastMobileActivity, clock, companionToken, companionPort), noteActivity };
}

// Whether the active session's folder has an env file, for the sidebar's mark.
function useEnvFileCheck(projectDir: string | undefined) {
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
}

export function useAppState() {
  const sessions = useSessionStore((s) => s.sessions);
  const activeId = useSessionStore((s) => s.activeId);
  const viewMode = useSessionStore((s) => s.viewMode);
  const ttsEnabled = useSessionStore((s) => s.ttsEnabled);
  const mode = useBeginnerStore((s) => s.mode);
  const hasChosenMode = useBeginnerStore((s) => s.hasChosenMode);
  const [openPanel, setOpenPanel] = useState<PanelId | null>(null);
  const [showShipIt, setShowShipIt] = useState(false);
  const [apiTab, setApiTab] = useState<ApiTab>('docs');
  const [deviceInfoOpen, setDeviceInfoOpen] = useState(false);
  const [newSessionOpen, setNewSessionOpen] = useState(false);
  const [openFolderPath, setOpenFolderPath] = useState<string | null>(null);
  const [toolToSetUp, setToolToSetUp] = useState<AiTool | null>(null);
  const [launcherOpen, setLauncherOpen] = useState(false);
  const { mobile, noteActivity } = useMobileStatus();
  const { toasts, addToast, addFailure, removeToast } = useToasts();
  const beginner = mode === 'beginner';
  const lastRunApp = useRef(0);
  useUrlDetection(sessions.map((s) => s.id));
  const togglePanel = (panel: PanelId) => setOpenPanel((open) => (open === panel ? null : panel));
  const choosingMode = !hasChosenMode && sessions.length === 0;
  usePanelShortcuts(togglePanel, !choosingMode);

  useEffect(() => {
    useThemeStore.getState().applyTheme();
    const timer = setInterval(() => void useSessionStore.getState().loadClosedSessions(), CLOSED_SESSIONS_POLL_MS);
    // Once the first screen is on the glass (the frame after it has begun): the closed sessions
    // (the daemon started for them when it is not running), the companion's status, and the
    // scripts of the terminal view, for the first tab, and of the panels and dialogs.
    let frame = requestAnimationFrame(() => {
      frame = requestAnimationFrame(() => {
        frame = 0;
        setTimeout(() => {
          void useSessionStore.getState().loadClosedSessions();
          void useWebcamStore.getState().fetchStatus();
          preloadTerminal().catch((err: unknown) => console.error('[App] loading the terminal view failed:', err));
          preloadOverlays().catch((err: unknown) => console.error('[App] loading the panels and dialogs failed:', err));
        });
      });
    });
    return () => {
      clearInterval(timer);
      cancelAnimationFrame(frame);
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
    noteActivity(activityTime(activity, now), now);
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
  const previewToggle = () => {
    lastRunApp.current = togglePreview(useSessionStore.getState().activeId, lastRunApp.current);
  };
  const activeSession = sessions.find((s) => s.id === activeId);
  const projectDir = activeSession?.initialDir;
  useEnvFileCheck(projectDir);

  return {
    sessions,
    activeId,
    activeSession,
    projectDir,
    viewMode,
    mode,
    beginner,
    split: !beginner && viewMode === 'split',
    choosingMode,
    mobile,
    toasts,
    removeToast,
    panel: { open: openPanel, set: setOpenPanel, toggle: togglePanel, apiTab },
    shipIt: { open: showShipIt, set: setShowShipIt },
    deviceInfo: { open: deviceInfoOpen, set: setDeviceInfoOpen },
    newSession: { open: newSessionOpen, set: setNewSessionOpen, folder: openFolderPath, close: closeNewSession },
    toolSetup: { tool: toolToSetUp, set: setToolToSetUp },
    launcher: { open: launcherOpen, set: setLauncherOpen, show: openLauncher },
    newTerminal,
    previewToggle,
  };
}

export type AppState = ReturnType<typeof useAppState>;
