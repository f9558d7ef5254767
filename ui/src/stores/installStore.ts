// The assistants' automatic installs, for the whole run of the page: one that is under way
// stays so when the launcher that started it closes, shows wherever the tool appears, and a
// second one for the same tool is not started.
import { invoke, listen, type UnlistenFn } from '../lib/bridge';
import { createStore } from '../lib/store';

export type InstallStatus = 'idle' | 'running' | 'success' | 'error';
export interface InstallState {
  status: InstallStatus;
  logs: string[];
}

export const IDLE_INSTALL: InstallState = { status: 'idle', logs: [] };

export interface InstallStoreState {
  installs: Record<string, InstallState>;
}

export const useInstallStore = createStore<InstallStoreState>(() => ({ installs: {} }));

export function installOf(toolId: string): InstallState {
  return useInstallStore.getState().installs[toolId] ?? IDLE_INSTALL;
}

function update(toolId: string, change: (s: InstallState) => InstallState): void {
  useInstallStore.setState((s) => ({ installs: { ...s.installs, [toolId]: change(s.installs[toolId] ?? IDLE_INSTALL) } }));
}

function errorText(err: unknown): string {
  return err instanceof Error ? err.message : String(err);
}

// Runs the tool's install with its output collected; answers whether it succeeded, or null
// when one for that tool was already under way (nothing is started then).
export async function startInstall(toolId: string): Promise<boolean | null> {
  if (installOf(toolId).status === 'running') return null;
  update(toolId, () => ({ status: 'running', logs: [] }));
  let unlisten: UnlistenFn | undefined;
  let ok = false;
  try {
    unlisten = await listen<string>(`ai-install-log-${toolId}`, (e) => update(toolId, (s) => ({ ...s, logs: [...s.logs, e.payload] })));
    ok = (await invoke<boolean>('install_ai_tool', { toolId })) === true;
    update(toolId, (s) => ({ ...s, status: ok ? 'success' : 'error' }));
  } catch (err) {
    update(toolId, (s) => ({ status: 'error', logs: [...s.logs, `Error: ${errorText(err)}`] }));
  } finally {
    await unlisten?.().catch((err) => console.error('[installStore] unlisten failed:', err));
  }
  return ok;
}
