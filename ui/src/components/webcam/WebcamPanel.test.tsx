import { afterEach, describe, expect, it, vi } from 'vitest';
import { createElement } from 'react';
import WebcamPanel, { activeFraction, dragWidth, mjpegAddress, windowChoiceText } from './WebcamPanel';
import { useWebcamStore } from '../../stores/webcamStore';
import { installRecordingBridge, type Answer } from '../../test/recordingBridge';
import { button, click, mount, settle, type Mounted } from '../../test/dom';

const initial = useWebcamStore.getState();
const settings = {
  audio_device: '0',
  framerate: 30,
  resolution: '1280x720',
  source_type: 'camera',
  video_device: '0',
  video_device_name: '',
};
const status = {
  localIp: '10.0.0.2',
  port: 3003,
  running: false,
  settings,
  streamUrl: 'http://10.0.0.2:3003/stream?token=t0k',
  token: 't0k',
};

describe('WebcamPanel', () => {
  let view: Mounted | undefined;
  let bridge: ReturnType<typeof installRecordingBridge> | undefined;
  afterEach(() => {
    view?.unmount();
    view = undefined;
    bridge?.remove();
    useWebcamStore.setState(initial);
    localStorage.removeItem('webcam-panel-width');
    vi.restoreAllMocks();
  });

  async function open(answers: Record<string, Answer>) {
    bridge = installRecordingBridge({
      webcam_status: { ok: status },
      webcam_devices: { ok: { videoDevices: [], screenDevices: [{ index: ':0.0', name: 'Display :0.0' }], audioDevices: [], windows: [] } },
      ...answers,
    });
    view = await mount(createElement(WebcamPanel, { onClose: vi.fn() }));
    await settle();
    return view.host;
  }

  it('sizes, fractions and the preview address', () => {
    expect(activeFraction(250, 1000)).toBe(0.25);
    expect(activeFraction(502, 1000)).toBe(0.5);
    expect(activeFraction(480, 1000)).toBeUndefined();
    expect(dragWidth(-50, 1000)).toBe(900);
    expect(dragWidth(990, 1000)).toBe(320);
    expect(mjpegAddress(true, 'abc', 3002)).toBe('http://localhost:3002/stream?token=abc');
    expect(mjpegAddress(true, '', 3002)).toBe('');
    expect(mjpegAddress(false, 'abc', 3002)).toBe('');
    expect(mjpegAddress(true, 'abc', 3002, 'panel-1 2')).toBe('http://localhost:3002/stream?token=abc&viewer=panel-1%202');
    expect(windowChoiceText({ ownerName: 'Busy', title: 'Busy' })).toBe('Busy');
    expect(windowChoiceText({ ownerName: 'Editor', title: 'notes.txt' })).toBe('Editor — notes.txt');
    expect(windowChoiceText({ ownerName: 'Editor', title: '' })).toBe('Editor');
    expect(windowChoiceText({ ownerName: '', title: 'notes.txt' })).toBe('notes.txt');
  });

  it('reads the status and devices on opening and shows the camera idle', async () => {
    const host = await open({});
    expect(bridge!.calls.map((c) => c.cmd).sort()).toEqual(['webcam_devices', 'webcam_status']);
    expect(host.textContent).toContain('Webcam not active');
    expect(button(host, 'Start Streaming')).toBeTruthy();
    expect(host.querySelector('select')?.textContent).toContain('Device 0');
  });

  it('switches to the screen with its first device and starts it, showing the stream', async () => {
    const screen = { ...settings, source_type: 'screen', resolution: 'native', video_device: ':0.0' };
    const host = await open({
      webcam_configure: { ok: { settings: screen, status: 'ok' } },
      webcam_start: { ok: { status: 'started' } },
    });
    await click(button(host, 'Screen'));
    expect(bridge!.calls.find((c) => c.cmd === 'webcam_configure')?.args).toEqual({
      sourceType: 'screen',
      resolution: 'native',
      videoDevice: ':0.0',
    });
    expect(host.textContent).toContain('Screen share not active');
    bridge!.answers.webcam_status = { ok: { ...status, running: true, settings: screen } };
    await click(button(host, 'Start Screen Share'));
    const img = host.querySelector('img');
    expect(img?.getAttribute('src')).toMatch(/^http:\/\/localhost:3003\/stream\?token=t0k&viewer=panel-/);
    expect(host.querySelector<HTMLInputElement>('input[readonly]')?.value).toBe(status.streamUrl);
    expect(button(host, 'Stop Streaming')).toBeTruthy();
    expect(host.querySelector('[data-streaming-dot]')).toBeTruthy();
  });

  it('sets a quarter of the window and keeps it', async () => {
    const host = await open({});
    await click(button(host, '¼'));
    expect(useWebcamStore.getState().panelWidth).toBe(window.innerWidth * 0.25);
    expect(button(host, '¼')?.hasAttribute('data-active')).toBe(true);
    expect(localStorage.getItem('webcam-panel-width')).toBe(String(window.innerWidth * 0.25));
  });

  it('shows a failed command and the window source without size or rate', async () => {
    const window = { ...settings, source_type: 'window', resolution: 'native', video_device: '0' };
    const host = await open({
      webcam_list_windows: { ok: [] },
      webcam_configure: { ok: { settings: window, status: 'ok' } },
      webcam_start: { err: 'Invalid window ID: 0x' },
    });
    await click(button(host, 'Window'));
    expect(bridge!.calls.find((c) => c.cmd === 'webcam_configure')?.args).toMatchObject({ videoDevice: '0' });
    expect(host.textContent).toContain('No windows found');
    expect(host.textContent).not.toContain('Framerate');
    await click(button(host, 'Start Window Share'));
    expect(host.textContent).toContain('Invalid window ID: 0x');
  });

  it('refresh in window mode keeps the shared window, listed once by its title', async () => {
    const shared = { ...settings, source_type: 'window', resolution: 'native', video_device: '42' };
    const busy = { id: 42, title: 'Busy', ownerName: 'Busy', x: 0, y: 0, width: 300, height: 200 };
    const host = await open({
      webcam_status: { ok: { ...status, running: true, settings: shared } },
      webcam_list_windows: { ok: [busy] },
    });
    const choices = () => Array.from(host.querySelectorAll('option')).map((o) => `${o.value}=${o.textContent}`);
    expect(choices()).toContain('42=Busy');
    await click(host.querySelector('[title="Refresh devices"]'));
    expect(choices()).toContain('42=Busy');
    expect(host.textContent).not.toContain('No windows found');
    expect(host.textContent).not.toContain('Busy — Busy');
  });

  it('names its preview stream and ends it when the panel closes or streaming stops', async () => {
    const host = await open({ webcam_status: { ok: { ...status, running: true } }, webcam_stop: { ok: { status: 'stopped' } } });
    const viewerOf = () => new URL(host.querySelector('img')!.getAttribute('src')!).searchParams.get('viewer');
    const first = viewerOf();
    expect(first).toMatch(/^panel-/);
    bridge!.answers.webcam_status = { ok: status };
    await click(button(host, 'Stop Streaming'));
    expect(host.querySelector('img')).toBeNull();
    expect(bridge!.calls.filter((c) => c.cmd === 'webcam_end_viewer').map((c) => c.args)).toEqual([{ viewer: first }]);

    // Streaming again: a new name, ended with the panel.
    bridge!.answers.webcam_status = { ok: { ...status, running: true } };
    bridge!.answers.webcam_start = { ok: { status: 'started' } };
    await click(button(host, 'Start Streaming'));
    const second = viewerOf();
    expect(second).not.toBe(first);
    view!.unmount();
    view = undefined;
    await settle();
    expect(bridge!.calls.filter((c) => c.cmd === 'webcam_end_viewer').map((c) => c.args)).toEqual([{ viewer: first }, { viewer: second }]);
  });

  it('keeps a failed start in view across status polls', async () => {
    vi.useFakeTimers({ toFake: ['setInterval'] });
    try {
      const host = await open({ webcam_start: { err: 'Cannot open video device /dev/video0: No such file or directory' } });
      await click(button(host, 'Start Streaming'));
      expect(host.textContent).toContain('Cannot open video device /dev/video0');
      vi.advanceTimersByTime(3000);
      await settle();
      expect(bridge!.calls.filter((c) => c.cmd === 'webcam_status').length).toBeGreaterThan(1);
      expect(host.textContent).toContain('Cannot open video device /dev/video0');
    } finally {
      vi.useRealTimers();
    }
  });
});
