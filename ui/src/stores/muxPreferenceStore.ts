// Whether new terminals live in the session multiplexer, kept in local storage.
import { createStore } from '../lib/store';

export const MUX_DAEMON_KEY = 'zeph-use-mux-daemon';

function readFlag(): boolean {
  try {
    return localStorage.getItem(MUX_DAEMON_KEY) === 'true';
  } catch {
    return false;
  }
}

export interface MuxPreferenceState {
  useMuxDaemon: boolean;
  toggleMuxDaemon: () => void;
}

export const useMuxPreferenceStore = createStore<MuxPreferenceState>((set, get) => ({
  useMuxDaemon: readFlag(),
  toggleMuxDaemon: () => {
    const next = !get().useMuxDaemon;
    set({ useMuxDaemon: next });
    try {
      localStorage.setItem(MUX_DAEMON_KEY, next ? 'true' : 'false');
    } catch {
      // This run keeps the choice.
    }
  },
}));
