// The page's only road to the back end: named commands, events both ways and asset URLs,
// over the bridge objects that the desktop program injects into its own page.
import { useEffect } from 'react';

export interface BackendEvent<T> {
  event: string;
  id: number;
  payload: T;
}

export type UnlistenFn = () => Promise<void>;

// The framework's window events for files dragged over the window (positions in physical pixels).
export const DRAG_ENTER_EVENT = 'zeph://drag-enter';
export const DRAG_OVER_EVENT = 'zeph://drag-over';
export const DRAG_LEAVE_EVENT = 'zeph://drag-leave';
export const DRAG_DROP_EVENT = 'zeph://drag-drop';

export interface DragDropPayload {
  paths: string[];
  position: { x: number; y: number };
}

interface PageBridge {
  invoke(cmd: string, args: unknown): Promise<unknown>;
  transformCallback(callback: (value: unknown) => void, once?: boolean): number;
  convertFileSrc(path: string, protocol?: string): string;
}

interface EventBridge {
  unregisterListener(event: string, eventId: number): void;
}

declare global {
  interface Window {
    __ZEPH_BRIDGE__?: PageBridge;
    __ZEPH_EVENTS__?: EventBridge;
  }
}

function pageBridge(): PageBridge {
  const bridge = window.__ZEPH_BRIDGE__;
  if (!bridge) throw 'The desktop bridge is not available';
  return bridge;
}

// Resolves to the command's JSON reply; rejects with its error message, unchanged.
export async function invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  return (await pageBridge().invoke(cmd, args)) as T;
}

export async function listen<T = unknown>(event: string, handler: (event: BackendEvent<T>) => void): Promise<UnlistenFn> {
  const handlerId = pageBridge().transformCallback((value) => handler(value as BackendEvent<T>));
  const eventId = await invoke<number>('plugin:event|listen', {
    event,
    target: { kind: 'Any' },
    handler: handlerId,
  });
  return async () => {
    window.__ZEPH_EVENTS__?.unregisterListener(event, eventId);
    await invoke('plugin:event|unlisten', { event, eventId });
  };
}

export async function emit(event: string, payload?: unknown): Promise<void> {
  await invoke('plugin:event|emit', { event, payload });
}

export function convertFileSrc(path: string, protocol = 'asset'): string {
  return pageBridge().convertFileSrc(path, protocol);
}

export async function openExternal(path: string, opener?: string): Promise<void> {
  const args: Record<string, unknown> = { path };
  if (opener !== undefined) args.with = opener;
  await invoke('plugin:shell|open', args);
}

export function getAppVersion(): Promise<string> {
  return invoke<string>('plugin:app|version');
}

// Listens while the component is mounted. With no dependencies the first render's handler
// stays in use; an unmount before the subscription resolves still removes it once it does.
export function useBackendEvent<T = unknown>(event: string, handler: (payload: T) => void, deps: readonly unknown[] = []): void {
  useEffect(() => {
    let gone = false;
    let unlisten: UnlistenFn | undefined;
    listen<T>(event, (e) => handler(e.payload)).then(
      (fn) => {
        if (gone) void fn().catch((err) => console.error('[bridge] unlisten failed:', err));
        else unlisten = fn;
      },
      (err) => console.error(`[bridge] listen ${event} failed:`, err),
    );
    return () => {
      gone = true;
      if (unlisten) void unlisten().catch((err) => console.error('[bridge] unlisten failed:', err));
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [event, ...deps]);
}
