// The front end's picture of the companion server: whether it streams, its port and access
// token, the capture settings and the device lists, and the webcam panel's width. The App reads
// the status once at start; the webcam panel drives the rest.
import { invoke } from '../lib/bridge';
import { createStore } from '../lib/store';

export interface WebcamSettings {
  video_device: string;
  video_device_name?: string;
  audio_device: string;
  resolution: string;
  framerate: number;
  source_type: 'camera' | 'screen' | 'window';
}

export interface DeviceEntry {
  index: string;
  name: string;
}

export interface WindowInfo {
  id: number;
  title: string;
  ownerName: string;
  x?: number;
  y?: number;
  width?: number;
  height?: number;
}

export type SourceType = WebcamSettings['source_type'];

export interface ConfigureChange {
  videoDevice?: string;
  audioDevice?: string;
  resolution?: string;
  framerate?: number;
  sourceType?: SourceType;
}

interface DeviceList {
  videoDevices?: DeviceEntry[];
  screenDevices?: DeviceEntry[];
  audioDevices?: DeviceEntry[];
  windows?: WindowInfo[];
}

interface WebcamStatus {
  running: boolean;
  token: string;
  port: number;
  streamUrl: string;
  settings: WebcamSettings;
}

export const PANEL_WIDTH_KEY = 'webcam-panel-width';
export const MIN_PANEL_WIDTH = 320;
const DEFAULT_PANEL_WIDTH = 480;

function storedPanelWidth(): number {
  try {
    const width = Number(localStorage.getItem(PANEL_WIDTH_KEY));
    return Number.isFinite(width) && width >= MIN_PANEL_WIDTH ? width : DEFAULT_PANEL_WIDTH;
  } catch {
    return DEFAULT_PANEL_WIDTH;
  }
}

export interface WebcamState {
  running: boolean;
  token: string;
  serverPort: number;
  streamUrl: string;
  settings: WebcamSettings;
  videoDevices: DeviceEntry[];
  screenDevices: DeviceEntry[];
  audioDevices: DeviceEntry[];
  windows: WindowInfo[];
  loading: boolean;
  error: string | null;
  // The error is a failed status poll's: the next poll that succeeds clears it. Others (a failed
  // start) stay until the user's next operation, not only until the next poll.
  _pollError: boolean;
  _switching: boolean;
  panelWidth: number;
  fetchStatus: () => Promise<void>;
  fetchDevices: () => Promise<void>;
  fetchWindows: () => Promise<void>;
  configure: (change: ConfigureChange) => Promise<void>;
  startStream: () => Promise<void>;
  stopStream: () => Promise<void>;
  switchMode: (sourceType: SourceType, resolution: string, videoDevice: string) => Promise<void>;
  setPanelWidth: (width: number) => void;
}

function message(err: unknown): string {
  return err instanceof Error ? err.message : String(err);
}

export const useWebcamStore = createStore<WebcamState>((set, get) => ({
  running: false,
  token: '',
  serverPort: 3002,
  streamUrl: '',
  settings: { video_device: '0', audio_device: '0', resolution: '1280x720', framerate: 30, source_type: 'camera' },
  videoDevices: [],
  screenDevices: [],
  audioDevices: [],
  windows: [],
  loading: false,
  error: null,
  _pollError: false,
  _switching: false,
  panelWidth: storedPanelWidth(),

  fetchStatus: async () => {
    // A source switch is under way: its own steps say what the status is.
    if (get()._switching) return;
    try {
      const status = await invoke<WebcamStatus>('webcam_status');
      if (get()._switching) return;
      set({
        running: status.running,
        token: status.token,
        serverPort: status.port,
        streamUrl: status.streamUrl,
        settings: status.settings,
        ...(get()._pollError ? { error: null, _pollError: false } : {}),
      });
    } catch (err) {
      set({ error: message(err), _pollError: true });
      console.error('[webcam] webcam_status failed:', err);
    }
  },

  fetchDevices: async () => {
    set({ loading: true });
    try {
      const list = await invoke<DeviceList>('webcam_devices');
      set({
        videoDevices: list.videoDevices ?? [],
        screenDevices: list.screenDevices ?? [],
        audioDevices: list.audioDevices ?? [],
        // The device list never holds the windows: those listed (the shared one among them) stay.
        windows: list.windows?.length ? list.windows : get().windows,
        loading: false,
        error: null,
        _pollError: false,
      });
    } catch (err) {
      set({ loading: false, error: message(err), _pollError: false });
    }
  },

  fetchWindows: async () => {
    try {
      const windows = await invoke<WindowInfo[] | null>('webcam_list_windows');
      set({ windows: windows ?? [] });
    } catch (err) {
      set({ windows: [], error: message(err), _pollError: false });
    }
  },

  configure: async (change) => {
    try {
      const reply = await invoke<{ settings: WebcamSettings }>('webcam_configure', { ...change });
      set({ settings: reply.settings, error: null, _pollError: false });
    } catch (err) {
      set({ error: message(err), _pollError: false });
    }
  },

  startStream: async () => {
    set({ loading: true });
    try {
      await invoke('webcam_start');
      const status = await invoke<WebcamStatus>('webcam_status');
      set({ running: status.running, streamUrl: status.streamUrl, token: status.token, loading: false, error: null, _pollError: false });
    } catch (err) {
      set({ loading: false, error: message(err), _pollError: false });
    }
  },

  stopStream: async () => {
    try {
      await invoke('webcam_stop');
      set({ running: false, streamUrl: '', error: null, _pollError: false });
    } catch (err) {
      set({ error: message(err), _pollError: false });
    }
  },

  switchMode: async (sourceType, resolution, videoDevice) => {
    set({ _switching: true, loading: true });
    try {
      if (get().running) {
        await invoke('webcam_stop');
        set({ running: false, streamUrl: '' });
      }
      const reply = await invoke<{ settings: WebcamSettings }>('webcam_configure', { sourceType, resolution, videoDevice });
      set({ settings: reply.settings, loading: false, error: null, _pollError: false, _switching: false });
    } catch (err) {
      set({ loading: false, error: message(err), _pollError: false, _switching: false });
    }
  },

  setPanelWidth: (width) => {
    set({ panelWidth: width });
    try {
      localStorage.setItem(PANEL_WIDTH_KEY, String(width));
    } catch {
      // The width is kept for this page only.
    }
  },
}));
