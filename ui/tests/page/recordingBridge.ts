// Stands in for the desktop program's bridge: records every command, answers the few the page
// needs, and lets the test send events to the page's listeners.
import type {} from '../../src/lib/bridge'; // the bridge objects' types on window
export interface Call {
  cmd: string;
  args: Record<string, unknown>;
}

declare global {
  interface Window {
    __calls: Call[];
    __emit: (event: string, payload: unknown) => void;
    __answers: Record<string, { ok?: unknown; err?: string; hold?: boolean }>;
    // Answers the oldest held call of `cmd`, as it would have been answered at once.
    __release: (cmd: string) => void;
  }
}

// Runs in the page before its scripts.
export function installRecordingBridge(): void {
  window.__calls = [];
  window.__answers = {};
  const callbacks = new Map<number, (value: unknown) => void>();
  const held: { cmd: string; answer: () => void }[] = [];
  let listeners: { event: string; id: number; handler: number }[] = [];
  let nextCallback = 1;
  let nextEvent = 1;
  const answer = (cmd: string, args: Record<string, unknown>): unknown => {
    const fixed = window.__answers[cmd];
    if (fixed?.err !== undefined) throw fixed.err;
    if (fixed && !fixed.hold) return fixed.ok;
    switch (cmd) {
      case 'plugin:event|listen': {
        const id = nextEvent++;
        listeners.push({ event: args.event as string, id, handler: args.handler as number });
        return id;
      }
      case 'plugin:event|unlisten':
        listeners = listeners.filter((l) => l.id !== args.eventId);
        return null;
      case 'plugin:app|version':
        return '0.1.126';
      case 'create_pty':
        return { id: args.id };
      case 'list_daemon_sessions':
        return [];
      case 'read_clipboard':
        return '';
      default:
        return null;
    }
  };
  window.__ZEPH_BRIDGE__ = {
    invoke: (cmd: string, args: unknown) => {
      const a = (args ?? {}) as Record<string, unknown>;
      window.__calls.push({ cmd, args: a });
      if (window.__answers[cmd]?.hold) {
        return new Promise((resolve, reject) => {
          held.push({
            cmd,
            answer: () => {
              try {
                resolve(answer(cmd, a));
              } catch (err) {
                reject(err);
              }
            },
          });
        });
      }
      try {
        return Promise.resolve(answer(cmd, a));
      } catch (err) {
        return Promise.reject(err);
      }
    },
    transformCallback: (callback: (value: unknown) => void) => {
      const id = nextCallback++;
      callbacks.set(id, callback);
      return id;
    },
    convertFileSrc: (path: string, protocol = 'asset') => `${protocol}://localhost/${encodeURIComponent(path)}`,
  };
  window.__ZEPH_EVENTS__ = {
    unregisterListener: (_event: string, id: number) => {
      listeners = listeners.filter((l) => l.id !== id);
    },
  };
  window.__release = (cmd) => {
    const at = held.findIndex((h) => h.cmd === cmd);
    if (at >= 0) held.splice(at, 1)[0]!.answer();
  };
  window.__emit = (event, payload) => {
    for (const l of listeners) if (l.event === event) callbacks.get(l.handler)?.({ event, id: l.id, payload });
  };
}
