import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, createElement } from 'react';
import { createRoot } from 'react-dom/client';
import { convertFileSrc, emit, getAppVersion, invoke, listen, openExternal, useBackendEvent } from './bridge';

// A stand-in for the injected bridge: records calls and lets a test decide when listen resolves.
function fakeBridge() {
  const calls: Array<{ cmd: string; args: unknown }> = [];
  const callbacks = new Map<number, (v: unknown) => void>();
  const unregistered: Array<[string, number]> = [];
  let nextId = 1;
  let holdListen: Array<() => void> | null = null;
  window.__ZEPH_BRIDGE__ = {
    invoke: (cmd, args) => {
      calls.push({ cmd, args });
      if (cmd === 'plugin:app|version') return Promise.resolve('0.1.126');
      if (cmd === 'fails') return Promise.reject('Session not found');
      if (cmd === 'plugin:event|listen') {
        const id = nextId++;
        if (holdListen) return new Promise((resolve) => holdListen!.push(() => resolve(id)));
        return Promise.resolve(id);
      }
      return Promise.resolve(null);
    },
    transformCallback: (cb) => {
      const id = 100 + callbacks.size;
      callbacks.set(id, cb);
      return id;
    },
    convertFileSrc: (path, protocol = 'asset') => `${protocol}://localhost/${encodeURIComponent(path)}`,
  };
  window.__ZEPH_EVENTS__ = { unregisterListener: (event, id) => void unregistered.push([event, id]) };
  return {
    calls,
    callbacks,
    unregistered,
    hold: () => (holdListen = []),
    release: () => {
      const pending = holdListen ?? [];
      holdListen = null;
      pending.forEach((resolve) => resolve());
    },
  };
}

describe('bridge', () => {
  let bridge: ReturnType<typeof fakeBridge>;
  beforeEach(() => {
    bridge = fakeBridge();
    (globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
  });
  afterEach(() => {
    delete window.__ZEPH_BRIDGE__;
    delete window.__ZEPH_EVENTS__;
  });

  it('sends an empty object when a command has no arguments, and rejects with the plain message', async () => {
    await invoke('list_sessions');
    expect(bridge.calls[0]).toEqual({ cmd: 'list_sessions', args: {} });
    await expect(invoke('fails')).rejects.toBe('Session not found');
  });

  it('speaks the framework commands of the event, app and shell plugins', async () => {
    expect(await getAppVersion()).toBe('0.1.126');
    await emit('menu-action', 'font-size-small');
    await openExternal('https://example.org');
    await openExternal('https://example.org', 'firefox');
    expect(bridge.calls.slice(1)).toEqual([
      { cmd: 'plugin:event|emit', args: { event: 'menu-action', payload: 'font-size-small' } },
      { cmd: 'plugin:shell|open', args: { path: 'https://example.org' } },
      { cmd: 'plugin:shell|open', args: { path: 'https://example.org', with: 'firefox' } },
    ]);
    expect(convertFileSrc('/home/u/ZephForge/.zephfiles/a b.png')).toBe(
      'asset://localhost/%2Fhome%2Fu%2FZephForge%2F.zephfiles%2Fa%20b.png',
    );
  });

  it('listens with a callback id and unlistens on both sides', async () => {
    const seen: unknown[] = [];
    const unlisten = await listen<string>('pty-data-session-1', (e) => seen.push(e.payload));
    expect(bridge.calls[0]).toEqual({
      cmd: 'plugin:event|listen',
      args: { event: 'pty-data-session-1', target: { kind: 'Any' }, handler: 100 },
    });
    bridge.callbacks.get(100)!({ event: 'pty-data-session-1', id: 1, payload: 'hi' });
    expect(seen).toEqual(['hi']);
    await unlisten();
    expect(bridge.unregistered).toEqual([['pty-data-session-1', 1]]);
    expect(bridge.calls[1]).toEqual({ cmd: 'plugin:event|unlisten', args: { event: 'pty-data-session-1', eventId: 1 } });
  });

  it('useBackendEvent removes a subscription that resolves after the component unmounted', async () => {
    bridge.hold();
    const host = document.createElement('div');
    const root = createRoot(host);
    function Probe() {
      useBackendEvent<string>('debug-log', () => undefined);
      return null;
    }
    await act(async () => root.render(createElement(Probe)));
    await act(async () => root.unmount());
    expect(bridge.calls.filter((c) => c.cmd === 'plugin:event|unlisten')).toHaveLength(0);
    await act(async () => bridge.release());
    await vi.waitFor(() => expect(bridge.calls.filter((c) => c.cmd === 'plugin:event|unlisten')).toHaveLength(1));
    expect(bridge.unregistered).toEqual([['debug-log', 1]]);
  });

  it('useBackendEvent passes payloads and subscribes again when the event name changes', async () => {
    const host = document.createElement('div');
    const root = createRoot(host);
    const seen: string[] = [];
    function Probe({ name }: { name: string }) {
      useBackendEvent<string>(name, (payload) => seen.push(payload));
      return null;
    }
    await act(async () => root.render(createElement(Probe, { name: 'a' })));
    bridge.callbacks.get(100)!({ event: 'a', id: 1, payload: 'one' });
    await act(async () => root.render(createElement(Probe, { name: 'b' })));
    const listens = bridge.calls.filter((c) => c.cmd === 'plugin:event|listen');
    expect(listens.map((c) => (c.args as { event: string }).event)).toEqual(['a', 'b']);
    expect(bridge.calls.some((c) => c.cmd === 'plugin:event|unlisten')).toBe(true);
    expect(seen).toEqual(['one']);
    await act(async () => root.unmount());
  });
});
