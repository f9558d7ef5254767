// The address for the preview window: the first one found in terminal output, then the last
// local link clicked in a terminal.
import { createStore } from '../lib/store';

export interface DetectedUrl {
  url: string;
  sessionId: string;
  detectedAt: number;
}

export interface PreviewState {
  url: string;
  detectedUrls: DetectedUrl[];
  setUrl: (url: string) => void;
  addDetectedUrl: (url: string, sessionId: string) => void;
}

export const usePreviewStore = createStore<PreviewState>((set) => ({
  url: '',
  detectedUrls: [],
  setUrl: (url) => set({ url }),
  addDetectedUrl: (url, sessionId) =>
    set((s) => {
      if (s.detectedUrls.some((d) => d.url === url)) return s;
      return {
        detectedUrls: [...s.detectedUrls, { url, sessionId, detectedAt: Date.now() }],
        url: s.url === '' ? url : s.url,
      };
    }),
}));
