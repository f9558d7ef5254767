import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, createElement } from 'react';
import { mount, settle, type Mounted } from '../../test/dom';
import { detectedAddresses, normalizeDetectedUrl, togglePreview, useUrlDetection } from './urlDetection';
import { usePreviewStore } from '../../stores/previewStore';

// A bridge whose events the test sends: listeners by event, commands recorded.
function eventBridge() {
  const callbacks = new Map<number, (value: unknown) => void>();
  const listeners = new Map<number, { event: string; handler: number }>();
  const calls: { cmd: string; args: Record<string, unknown> }[] = [];
  let next = 1;
  window.__ZEPH_BRIDGE__ = {
    invoke: (cmd, args) => {
      const a = (args ?? {}) as Record<string, unknown>;
      if (cmd === 'plugin:event|listen') {
        const id = next++;
        listeners.set(id, { event: a.event as string, handler: a.handler as number });
        return Promise.resolve(id);
      }
      if (cmd === 'plugin:event|unlisten') {
        listeners.delete(a.eventId as number);
        return Promise.resolve(null);
      }
      calls.push({ cmd, args: a });
      return Promise.resolve(null);
    },
    transformCallback: (callback) => {
      const id = next++;
      callbacks.set(id, callback);
      return id;
    },
    convertFileSrc: (path) => path,
  };
  return {
    calls,
    listening: () => [...listeners.values()].map((l) => l.event).sort(),
    send: (event: string, payload: unknown) =>
      act(() => {
        for (const [id, l] of listeners) if (l.event === event) callbacks.get(l.handler)?.({ event, id, payload });
      }),
    navigated: () => calls.filter((c) => c.cmd === 'preview_navigate').map((c) => c.args.url),
  };
}

function Detector({ ids }: { ids: string[] }) {
  useUrlDetection(ids);
  return null;
}

describe('normalizeDetectedUrl', () => {
  it.each([
    ['http://localhost:5173/', 'http://localhost:5173'],
    ['http://0.0.0.0:3000/app?x=1#y', 'http://localhost:3000/app'],
    ['http://localhost:80/', 'http://localhost'],
    ['http://localhost:8889', null],
    ['https://127.0.0.1:443/', 'https://127.0.0.1'],
    ['http://localhost:22/x', null],
    ['not a url', null],
  ])('%s', (text, want) => expect(normalizeDetectedUrl(text)).toBe(want));
});

describe('detectedAddresses', () => {
  it.each([
    [
      'Local: once',
      '  \x1b[32m➜\x1b[0m  Local:   \x1b[36mhttp://localhost:5173/\x1b[0m',
      ['http://localhost:5173', 'http://localhost:5173'],
    ],
    [
      'a 0.0.0.0 address by two patterns',
      'Server running at http://0.0.0.0:3000/app?x=1',
      ['http://localhost:3000/app', 'http://localhost:3000'],
    ],
    ['a port', 'listening on port 8080', ['http://localhost:8080', 'http://localhost:8080']],
    ['port 22', 'listening on port 22', []],
    ['port 443', 'running on port 443', []],
    ['port 8889', 'http://localhost:8889', []],
    ['nothing', 'compiled in 3.2 s', []],
    ['a port at the start of a line', 'Port 3000 is in use', ['http://localhost:3000']],
    ['a port after punctuation', 'error: (port 4000) refused', ['http://localhost:4000']],
    ['Imported', 'Imported 3 files', []],
    ['Airport', 'Airport 7 closed', []],
    ['Report', 'Report 2024', []],
    ['transport', 'using transport 9 of 10', []],
    ['a word split by colours', 'listening on \x1b[1mpo\x1b[0mrt 8080', ['http://localhost:8080', 'http://localhost:8080']],
    ['a flood of plain lines', 'QUJDREVGR0hJSktMTU5PUFFS\r\n'.repeat(1000), []],
  ])('%s', (_name, chunk, want) => expect(detectedAddresses(chunk)).toEqual(want));
});

describe('useUrlDetection', () => {
  let bridge: ReturnType<typeof eventBridge>;
  let shown: Mounted | undefined;
  beforeEach(() => {
    bridge = eventBridge();
    usePreviewStore.setState({ url: '', detectedUrls: [] });
  });
  afterEach(() => {
    shown?.unmount();
    shown = undefined;
    delete window.__ZEPH_BRIDGE__;
  });

  it('opens each address the first time any tab announces it, in order', async () => {
    shown = await mount(createElement(Detector, { ids: ['session-1', 'session-2'] }));
    await settle();
    expect(bridge.listening()).toEqual(['pty-data-session-1', 'pty-data-session-2']);
    bridge.send('pty-data-session-1', '  Local:   http://localhost:5173/\r\n');
    bridge.send('pty-data-session-2', '  Local:   http://localhost:5173/\r\n');
    bridge.send('pty-data-session-2', 'Server running at http://0.0.0.0:3000/app?x=1\r\n');
    bridge.send('pty-data-session-1', 'listening on port 22, then on port 80\r\n');
    bridge.send('pty-data-session-1', 'Server listening on port 4000 at http://localhost:4000\r\n');
    await settle();
    expect(bridge.navigated()).toEqual([
      'http://localhost:5173',
      'http://localhost:3000/app',
      'http://localhost:3000',
      'http://localhost:4000',
    ]);
    const { url, detectedUrls } = usePreviewStore.getState();
    expect(url).toBe('http://localhost:5173');
    expect(detectedUrls.map((d) => [d.url, d.sessionId])).toEqual([
      ['http://localhost:5173', 'session-1'],
      ['http://localhost:3000/app', 'session-2'],
      ['http://localhost:3000', 'session-2'],
      ['http://localhost:4000', 'session-1'],
    ]);
  });

  it('listens anew when the tabs change and still remembers what it handled', async () => {
    shown = await mount(createElement(Detector, { ids: ['session-1'] }));
    await settle();
    bridge.send('pty-data-session-1', 'Local: http://localhost:5173/');
    shown.unmount();
    shown = await mount(createElement(Detector, { ids: ['session-3'] }));
    await settle();
    expect(bridge.listening()).toEqual(['pty-data-session-3']);
    bridge.send('pty-data-session-3', 'Local: http://localhost:5174/');
    await settle();
    expect(bridge.navigated()).toEqual(['http://localhost:5173', 'http://localhost:5174']);
  });
});

describe('togglePreview', () => {
  let bridge: ReturnType<typeof eventBridge>;
  beforeEach(() => {
    bridge = eventBridge();
    usePreviewStore.setState({ url: '', detectedUrls: [] });
  });
  afterEach(() => {
    delete window.__ZEPH_BRIDGE__;
  });

  it('navigates every time but asks the prompt bar to run the app at most every 3 s', async () => {
    usePreviewStore.getState().addDetectedUrl('http://localhost:3000', 'session-2');
    usePreviewStore.getState().addDetectedUrl('http://localhost:5173', 'session-1');
    const asked = vi.fn();
    window.addEventListener('zeph-submit-prompt', asked);
    let last = togglePreview('session-1', 0, 10_000);
    last = togglePreview('session-1', last, 12_999);
    expect(last).toBe(10_000);
    last = togglePreview('session-1', last, 13_000);
    window.removeEventListener('zeph-submit-prompt', asked);
    await settle();
    expect(bridge.navigated()).toEqual(['http://localhost:5173', 'http://localhost:5173', 'http://localhost:5173']);
    expect(asked).toHaveBeenCalledTimes(2);
    expect((asked.mock.calls[0]![0] as CustomEvent).detail).toEqual({ sessionId: 'session-1', text: 'run app' });
    expect(last).toBe(13_000);
  });

  it('falls back to the stored address, then to a blank page, and asks nothing without a tab', async () => {
    const asked = vi.fn();
    window.addEventListener('zeph-submit-prompt', asked);
    togglePreview(null, 0, 10_000);
    usePreviewStore.getState().setUrl('http://127.0.0.1:8000');
    togglePreview('session-9', 0, 20_000);
    window.removeEventListener('zeph-submit-prompt', asked);
    await settle();
    expect(bridge.navigated()).toEqual(['about:blank', 'http://127.0.0.1:8000']);
    expect(asked).toHaveBeenCalledTimes(1);
  });
});
