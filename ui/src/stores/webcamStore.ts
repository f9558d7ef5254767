// The front end's picture of the companion server: whether it streams, its port and access
// token, the capture settings and the device lists. The App reads the status once at start.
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
}

interface WebcamStatus {
  running: boolean;
  token: string;
  port: number;
  streamUrl: string;
  settings: WebcamSettings;
}

export const PANEL_WIDTH_KEY = 'webcam-panel-width';
const MIN_PANEL_WIDTH = 320;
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
  _switching: boolean;
  panelWidth: number;
  fetchStatus: () => Promise<void>;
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
        error: null,
      });
    } catch (err) {
      set({ error: String(err) });
      console.error('[webcam] webcam_status failed:', err);
    }
  },
}));
