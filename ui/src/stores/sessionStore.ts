// The terminal tabs: the open sessions in tab order, the active one, the layout, the
// multiplexer's sessions that no tab carries, and the terminal preferences kept in local storage.
import { invoke } from '../lib/bridge';
import { loadOverDefaults } from './storage';
import { createStore } from '../lib/store';
import type { ListEntry } from '../types/wire';

export interface SshHost {
  hostname: string;
  username: string;
  port: number;
}

export interface TerminalSession {
  id: string;
  title: string;
  initialDir?: string;
  sessionName: string;
  toolId?: string;
  sshHost?: SshHost;
  restored?: boolean;
  createdAt: number;
  lastUpdated: number;
  attached: boolean;
  live: boolean;
  origin?: string;
  platform?: string;
}

export interface ClosedSession {
  sessionName: string;
  title: string;
  initialDir?: string;
  toolId?: string;
  origin?: string;
  platform?: string;
  createdAt: number;
  lastUpdated: number;
  attached: boolean;
  live: boolean;
}

export type ViewMode = 'split' | 'tabbed';
export type FontSize = 'xsmall' | 'small' | 'medium' | 'large';
export type LineHeight = 'compact' | 'normal' | 'relaxed' | 'spacious';
export type FontFamily = 'default' | 'fira-code' | 'jetbrains-mono' | 'press-start-2p';

export interface TerminalPreferences {
  fontSize: string;
  lineHeight: string;
  fontFamily: string;
  ttsEnabled: boolean;
}

export const PREFERENCES_KEY = 'terminal-preferences';

export const defaultPreferences: TerminalPreferences = {
  fontSize: 'medium',
  lineHeight: 'compact',
  fontFamily: 'default',
  ttsEnabled: false,
};

export const fontSizes: Record<FontSize, number> = { xsmall: 11, small: 13, medium: 14, large: 17 };
export const lineHeights: Record<LineHeight, number> = { compact: 1, normal: 1.2, relaxed: 1.4, spacious: 1.6 };
// "default" has no font of its own: the theme's terminal font applies.
export const fontFamilies: Record<FontFamily, string | undefined> = {
  default: undefined,
  'fira-code': '"Fira Code", monospace',
  'jetbrains-mono': '"JetBrains Mono", monospace',
  'press-start-2p': '"Press Start 2P", monospace',
};

// The widget's values for preference names; a name from nowhere (a stored or sent value that is
// none of the choices) gets the default's value rather than breaking the widget.
export function fontSizeOf(name: string): number {
  return fontSizes[name as FontSize] ?? fontSizes.medium;
}
export function lineHeightOf(name: string): number {
  return lineHeights[name as LineHeight] ?? lineHeights.compact;
}
export function fontFamilyOf(name: string): string | undefined {
  return fontFamilies[name as FontFamily];
}

export function loadTerminalPreferences(): TerminalPreferences {
  return loadOverDefaults(PREFERENCES_KEY, defaultPreferences);
}

export function saveTerminalPreferences(preferences: TerminalPreferences): void {
  try {
    localStorage.setItem(PREFERENCES_KEY, JSON.stringify(preferences));
  } catch (err) {
    console.error('[sessionStore] saving the terminal preferences failed:', err);
  }
}

let tabCounter = 0;
export function newTabId(): string {
  tabCounter += 1;
  return `session-${tabCounter}`;
}

export function newSessionName(): string {
  const bytes = new Uint8Array(6);
  crypto.getRandomValues(bytes);
  return 'sess_' + Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');
}

export function detectPlatform(): 'windows' | 'linux' | 'macos' {
  const agent = navigator.userAgent.toLowerCase();
  if (agent.includes('win')) return 'windows';
  if (agent.includes('linux')) return 'linux';
  return 'macos';
}

export function nowSeconds(): number {
  return Math.floor(Date.now() / 1000);
}

function closedFromTab(tab: TerminalSession): ClosedSession {
  return {
    sessionName: tab.sessionName,
    title: tab.title,
    initialDir: tab.initialDir,
    toolId: tab.toolId,
    origin: tab.origin,
    platform: tab.platform,
    createdAt: tab.createdAt,
    lastUpdated: tab.lastUpdated,
    attached: false,
    live: false,
  };
}

function orAbsent(value: string | null | undefined): string | undefined {
  return value ? value : undefined;
}

export function closedSessionFromEntry(entry: ListEntry): ClosedSession {
  return {
    sessionName: entry.name,
    title: entry.title ? entry.title : entry.name,
    initialDir: orAbsent(entry.cwd),
    toolId: orAbsent(entry.tool_id),
    origin: orAbsent(entry.origin),
    platform: orAbsent(entry.platform),
    createdAt: entry.created_at,
    lastUpdated: entry.last_updated,
    attached: entry.attached,
    live: entry.live,
  };
}

function trimSlashes(path: string): string {
  return path.replace(/\/+$/, '');
}

// The open and closed sessions whose folder is `folder`, trailing slashes aside.
export function sessionsInFolder(
  sessions: TerminalSession[],
  closedSessions: ClosedSession[],
  folder: string,
): { active: TerminalSession[]; closed: ClosedSession[] } {
  const want = trimSlashes(folder);
  const inFolder = (dir?: string) => dir !== undefined && trimSlashes(dir) === want;
  return {
    active: sessions.filter((s) => inFolder(s.initialDir)),
    closed: closedSessions.filter((s) => inFolder(s.initialDir)),
  };
}

export interface SessionState {
  sessions: TerminalSession[];
  activeId: string | null;
  viewMode: ViewMode;
  closedSessions: ClosedSession[];
  fontSize: string;
  lineHeight: string;
  fontFamily: string;
  ttsEnabled: boolean;

  createSession: (title?: string, initialDir?: string, toolId?: string) => string;
  createSSHSession: (title: string, sshHost: SshHost) => string;
  closeSession: (id: string) => void;
  setActive: (id: string) => void;
  setToolId: (id: string, toolId: string) => void;
  toggleViewMode: () => void;
  closeAll: () => void;
  setFontSize: (value: string) => void;
  setLineHeight: (value: string) => void;
  setFontFamily: (value: string) => void;
  setTTSEnabled: (value: boolean) => void;
  loadClosedSessions: () => Promise<void>;
  restoreClosedSession: (sessionName: string) => string;
  reorderSessions: (from: number, to: number) => void;
  removeClosedSession: (sessionName: string) => void;
  clearClosedSessions: () => void;
}

function newTab(
  fields: Omit<TerminalSession, 'id' | 'sessionName' | 'createdAt' | 'lastUpdated' | 'attached' | 'live' | 'origin' | 'platform'>,
): TerminalSession {
  const now = nowSeconds();
  return {
    ...fields,
    id: newTabId(),
    sessionName: newSessionName(),
    createdAt: now,
    lastUpdated: now,
    attached: true,
    live: true,
    origin: 'desktop',
    platform: detectPlatform(),
  };
}

const initialPreferences = loadTerminalPreferences();

export const useSessionStore = createStore<SessionState>((set, get) => {
  const append = (tab: TerminalSession) => {
    set((s) => ({ sessions: [...s.sessions, tab], activeId: tab.id }));
    return tab.id;
  };
  const setPreference = <K extends keyof TerminalPreferences>(key: K, value: TerminalPreferences[K]) => {
    set({ [key]: value } as Partial<SessionState>);
    saveTerminalPreferences({ ...loadTerminalPreferences(), [key]: value });
  };
  const killDaemonSession = (name: string) =>
    invoke('kill_daemon_session', { name }).catch((err) => console.error('[sessionStore] kill_daemon_session failed:', err));

  return {
    sessions: [],
    activeId: null,
    viewMode: 'split',
    closedSessions: [],
    fontSize: initialPreferences.fontSize,
    lineHeight: initialPreferences.lineHeight || 'compact',
    fontFamily: initialPreferences.fontFamily || 'default',
    ttsEnabled: initialPreferences.ttsEnabled ?? false,

    createSession: (title, initialDir, toolId) => {
      const tab = newTab({ title: title ? title : 'Terminal', initialDir, toolId });
      console.log('[sessionStore] createSession', tab.id, tab.sessionName, toolId, tab);
      return append(tab);
    },

    createSSHSession: (title, sshHost) => {
      const tab = newTab({ title, sshHost });
      console.log('[sessionStore] createSession', tab.id, tab.sessionName, undefined, tab);
      return append(tab);
    },

    closeSession: (id) =>
      set((s) => {
        const index = s.sessions.findIndex((t) => t.id === id);
        if (index < 0) return s;
        const tab = s.sessions[index]!;
        const sessions = s.sessions.filter((t) => t.id !== id);
        const closedSessions = tab.sessionName ? [...s.closedSessions, closedFromTab(tab)] : s.closedSessions;
        let activeId = s.activeId;
        if (activeId === id) activeId = (sessions[index] ?? sessions[sessions.length - 1])?.id ?? null;
        return { sessions, closedSessions, activeId };
      }),

    setActive: (id) => set({ activeId: id }),

    setToolId: (id, toolId) => {
      const tab = get().sessions.find((t) => t.id === id);
      set((s) => ({ sessions: s.sessions.map((t) => (t.id === id ? { ...t, toolId } : t)) }));
      if (tab?.sessionName) {
        invoke('update_daemon_session', { name: tab.sessionName, toolId }).catch((err) =>
          console.error('[sessionStore] update_daemon_session failed:', err),
        );
      }
    },

    toggleViewMode: () => set((s) => ({ viewMode: s.viewMode === 'tabbed' ? 'split' : 'tabbed' })),

    closeAll: () =>
      set((s) => ({
        closedSessions: [...s.closedSessions, ...s.sessions.filter((t) => t.sessionName).map(closedFromTab)],
        sessions: [],
        activeId: null,
      })),

    setFontSize: (value) => setPreference('fontSize', value),
    setLineHeight: (value) => setPreference('lineHeight', value),
    setFontFamily: (value) => setPreference('fontFamily', value),
    setTTSEnabled: (value) => setPreference('ttsEnabled', value),

    loadClosedSessions: async () => {
      let entries: ListEntry[];
      try {
        entries = await invoke<ListEntry[]>('list_daemon_sessions');
      } catch (err) {
        console.error('[sessionStore] list_daemon_sessions failed:', err);
        return;
      }
      // Against the tabs open now, not those open when the request went out.
      set((s) => {
        const open = new Set(s.sessions.map((t) => t.sessionName));
        const fresh = entries.filter((e) => !open.has(e.name)).map(closedSessionFromEntry);
        // Kept only when nothing changed, so a session that stopped stops showing as running.
        const same = JSON.stringify(fresh) === JSON.stringify(s.closedSessions);
        return same ? s : { closedSessions: fresh };
      });
    },

    restoreClosedSession: (sessionName) => {
      const closed = get().closedSessions.find((c) => c.sessionName === sessionName);
      if (!closed) return '';
      const tab: TerminalSession = {
        id: newTabId(),
        title: closed.title,
        initialDir: closed.initialDir,
        sessionName: closed.sessionName,
        toolId: closed.toolId,
        createdAt: closed.createdAt,
        lastUpdated: closed.lastUpdated ?? nowSeconds(),
        origin: closed.origin,
        platform: closed.platform,
        restored: true,
        attached: true,
        live: true,
      };
      set((s) => ({
        sessions: [...s.sessions, tab],
        activeId: tab.id,
        closedSessions: s.closedSessions.filter((c) => c.sessionName !== sessionName),
      }));
      return tab.id;
    },

    reorderSessions: (from, to) =>
      set((s) => {
        if (from < 0 || from >= s.sessions.length) return s;
        const sessions = [...s.sessions];
        const [moved] = sessions.splice(from, 1);
        sessions.splice(to, 0, moved!);
        return { sessions };
      }),

    removeClosedSession: (sessionName) => {
      set((s) => ({ closedSessions: s.closedSessions.filter((c) => c.sessionName !== sessionName) }));
      void killDaemonSession(sessionName);
    },

    clearClosedSessions: () => {
      const listed = get().closedSessions;
      set({ closedSessions: [] });
      for (const c of listed) void killDaemonSession(c.sessionName);
    },
  };
});
