import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, createElement } from 'react';
import BuildPanel from './BuildPanel';
import { useBuildStore } from '../../stores/buildStore';
import { useWebcamStore } from '../../stores/webcamStore';
import { installRecordingBridge, type Answer } from '../../test/recordingBridge';
import { button, click, mount, settle, type Mounted } from '../../test/dom';

const TOKEN = 'a'.repeat(64);
const DIR = '/home/ada/ZephForge/shop';
const PIXEL = { identifier: 'R58M', name: 'Pixel 8', model: 'Pixel 8', connected: true };
const project = (name: string) => ({ name, path: `${DIR}/${name}`, relative_path: name, kind: 'xcodeproj' });

// The progress stream as the panel opens it: it opens as soon as it can, as the server's does;
// the test sends its events and may make it open again, as after a lost connection.
class FakeEventSource {
  static opened: FakeEventSource[] = [];
  onmessage: ((event: MessageEvent<string>) => void) | null = null;
  onopen: (() => void) | null = null;
  onerror: (() => void) | null = null;
  closed = false;
  constructor(public url: string) {
    FakeEventSource.opened.push(this);
    queueMicrotask(() => this.onopen?.());
  }
  close() {
    this.closed = true;
  }
  send(data: string) {
    act(() => this.onmessage?.({ data } as MessageEvent<string>));
  }
  reopen() {
    act(() => this.onopen?.());
  }
}

interface Sent {
  url: string;
  method: string;
  body?: Record<string, string>;
}

describe('BuildPanel', () => {
  let view: Mounted | undefined;
  let bridge: ReturnType<typeof installRecordingBridge>;
  let sent: Sent[];
  let projects: unknown[];
  let buildReplies: Array<{ status: number; body: unknown }>;
  let buildStatus: unknown;
  // What the build sends while its start is on its way, before the reply.
  let beforeReply: string[];

  beforeEach(() => {
    sent = [];
    projects = [];
    buildReplies = [];
    buildStatus = { active: true, result: null };
    beforeReply = [];
    FakeEventSource.opened = [];
    vi.stubGlobal('EventSource', FakeEventSource);
    vi.stubGlobal(
      'fetch',
      vi.fn(async (url: string, init?: RequestInit) => {
        const method = init?.method ?? 'GET';
        sent.push({ url, method, body: init?.body ? JSON.parse(String(init.body)) : undefined });
        if (url.includes('/build/projects')) return new Response(JSON.stringify(projects), { status: 200 });
        if (url.endsWith('/build/status')) return new Response(JSON.stringify(buildStatus), { status: 200 });
        if (method === 'POST') {
          for (const line of beforeReply) stream().send(line);
          const reply = buildReplies.shift() ?? { status: 200, body: { status: 'started', scheme: 'App', destination: 'x' } };
          return new Response(typeof reply.body === 'string' ? reply.body : JSON.stringify(reply.body), { status: reply.status });
        }
        return new Response('{"status":"cancelled"}', { status: 200 });
      }),
    );
  });
  afterEach(() => {
    view?.unmount();
    view = undefined;
    bridge.remove();
    vi.unstubAllGlobals();
    useBuildStore.getState().setIsBuilding(false);
  });

  async function open(answers: Record<string, Answer> = {}, sessionName = 'sess_1') {
    bridge = installRecordingBridge({
      webcam_status: { ok: { running: false, token: TOKEN, port: 3004, streamUrl: '', settings: useWebcamStore.getState().settings } },
      get_session_cwd: { ok: DIR },
      list_ios_devices: { ok: [] },
      list_android_devices: { ok: [] },
      ...answers,
    });
    view = await mount(createElement(BuildPanel, { sessionName, onClose: vi.fn() }));
    await settle();
  }
  const host = () => view!.host;
  const heading = () => host().querySelector('[data-heading]')?.textContent;
  const buildButton = () => host().querySelector<HTMLButtonElement>('[data-build-button]')!;
  const logLines = () => [...host().querySelectorAll('[data-line]')].map((l) => l.textContent);
  const posts = () => sent.filter((s) => s.method === 'POST');
  const stream = () => FakeEventSource.opened[FakeEventSource.opened.length - 1]!;
  const expectEnded = (text: string) => {
    expect(heading()).toBe(text);
    expect(stream().closed).toBe(true);
    expect(useBuildStore.getState().isBuilding).toBe(false);
  };

  it('preselects the one project, compiles only without a device and shows the output without colours', async () => {
    projects = [project('App.xcodeproj')];
    await open();
    expect(sent[0]!.url).toBe(`http://localhost:3004/build/projects?path=${encodeURIComponent(DIR)}`);
    expect(host().querySelector('[data-project]')).toBeNull();
    expect(host().textContent).toContain('No iOS devices connected.');
    expect(buildButton().textContent).toBe('Compile Only');
    await click(buildButton());
    expect(useBuildStore.getState().isBuilding).toBe(true);
    expect(posts()[0]!.body).toEqual({ path: DIR, platform: 'ios', project_path: `${DIR}/App.xcodeproj` });
    expect(stream().url).toBe(`http://localhost:3004/build/stream?token=${TOKEN}`);
    expect(heading()).toBe('Building iOS...');
    stream().send('\x1b[32m=== BUILD SUCCEEDED ===\x1b[0m');
    stream().send('bell\x07 and\rreturn');
    stream().send('__BUILD_DONE__:success');
    expect(logLines()).toEqual(['Building IOS — App', ' ', '=== BUILD SUCCEEDED ===', 'bell and\rreturn']);
    expectEnded('Build Succeeded');
  });

  it('shows a build that ends before its start is answered, in order after the heading', async () => {
    await open();
    beforeReply = ['\x1b[33m=== Building App via Desktop ===\x1b[0m', '** BUILD SUCCEEDED **', '__BUILD_DONE__:success'];
    await click(buildButton());
    expect(posts().length).toBe(1);
    expect(FakeEventSource.opened.length).toBe(1);
    expect(logLines()).toEqual(['Building IOS — App', ' ', '=== Building App via Desktop ===', '** BUILD SUCCEEDED **']);
    expectEnded('Build Succeeded');
  });

  it('asks for the build status when the stream opens again, and ends with what it says', async () => {
    await open();
    await click(buildButton());
    stream().reopen();
    await settle();
    expect(sent.some((s) => s.url === 'http://localhost:3004/build/status')).toBe(true);
    expect(heading()).toBe('Building iOS...');
    buildStatus = { active: false, result: 'failure' };
    stream().reopen();
    await settle();
    expectEnded('Build Failed');
  });

  it('lists several projects without choosing one, and picks the one Android device', async () => {
    projects = [project('A.xcworkspace'), project('B.xcodeproj')];
    await open({ list_android_devices: { ok: [PIXEL, { ...PIXEL, identifier: 'off', connected: false }] } });
    expect(host().querySelectorAll('[data-project]').length).toBe(2);
    expect(host().querySelector('[data-project][aria-pressed="true"]')).toBeNull();
    await click(button(host(), 'Android'));
    expect(buildButton().textContent).toBe('Build & Run on Pixel 8');
    await click(buildButton());
    expect(posts()[0]!.body).toEqual({ path: DIR, platform: 'android', destination: 'adb:R58M' });
  });

  it('runs Android after a failed iOS half and ends failed', async () => {
    await open();
    await click(button(host(), 'Both'));
    expect(buildButton().textContent).toBe('Compile Only');
    await click(buildButton());
    expect(posts()[0]!.body).toEqual({ path: DIR, platform: 'ios' });
    stream().send('__BUILD_DONE__:failure');
    await settle();
    expect(posts()[1]!.body).toEqual({ path: DIR, platform: 'android' });
    expect(heading()).toBe('Building ANDROID...');
    stream().send('__BUILD_DONE__:success');
    expect(logLines().slice(2, 6)).toEqual([' ', '━'.repeat(40), 'iOS build failed — continuing with Android...', ' ']);
    expect(heading()).toBe('Build Failed');
  });

  it('ends a both run that succeeded twice with all builds succeeded', async () => {
    await open();
    await click(button(host(), 'Both'));
    await click(buildButton());
    stream().send('__BUILD_DONE__:success');
    await settle();
    stream().send('__BUILD_DONE__:success');
    expect(logLines()).toContain('━'.repeat(40));
    expect(logLines()).not.toContain('iOS build failed — continuing with Android...');
    expect(heading()).toBe('All Builds Succeeded');
  });

  it('cancels, and shows a refused start with its error', async () => {
    await open();
    await click(buildButton());
    await click(button(host(), 'Cancel'));
    expect(sent.some((s) => s.method === 'DELETE' && s.url === 'http://localhost:3004/build')).toBe(true);
    expect(stream().closed).toBe(true);
    expect(heading()).toBe('Build Cancelled');
    expect(useBuildStore.getState().isBuilding).toBe(false);

    view!.unmount();
    bridge.remove();
    buildReplies = [{ status: 409, body: { error: 'A build is already in progress' } }];
    await open();
    await click(buildButton());
    expect(host().querySelector('[data-error]')?.textContent).toBe('A build is already in progress');
    expect(heading()).toBe('Build Failed');
  });

  it('has no folder to build without a terminal', async () => {
    await open({}, '');
    expect(buildButton().textContent).toBe('No active terminal');
    expect(buildButton().disabled).toBe(true);
  });
});
