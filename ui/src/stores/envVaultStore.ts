// The vault as this page knows it: whether a password exists, the session token an unlock
// bought (kept for the life of the page), the current project's entries and the values the
// user revealed (in memory only).
import { invoke } from '../lib/bridge';
import { createStore } from '../lib/store';

export interface EnvKeyInfo {
  key: string;
  has_value: boolean;
  active: boolean;
}

export interface EnvVaultState {
  hasPassword: boolean;
  authenticated: boolean;
  sessionToken: string | null;
  envFileDetected: boolean;
  keys: EnvKeyInfo[];
  revealedValues: Record<string, string>;
  checkPassword: () => Promise<void>;
  setPassword: (password: string) => Promise<void>;
  verifyPassword: (password: string) => Promise<string>;
  loadKeys: (dir: string) => Promise<void>;
  revealValue: (dir: string, key: string) => Promise<string>;
  hideValue: (key: string) => void;
  setEntry: (dir: string, key: string, value: string) => Promise<void>;
  deleteEntry: (dir: string, key: string) => Promise<void>;
  toggleEntry: (dir: string, key: string, active: boolean) => Promise<void>;
  clearRevealed: () => void;
  setEnvFileDetected: (detected: boolean) => void;
}

export const useEnvVaultStore = createStore<EnvVaultState>((set, get) => ({
  hasPassword: false,
  authenticated: false,
  sessionToken: null,
  envFileDetected: false,
  keys: [],
  revealedValues: {},

  checkPassword: async () => {
    set({ hasPassword: await invoke<boolean>('env_vault_has_password') });
  },
  setPassword: async (password) => {
    await invoke('env_vault_set_password', { password });
    set({ hasPassword: true });
  },
  verifyPassword: async (password) => {
    const token = await invoke<string>('env_vault_verify_password', { password });
    set({ authenticated: true, sessionToken: token });
    return token;
  },
  loadKeys: async (dir) => {
    const token = get().sessionToken;
    if (!token) return;
    set({ keys: await invoke<EnvKeyInfo[]>('env_vault_list_keys', { token, dir }) });
  },
  revealValue: async (dir, key) => {
    const token = get().sessionToken;
    if (!token) throw new Error('Not authenticated');
    const value = await invoke<string>('env_vault_reveal_value', { token, dir, key });
    set((s) => ({ revealedValues: { ...s.revealedValues, [key]: value } }));
    return value;
  },
  hideValue: (key) =>
    set((s) => {
      if (!(key in s.revealedValues)) return s;
      const revealedValues = { ...s.revealedValues };
      delete revealedValues[key];
      return { revealedValues };
    }),
  setEntry: async (dir, key, value) => {
    const token = get().sessionToken;
    if (token) await invoke('env_vault_set_entry', { token, dir, key, value });
  },
  deleteEntry: async (dir, key) => {
    const token = get().sessionToken;
    if (token) await invoke('env_vault_delete_entry', { token, dir, key });
  },
  toggleEntry: async (dir, key, active) => {
    const token = get().sessionToken;
    if (token) await invoke('env_vault_toggle_entry', { token, dir, key, active });
  },
  clearRevealed: () => set((s) => (Object.keys(s.revealedValues).length ? { revealedValues: {} } : s)),
  setEnvFileDetected: (detected) => set((s) => (s.envFileDetected === detected ? s : { envFileDetected: detected })),
}));

// The text of a failure, or the fallback when it has none.
export function failureText(err: unknown, fallback: string): string {
  if (typeof err === 'string' && err) return err;
  if (err instanceof Error && err.message) return err.message;
  return fallback;
}
