// What the back end reports on `debug-log` (and the window's own notes), for the whole run,
// also while the panel is closed. Bounded so a busy companion device cannot grow the page.
import { createStore } from '../lib/store';

export type LogLevel = 'error' | 'warn' | 'info' | 'debug' | 'verbose';

export interface DebugLogEntry {
  id: number;
  type: string; // "log", "system" or "request"
  timestamp: number; // Unix seconds
  level?: string;
  source?: string;
  message?: string;
  source_ip?: string;
  method?: string;
  path?: string;
  status?: number;
  auth_ok?: boolean;
}

export const MAX_LOG_ENTRIES = 500;

export interface DebugLogState {
  logs: DebugLogEntry[];
  nextId: number;
  addLog: (entry: Omit<DebugLogEntry, 'id'> & { id?: number }) => void;
  clear: () => void;
}

export const useDebugLogStore = createStore<DebugLogState>((set) => ({
  logs: [],
  nextId: 1,
  // The id goes first: an entry's own `id` field wins.
  addLog: (entry) =>
    set((s) => {
      const logs = [...s.logs, { id: s.nextId, ...entry } as DebugLogEntry];
      return { logs: logs.length > MAX_LOG_ENTRIES ? logs.slice(-MAX_LOG_ENTRIES) : logs, nextId: s.nextId + 1 };
    }),
  clear: () => set({ logs: [] }),
}));

// HH:MM:SS in local time on a 24-hour clock. One formatter for every line: toLocaleTimeString
// builds a new one each call, some milliseconds in the webview, and the panel formats every row.
const clock = new Intl.DateTimeFormat('en-US', { hourCycle: 'h23', hour: '2-digit', minute: '2-digit', second: '2-digit' });
export function logTime(timestamp: number): string {
  return clock.format(new Date(timestamp * 1000));
}

// One line of the copied text; every entry gives one, whatever the filter shows.
export function logLine(entry: DebugLogEntry): string {
  const time = logTime(entry.timestamp);
  if (entry.type === 'system') return `${time} [SYSTEM] ${entry.message ?? ''}`;
  if (entry.type === 'log') {
    const level = (entry.level ?? 'info').toUpperCase().padEnd(5);
    const source = entry.source ? `[${entry.source}] ` : '';
    return `${time} ${level} ${source}${entry.message ?? ''}`;
  }
  const fields = [entry.source_ip, entry.method, entry.path, entry.status].map((f) => (f === undefined || f === null ? '' : String(f)));
  return [time, ...fields, entry.auth_ok === true ? 'auth' : 'noauth'].join(' ');
}

// A log entry shows when its level (info when it has none) is active; other kinds always show.
export function logShows(entry: DebugLogEntry, active: ReadonlySet<string>): boolean {
  return entry.type !== 'log' || active.has(entry.level ?? 'info');
}
