import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installRecordingBridge } from '../test/recordingBridge';
import { useWebcamStore } from './webcamStore';

const store = useWebcamStore;
const initial = store.getState();
const status = {
  localIp: '192.168.1.20',
  port: 3004,
  running: false,
  settings: { audio_device: '0', framerate: 30, resolution: '1280x720', source_type: 'camera', video_device: '0', video_device_name: '' },
  streamUrl: 'http://192.168.1.20:3004/stream?token=abc',
  token: 'abc',
};

let bridge: ReturnType<typeof installRecordingBridge>;
beforeEach(() => store.setState(initial));
afterEach(() => bridge?.remove());

describe('webcamStore', () => {
  it('starts with no token on the first port and the capture defaults', () => {
    expect(store.getState()).toMatchObject({ running: false, token: '', serverPort: 3002, streamUrl: '', error: null });
    expect(store.getState().settings).toMatchObject({ resolution: '1280x720', framerate: 30, source_type: 'camera' });
  });

  it('takes the port, the token and the settings from webcam_status', async () => {
    bridge = installRecordingBridge({ webcam_status: { ok: status } });
    // A poll clears a failed poll's message, not a failed start's.
    store.setState({ error: 'start failed' });
    await store.getState().fetchStatus();
    expect(bridge.calls.map((c) => c.cmd)).toEqual(['webcam_status']);
    expect(store.getState()).toMatchObject({ token: 'abc', serverPort: 3004, streamUrl: status.streamUrl, error: 'start failed' });
    store.setState({ error: 'poll failed', _pollError: true });
    await store.getState().fetchStatus();
    expect(store.getState().error).toBeNull();
  });

  it('keeps the message of a failure', async () => {
    bridge = installRecordingBridge({ webcam_status: { err: 'no state' } });
    const logged = vi.spyOn(console, 'error').mockImplementation(() => {});
    await store.getState().fetchStatus();
    expect(store.getState()).toMatchObject({ error: 'no state', token: '' });
    logged.mockRestore();
  });

  it('does nothing during a source switch and drops a reply that arrives during one', async () => {
    bridge = installRecordingBridge({ webcam_status: { ok: status } });
    store.setState({ _switching: true });
    await store.getState().fetchStatus();
    expect(bridge.calls).toHaveLength(0);
    store.setState({ _switching: false });
    bridge.answers.webcam_status = () => {
      store.setState({ _switching: true });
      return status;
    };
    await store.getState().fetchStatus();
    expect(store.getState().token).toBe('');
  });

  it('reads the panel width from local storage when it is at least 320', async () => {
    localStorage.setItem('webcam-panel-width', '640');
    vi.resetModules();
    expect((await import('./webcamStore')).useWebcamStore.getState().panelWidth).toBe(640);
    localStorage.setItem('webcam-panel-width', '100');
    vi.resetModules();
    expect((await import('./webcamStore')).useWebcamStore.getState().panelWidth).toBe(480);
    localStorage.removeItem('webcam-panel-width');
  });

  it('lists devices, with absent lists taken as empty and the windows kept', async () => {
    bridge = installRecordingBridge({
      webcam_devices: { ok: { videoDevices: [{ index: '/dev/video0', name: 'Cam' }], audioDevices: [] } },
    });
    store.setState({ windows: [{ id: 1, title: 't', ownerName: 't' }], error: 'old' });
    const listing = store.getState().fetchDevices();
    expect(store.getState().loading).toBe(true);
    await listing;
    expect(store.getState()).toMatchObject({
      videoDevices: [{ index: '/dev/video0', name: 'Cam' }],
      screenDevices: [],
      windows: [{ id: 1, title: 't', ownerName: 't' }], // the device list never holds them
      loading: false,
      error: null,
    });
    bridge.answers.webcam_devices = { err: 'Failed to run ffmpeg: timed out after 10 s' };
    await store.getState().fetchDevices();
    expect(store.getState()).toMatchObject({ loading: false, error: 'Failed to run ffmpeg: timed out after 10 s' });
  });

  it('sends only the changed keys to webcam_configure and keeps the settings it answers', async () => {
    const settings = { ...status.settings, framerate: 60 };
    bridge = installRecordingBridge({ webcam_configure: { ok: { settings, status: 'ok' } } });
    await store.getState().configure({ framerate: 60 });
    expect(bridge.calls).toEqual([{ cmd: 'webcam_configure', args: { framerate: 60 } }]);
    expect(store.getState().settings.framerate).toBe(60);
    bridge.answers.webcam_configure = { err: 'Invalid framerate' };
    await store.getState().configure({ framerate: 25 });
    expect(store.getState()).toMatchObject({ error: 'Invalid framerate', settings: { framerate: 60 } });
  });

  it('starts, then reads the status; stops and forgets the address', async () => {
    bridge = installRecordingBridge({
      webcam_start: { ok: { status: 'started' } },
      webcam_status: { ok: { ...status, running: true } },
      webcam_stop: { ok: { status: 'stopped' } },
    });
    await store.getState().startStream();
    expect(bridge.calls.map((c) => c.cmd)).toEqual(['webcam_start', 'webcam_status']);
    expect(store.getState()).toMatchObject({ running: true, streamUrl: status.streamUrl, token: 'abc', loading: false });
    await store.getState().stopStream();
    expect(store.getState()).toMatchObject({ running: false, streamUrl: '' });
    bridge.answers.webcam_start = { err: 'Invalid window ID: abc' };
    await store.getState().startStream();
    expect(store.getState()).toMatchObject({ running: false, loading: false, error: 'Invalid window ID: abc' });
  });

  it('switches the source: stops a running stream first and ignores polls meanwhile', async () => {
    const screen = { ...status.settings, source_type: 'screen', resolution: 'native', video_device: ':0.0' };
    bridge = installRecordingBridge({
      webcam_stop: { ok: { status: 'stopped' } },
      webcam_configure: () => {
        expect(store.getState()._switching).toBe(true);
        return { settings: screen, status: 'ok' };
      },
      webcam_status: { ok: { ...status, running: true } },
    });
    store.setState({ running: true, streamUrl: 'x' });
    const switching = store.getState().switchMode('screen', 'native', ':0.0');
    void store.getState().fetchStatus();
    await switching;
    expect(bridge.calls.map((c) => c.cmd)).toEqual(['webcam_stop', 'webcam_configure']);
    expect(bridge.calls[1]?.args).toEqual({ sourceType: 'screen', resolution: 'native', videoDevice: ':0.0' });
    expect(store.getState()).toMatchObject({ running: false, streamUrl: '', settings: screen, _switching: false, loading: false });
  });

  it('stores the panel width as text', () => {
    store.getState().setPanelWidth(250);
    expect(store.getState().panelWidth).toBe(250);
    expect(localStorage.getItem('webcam-panel-width')).toBe('250');
    localStorage.removeItem('webcam-panel-width');
  });
});
