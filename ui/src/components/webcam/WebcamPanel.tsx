// The webcam panel: what the companion server streams (a camera, the screen or one window),
// its device, size and rate, start and stop, a live preview and the address for another
// device. The preview is the MJPEG stream; while the camera streams, a WebRTC (WHEP) player
// is tried beside it and takes over when a local media server answers.
import { useEffect, useRef, useState } from 'react';
import { ChevronDown, RefreshCw } from 'lucide-react';
import { invoke } from '../../lib/bridge';
import { accentButtonStyle, fieldStyle, themeTokens } from '../../lib/theme';
import { MIN_PANEL_WIDTH, useWebcamStore, type SourceType } from '../../stores/webcamStore';
import { CloseButton } from '../common/PanelParts';
import SidePanel from '../common/SidePanel';

export const WHEP_URL = 'http://localhost:8889/cam/whep';
const STATUS_POLL_MS = 3000;
const RETRY_AFTER_FAILURE_MS = 3000;
const RETRY_AFTER_DROP_MS = 2000;
const ICE_GATHER_MS = 3000;
const COPIED_MS = 2000;
const MAX_WIDTH_SHARE = 0.9;

const fractions = [
  { label: '¼', share: 0.25 },
  { label: '½', share: 0.5 },
  { label: '¾', share: 0.75 },
];

const sourceNames: Record<SourceType, { button: string; heading: string; idle: string; start: string }> = {
  camera: { button: 'Camera', heading: 'Webcam', idle: 'Webcam not active', start: 'Start Streaming' },
  screen: { button: 'Screen', heading: 'Screen Share', idle: 'Screen share not active', start: 'Start Screen Share' },
  window: { button: 'Window', heading: 'Window Share', idle: 'Window share not active', start: 'Start Window Share' },
};

// `viewer` names the stream, so that the back end can end it when the preview goes away (the
// webview keeps an image's multipart stream open after the image is gone).
export function mjpegAddress(running: boolean, token: string, port: number, viewer?: string): string {
  if (!running || !token || !port) return '';
  return `http://localhost:${port}/stream?token=${token}` + (viewer ? `&viewer=${encodeURIComponent(viewer)}` : '');
}

// A window choice: the owner and the title, once when they are the same.
export function windowChoiceText(w: { ownerName: string; title: string }): string {
  if (!w.title || w.title === w.ownerName) return w.ownerName || w.title;
  if (!w.ownerName) return w.title;
  return `${w.ownerName} — ${w.title}`;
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

// One WHEP playback: offer, wait for ICE (at most 3 s), post, take the answer.
async function connectWhep(pc: RTCPeerConnection): Promise<string | null> {
  pc.addTransceiver('video', { direction: 'recvonly' });
  pc.addTransceiver('audio', { direction: 'recvonly' });
  await pc.setLocalDescription(await pc.createOffer());
  await new Promise<void>((resolve) => {
    if (pc.iceGatheringState === 'complete') return resolve();
    const timer = setTimeout(resolve, ICE_GATHER_MS);
    pc.addEventListener('icegatheringstatechange', () => {
      if (pc.iceGatheringState === 'complete') {
        clearTimeout(timer);
        resolve();
      }
    });
  });
  const reply = await fetch(WHEP_URL, {
    method: 'POST',
    headers: { 'Content-Type': 'application/sdp' },
    body: pc.localDescription?.sdp ?? '',
  });
  if (!reply.ok) throw new Error(`WHEP answered ${reply.status}`);
  const location = reply.headers.get('Location');
  await pc.setRemoteDescription({ type: 'answer', sdp: await reply.text() });
  return location;
}

function useWhep(active: boolean) {
  const [live, setLive] = useState(false);
  const [connecting, setConnecting] = useState(false);
  const videoRef = useRef<HTMLVideoElement>(null);
  const peer = useRef<RTCPeerConnection | null>(null);
  const resource = useRef<string | null>(null);
  const retry = useRef<ReturnType<typeof setTimeout> | null>(null);
  const [attempt, setAttempt] = useState(0);

  useEffect(() => {
    const cancelRetry = () => {
      if (retry.current) clearTimeout(retry.current);
      retry.current = null;
    };
    const teardown = () => {
      cancelRetry();
      const location = resource.current;
      resource.current = null;
      if (location)
        fetch(new URL(location, WHEP_URL).toString(), { method: 'DELETE' }).catch((err) =>
          console.error('[webcam] WHEP DELETE failed:', err),
        );
      peer.current?.close();
      peer.current = null;
    };
    // Stopped: the flags read false through `active` below.
    if (!active) return teardown;
    let gone = false;
    const again = (ms: number) => {
      cancelRetry();
      retry.current = setTimeout(() => !gone && setAttempt((n) => n + 1), ms);
    };
    peer.current?.close();
    void Promise.resolve().then(async () => {
      if (gone) return;
      setLive(false);
      setConnecting(true);
      try {
        if (typeof RTCPeerConnection === 'undefined') throw new Error('no WebRTC in this webview');
        const pc = new RTCPeerConnection();
        peer.current = pc;
        pc.ontrack = (e) => {
          const [stream] = e.streams;
          if (!stream || gone) return;
          if (videoRef.current) videoRef.current.srcObject = stream;
          setLive(true);
          setConnecting(false);
        };
        const dropped = () => {
          if (gone) return;
          setLive(false);
          again(RETRY_AFTER_DROP_MS);
        };
        pc.oniceconnectionstatechange = () => {
          if (pc.iceConnectionState === 'failed' || pc.iceConnectionState === 'disconnected') dropped();
        };
        pc.onconnectionstatechange = () => {
          if (pc.connectionState === 'failed') dropped();
        };
        resource.current = await connectWhep(pc);
      } catch {
        if (gone) return;
        setConnecting(false);
        setLive(false);
        const { running, settings } = useWebcamStore.getState();
        if (running && settings.source_type === 'camera') again(RETRY_AFTER_FAILURE_MS);
      }
    });
    return () => {
      gone = true;
      teardown();
    };
  }, [active, attempt]);

  return { live: active && live, connecting: active && connecting, videoRef };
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

function Select({
  label,
  value,
  options,
  onChange,
}: {
  label: string;
  value: string;
  options: { value: string; text: string }[];
  onChange: (value: string) => void;
}) {
  return (
    <label className="flex min-w-0 flex-col gap-1 text-xs" style={{ color: themeTokens.colors.textSecondary }}>
      {label}
      {/* Drawn by the page, not the toolkit, so that it takes the theme's colours. */}
      <span className="relative">
        <select
          className="w-full appearance-none rounded py-1.5 pl-2 pr-7 text-sm"
          style={fieldStyle}
          value={value}
          onChange={(e) => onChange(e.target.value)}
        >
          {options.map((o) => (
            <option key={o.value} value={o.value}>
              {o.text}
            </option>
          ))}
        </select>
        <ChevronDown size={14} className="pointer-events-none absolute right-2 top-1/2 -translate-y-1/2" />
      </span>
    </label>
  );
}

// The device lists; with the window source also the windows, which the device list never holds.
async function refreshDevices() {
  const { fetchDevices, fetchWindows } = useWebcamStore.getState();
  await fetchDevices();
  if (useWebcamStore.getState().settings.source_type === 'window') await fetchWindows();
}

export default function WebcamPanel({ onClose }: { onClose: () => void }) {
  const store = useWebcamStore();
  const { running, token, serverPort, streamUrl, settings, loading, error, panelWidth } = store;
  const source = settings.source_type;
  const names = sourceNames[source];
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

  return (
    <SidePanel onClose={onClose} width={panelWidth} animateWidth={!dragging}>
      <div
        data-webcam-grip
        className="absolute bottom-0 left-0 top-0 w-[6px] cursor-col-resize"
        style={{ background: dragging ? themeTokens.colors.accent : 'transparent' }}
        onMouseDown={(e) => {
          e.preventDefault();
          setDragging(true);
        }}
      />
      <div
        className="flex shrink-0 items-center justify-between px-4 py-3"
        style={{ borderBottom: `1px solid ${themeTokens.colors.border}` }}
      >
        <h2 className="flex items-center gap-2 text-sm font-semibold">
          {names.heading}
          {running && (
            <span data-streaming-dot className="h-2 w-2 rounded-full" style={{ background: themeTokens.colors.accent }} />
          )}
        </h2>
        <div className="flex items-center gap-1">
          {fractions.map((f) => (
            <button
              key={f.label}
              type="button"
              data-active={active === f.share ? '' : undefined}
              className="rounded px-2 py-0.5 text-xs"
              style={{
                color: active === f.share ? themeTokens.colors.background : themeTokens.colors.textSecondary,
                background: active === f.share ? themeTokens.colors.accent : 'transparent',
              }}
              onClick={() => useWebcamStore.getState().setPanelWidth(f.share * windowWidth)}
            >
              {f.label}
            </button>
          ))}
          <CloseButton onClose={onClose} />
        </div>
      </div>

      <div className="flex min-h-0 flex-1 flex-col gap-3 overflow-y-auto p-4">
        <div
          data-webcam-preview
          className="flex aspect-video w-full items-center justify-center overflow-hidden rounded-lg"
          style={{ background: themeTokens.colors.surface, border: `1px solid ${themeTokens.colors.border}` }}
        >
          <video ref={videoRef} autoPlay playsInline muted className="h-full w-full object-contain" hidden={!live} />
          {!live &&
            (running && mjpeg ? (
              <img src={mjpeg} alt="Preview" className="h-full w-full object-contain" />
            ) : (
              <span className="text-sm" style={{ color: themeTokens.colors.textSecondary }}>
                {connecting ? 'Connecting to webcam...' : names.idle}
              </span>
            ))}
        </div>

        <div className="flex gap-1">
          {(Object.keys(sourceNames) as SourceType[]).map((kind) => (
            <button
              key={kind}
              type="button"
              data-selected={kind === source ? '' : undefined}
              className="flex-1 rounded px-3 py-1.5 text-sm"
              style={{
                border: `1px solid ${kind === source ? themeTokens.colors.accent : themeTokens.colors.border}`,
                color: kind === source ? themeTokens.colors.accent : themeTokens.colors.textPrimary,
              }}
              onClick={() => void switchTo(kind)}
            >
              {sourceNames[kind].button}
            </button>
          ))}
        </div>

        {error && (
          <p className="text-xs" style={{ color: themeTokens.colors.danger }}>
            {error}
          </p>
        )}

        <div className="flex items-center justify-between text-xs" style={{ color: themeTokens.colors.textSecondary }}>
          <span>{source === 'window' ? 'Window' : 'Devices'}</span>
          <button type="button" title="Refresh devices" aria-label="Refresh devices" onClick={() => void refreshDevices()}>
            <RefreshCw size={14} />
          </button>
        </div>

        {source === 'window' && (
          <Select
            label="Select Window"
            value={settings.video_device}
            options={
              store.windows.length
                ? store.windows.map((w) => ({ value: String(w.id), text: windowChoiceText(w) }))
                : [{ value: settings.video_device, text: 'No windows found' }]
            }
            onChange={(videoDevice) => void store.configure({ videoDevice })}
          />
        )}
        {source === 'screen' && (
          <Select
            label="Screen"
            value={settings.video_device}
            options={
              store.screenDevices.length
                ? store.screenDevices.map((d) => ({ value: d.index, text: d.name }))
                : [{ value: settings.video_device, text: `Screen ${settings.video_device}` }]
            }
            onChange={(videoDevice) => void store.configure({ videoDevice })}
          />
        )}
        {source === 'camera' && (
          <div className="grid grid-cols-2 gap-2">
            <Select
              label="Video Device"
              value={settings.video_device}
              options={
                store.videoDevices.length
                  ? store.videoDevices.map((d) => ({ value: d.index, text: d.name }))
                  : [{ value: settings.video_device, text: `Device ${settings.video_device}` }]
              }
              onChange={(videoDevice) => void store.configure({ videoDevice })}
            />
            <Select
              label="Audio Device"
              value={settings.audio_device}
              options={
                store.audioDevices.length
                  ? store.audioDevices.map((d) => ({ value: d.index, text: d.name }))
                  : [{ value: settings.audio_device, text: `Device ${settings.audio_device}` }]
              }
              onChange={(audioDevice) => void store.configure({ audioDevice })}
            />
          </div>
        )}
        {source !== 'window' && (
          <div className="grid grid-cols-2 gap-2">
            <Select
              label="Resolution"
              value={settings.resolution}
              options={resolutions}
              onChange={(resolution) => void store.configure({ resolution })}
            />
            <Select
              label="Framerate"
              value={String(settings.framerate)}
              options={[15, 24, 30, 60].map((f) => ({ value: String(f), text: `${f} fps` }))}
              onChange={(framerate) => void store.configure({ framerate: Number(framerate) })}
            />
          </div>
        )}

        <button
          type="button"
          data-webcam-main
          className="px-4 py-2 text-sm font-semibold"
          style={accentButtonStyle}
          disabled={loading}
          onClick={() => void (running ? store.stopStream() : store.startStream())}
        >
          {loading ? '...' : running ? 'Stop Streaming' : names.start}
        </button>

        {running && streamUrl && (
          <label className="flex flex-col gap-1 text-xs" style={{ color: themeTokens.colors.textSecondary }}>
            Stream URL
            <div className="flex gap-2">
              <input readOnly className="min-w-0 flex-1 px-2 py-1.5 font-mono text-xs" style={fieldStyle} value={streamUrl} />
              <button type="button" className="rounded px-3 text-xs" style={{ border: `1px solid ${themeTokens.colors.border}` }} onClick={copy}>
                {copied ? 'Copied' : 'Copy'}
              </button>
            </div>
          </label>
        )}
      </div>
    </SidePanel>
  );
}
