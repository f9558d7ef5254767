import { afterEach, describe, expect, it, vi } from 'vitest';
import { act, createElement } from 'react';
import ApiPanel, { sendApiRequest } from './ApiPanel';
import { apiCategories, apiRoutes, routeKey, type ApiRoute } from '../../lib/apiRoutes';
import { useWebcamStore } from '../../stores/webcamStore';
import { installRecordingBridge } from '../../test/recordingBridge';
import { button, click, mount, settle, type Mounted } from '../../test/dom';

const route = (method: string, path: string) => apiRoutes.find((r) => r.method === method && r.path === path)!;

describe('the route table', () => {
  it('holds the 19 routes in category order, each key once', () => {
    expect(apiRoutes).toHaveLength(19);
    const order = apiRoutes.map((r) => apiCategories.indexOf(r.category));
    expect(order).toEqual([...order].sort((a, b) => a - b));
    expect(new Set(apiRoutes.map(routeKey)).size).toBe(19);
    expect(apiRoutes.filter((r) => !r.auth).map((r) => r.path)).toEqual(['/auth/token', '/webcam/status']);
  });
});

describe('ApiPanel', () => {
  let view: Mounted | undefined;
  let bridge: ReturnType<typeof installRecordingBridge> | undefined;
  afterEach(() => {
    view?.unmount();
    view = undefined;
    bridge?.remove();
    bridge = undefined;
    vi.unstubAllGlobals();
    vi.useRealTimers();
    useWebcamStore.setState({ token: '', serverPort: 3002 });
  });

  it('opens its docs with Auth expanded and one route open at a time', async () => {
    view = await mount(createElement(ApiPanel, { onClose: vi.fn() }));
    const docs = view.host.querySelector('[data-api-docs]')!;
    expect([...docs.querySelectorAll('[data-route]')].map((r) => r.getAttribute('data-route'))).toEqual(['GET /auth/token']);
    await click(button(view.host, '▶Folders(2)'));
    await click(docs.querySelector('[data-route="POST /folders"]'));
    expect(docs.querySelectorAll('[data-route-details]')).toHaveLength(1);
    expect(docs.querySelector('[data-route-details]')!.textContent).toContain('name : string *');
    await click(docs.querySelector('[data-route="GET /folders"]'));
    expect(docs.querySelector('[data-route-details]')!.textContent).toContain('"name": "my-project"');
  });

  it('tells GET and POST /folders apart and gives the upload only its curl hint', async () => {
    view = await mount(createElement(ApiPanel, { onClose: vi.fn(), initialTab: 'test' }));
    expect(view.host.textContent).toContain('Select an endpoint to test');
    await click(view.host.querySelector('[data-route="POST /folders"]'));
    expect([...view.host.querySelectorAll('[data-selected]')].map((r) => r.getAttribute('data-route'))).toEqual(['POST /folders']);
    expect(view.host.querySelector('textarea')!.value).toBe('{\n  "name": "test-api"\n}');
    await click(view.host.querySelector('[data-route="POST /files/upload"]'));
    expect(view.host.textContent).toContain(
      "curl -X POST -H 'Authorization: Bearer TOKEN' -F 'file=@photo.jpg' http://localhost:PORT/files/upload",
    );
    expect(button(view.host, 'Send')).toBeUndefined();
  });

  it('sends the token and shows JSON pretty, text as it came', async () => {
    useWebcamStore.setState({ token: 'tok', serverPort: 3004 });
    const fetched: { url: string; init: RequestInit }[] = [];
    let reply = new Response('{"a":1}', { status: 200, headers: { 'content-type': 'application/json' } });
    vi.stubGlobal('fetch', (url: string, init: RequestInit) => {
      fetched.push({ url, init });
      return Promise.resolve(reply);
    });
    const json = await sendApiRequest(route('POST', '/folders'), '{"name":"x"}', new AbortController());
    expect(fetched[0]!.url).toBe('http://localhost:3004/folders');
    expect(fetched[0]!.init.headers).toEqual({ Authorization: 'Bearer tok', 'Content-Type': 'application/json' });
    expect(fetched[0]!.init.body).toBe('{"name":"x"}');
    expect(json).toMatchObject({ status: 200, body: '{\n  "a": 1\n}', headers: { 'content-type': 'application/json' } });

    reply = new Response('plain {', { status: 401, statusText: 'Unauthorized' });
    const text = await sendApiRequest(route('GET', '/auth/token'), '', new AbortController());
    expect(fetched[1]!.init.headers).toEqual({});
    expect(text).toMatchObject({ status: 401, statusText: 'Unauthorized', body: 'plain {' });
  });

  it('closes a stream test after 3 s and reports a failure with status 0', async () => {
    vi.useFakeTimers();
    useWebcamStore.setState({ token: 'tok' });
    vi.stubGlobal(
      'fetch',
      (_url: string, init: RequestInit) =>
        new Promise((_resolve, reject) => init.signal!.addEventListener('abort', () => reject(new DOMException('aborted', 'AbortError')))),
    );
    const pending = sendApiRequest(route('GET', '/build/stream'), '', new AbortController());
    await act(async () => void vi.advanceTimersByTime(3000));
    const closed = await pending;
    expect(closed).toMatchObject({ status: 0, statusText: 'Stream Closed' });
    expect(closed.body).toMatch(/^\[Streaming endpoint - auto-disconnected after ~3s \(\d+ms\)\]$/);

    vi.stubGlobal('fetch', () => Promise.reject(new TypeError('Failed to fetch')));
    expect(await sendApiRequest(route('GET', '/folders') as ApiRoute, '', new AbortController())).toMatchObject({
      status: 0,
      statusText: 'Error',
      body: 'Failed to fetch',
      headers: {},
    });
  });

  it('asks the back end for the token when the store has none', async () => {
    bridge = installRecordingBridge({ webcam_status: { ok: { running: false, token: 'fresh', port: 3007, streamUrl: '', settings: {} } } });
    const fetched: string[] = [];
    vi.stubGlobal('fetch', (url: string, init: RequestInit) => {
      fetched.push(`${url} ${(init.headers as Record<string, string>).Authorization}`);
      return Promise.resolve(new Response('[]'));
    });
    await sendApiRequest(route('GET', '/sessions'), '', new AbortController());
    await settle();
    expect(fetched).toEqual(['http://localhost:3007/sessions Bearer fresh']);
  });
});
