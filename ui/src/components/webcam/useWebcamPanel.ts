// The webcam panel's state: the status poll, the panel's width and its drag, the source
// switch, the preview's address and the WebRTC player beside it.
import { useEffect, useState } from 'react';
import { invoke } from '../../lib/bridge';
import { MIN_PANEL_WIDTH, useWebcamStore, type SourceType } from '../../stores/webcamStore';
import { useWhep } from './useWhep';

const STATUS_POLL_MS = 3000;
const COPIED_MS = 2000;
const MAX_WIDTH_SHARE = 0.9;

export const fractions = [
  { label: '¼', share: 0.25 },
  { label: '½', share: 0.5 },
  { label: '¾', share: 0.75 },
];

// `viewer` names the stream, so that the back end can end it when the preview goes away (the
// webview keeps an image's multipart stream open after the image is gone).
export function mjpegAddress(running: boolean, token: string, port: number, viewer?: string): string {
  if (!running || !token || !port) return '';
  return `http://localhost:${port}/stream?token=${token}` + (viewer ? `&viewer=${encodeURIComponent(viewer)}` : '');
}

function newViewerName(): string {
  const random = globalThis.crypto?.randomUUID?.();
  return `panel-${random ?? `${Date.now()}-${Math.random().toString(36).slice(2)}`}`;
}

// The preview's stream address under a name of its own for each time it is shown; when it goes
// (panel closed, streaming stopped, another address), the back end is told to end that stream.
function usePreviewAddress(running: boolean, token: string, port: number): string {
  const [viewer, setViewer] = useState(newViewerName);
  const address = mjpegAddress(running, token, port, viewer);
  useEffect(() => {
    if (!address) return;
    return () => {
      void invoke('webcam_end_viewer', { viewer }).catch((err) => console.error('[webcam] webcam_end_viewer failed:', err));
      setViewer(newViewerName());
    };
  }, [address, viewer]);
  return address;
}

// The fraction button whose share of the window is within 2 px of the width, if any.
export function activeFraction(width: number, windowWidth: number): number | undefined {
  return fractions.find((f) => Math.abs(f.share * windowWidth - width) <= 2)?.share;
}

export function dragWidth(pointerX: number, windowWidth: number): number {
  return Math.min(Math.max(windowWidth - pointerX, MIN_PANEL_WIDTH), MAX_WIDTH_SHARE * windowWidth);
}

function useWindowWidth(): number {
  const [width, setWidth] = useState(() => window.innerWidth);
  useEffect(() => {
    const onResize = () => setWidth(window.innerWidth);
    window.addEventListener('resize', onResize);
    return () => window.removeEventListener('resize', onResize);
  }, []);
  return width;
}

// The device lists; with the window source also the windows, which the device list never holds.
export async function refreshDevices() {
  const { fetchDevices, fetchWindows } = useWebcamStore.getState();
  await fetchDevices();
  if (useWebcamStore.getState().settings.source_type === 'window') await fetchWindows();
}

export function useWebcamPanel() {
  const store = useWebcamStore();
  const { running, token, serverPort, streamUrl, settings, panelWidth } = store;
  const source = settings.source_type;
  const windowWidth = useWindowWidth();
  const [dragging, setDragging] = useState(false);
  const [copied, setCopied] = useState(false);
  const { live, connecting, videoRef } = useWhep(source === 'camera' && running);

  useEffect(() => {
    const { fetchStatus } = useWebcamStore.getState();
    void fetchStatus();
    void refreshDevices();
    const timer = setInterval(() => void useWebcamStore.getState().fetchStatus(), STATUS_POLL_MS);
    return () => clearInterval(timer);
  }, []);

  useEffect(() => {
    const { panelWidth: width, setPanelWidth } = useWebcamStore.getState();
    if (width > MAX_WIDTH_SHARE * windowWidth) setPanelWidth(MAX_WIDTH_SHARE * windowWidth);
  }, [windowWidth]);

  useEffect(() => {
    if (!dragging) return;
    const onMove = (e: MouseEvent) => useWebcamStore.getState().setPanelWidth(dragWidth(e.clientX, window.innerWidth));
    const onUp = () => setDragging(false);
    window.addEventListener('mousemove', onMove);
    window.addEventListener('mouseup', onUp);
    return () => {
      window.removeEventListener('mousemove', onMove);
      window.removeEventListener('mouseup', onUp);
    };
  }, [dragging]);

  const switchTo = async (next: SourceType) => {
    if (next === source) return;
    const state = useWebcamStore.getState();
    if (next === 'window') {
      await state.fetchWindows();
      const first = useWebcamStore.getState().windows[0];
      await state.switchMode('window', 'native', first ? String(first.id) : '0');
    } else if (next === 'screen') {
      await state.switchMode('screen', 'native', state.screenDevices[0]?.index ?? '0');
    } else {
      await state.switchMode('camera', '1280x720', state.videoDevices[0]?.index ?? '0');
    }
  };

  const copy = () => {
    void navigator.clipboard?.writeText(streamUrl).then(() => {
      setCopied(true);
      setTimeout(() => setCopied(false), COPIED_MS);
    });
  };

  const mjpeg = usePreviewAddress(running, token, serverPort);
  const active = activeFraction(panelWidth, windowWidth);
  const resolutions =
    source === 'camera'
      ? ['640x480', '1280x720', '1920x1080'].map((r) => ({ value: r, text: r }))
      : [{ value: 'native', text: 'Native' }, ...['1280x720', '1920x1080', '2560x1440'].map((r) => ({ value: r, text: r }))];

  return { store, windowWidth, dragging, setDragging, copied, copy, live, connecting, videoRef, switchTo, mjpeg, active, resolutions };
}
