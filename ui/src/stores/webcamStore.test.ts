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
    store.setState({ error: 'old' });
    await store.getState().fetchStatus();
    expect(bridge.calls.map((c) => c.cmd)).toEqual(['webcam_status']);
    expect(store.getState()).toMatchObject({ token: 'abc', serverPort: 3004, streamUrl: status.streamUrl, error: null });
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
});
