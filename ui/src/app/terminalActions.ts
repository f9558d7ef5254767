// What the window does to its terminals from outside them: text typed or pasted into the active
// one, a command sent there, an assistant launched there, the layout switched, all closed, and a
// session opened from the launcher.
import { invoke } from '../lib/bridge';
import { isImagePath, type TerminalElement } from '../components/terminal/useTerminalInput';
import { useBeginnerStore } from '../stores/beginnerStore';
import { useCommandQueueStore } from '../stores/commandQueueStore';
import { useDebugLogStore } from '../stores/debugLogStore';
import { useSessionStore } from '../stores/sessionStore';

function terminalElement(id: string): TerminalElement | null {
  return document.querySelector<TerminalElement>(`[data-terminal-area] [data-session-id="${CSS.escape(id)}"]`);
}

export function logFailure(command: string) {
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

// The layout switch leaves the keyboard in the active terminal, where the work is.
export function toggleViewMode(): void {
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
