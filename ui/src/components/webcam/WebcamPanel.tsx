// The webcam panel: what the companion server streams (a camera, the screen or one window),
// its device, size and rate, start and stop, a live preview and the address for another
// device. The preview is the MJPEG stream; while the camera streams, a WebRTC (WHEP) player
// is tried beside it and takes over when a local media server answers.
import { RefreshCw } from 'lucide-react';
import { accentButtonStyle, fieldStyle } from '../../lib/theme';
import { useWebcamStore, type SourceType } from '../../stores/webcamStore';
import { CloseButton } from '../common/PanelParts';
import SidePanel from '../common/SidePanel';
import { fractions, refreshDevices, useWebcamPanel } from './useWebcamPanel';
import { sourceNames, SourceSettings } from './WebcamParts';

export { activeFraction, dragWidth, mjpegAddress } from './useWebcamPanel';
export { windowChoiceText } from './WebcamParts';
export { WHEP_URL } from './useWhep';

export default function WebcamPanel({ onClose }: { onClose: () => void }) {
  const { store, windowWidth, dragging, setDragging, copied, copy, live, connecting, videoRef, switchTo, mjpeg, active, resolutions } =
    useWebcamPanel();
  const { running, streamUrl, settings, loading, error, panelWidth } = store;
  const source = settings.source_type;
  const names = sourceNames[source];

  return (
    <SidePanel onClose={onClose} width={panelWidth} animateWidth={!dragging}>
      <div
        data-webcam-grip
        className={`absolute bottom-0 left-0 top-0 w-[6px] cursor-col-resize ${dragging ? 'bg-zeph-accent' : 'bg-transparent'}`}
        onMouseDown={(e) => {
          e.preventDefault();
          setDragging(true);
        }}
      />
      <div className="flex shrink-0 items-center justify-between border-b border-b-zeph-border px-4 py-3">
        <h2 className="flex items-center gap-2 text-sm font-semibold">
          {names.heading}
          {running && <span data-streaming-dot className="h-2 w-2 rounded-full bg-zeph-accent" />}
        </h2>
        <div className="flex items-center gap-1">
          {fractions.map((f) => (
            <button
              key={f.label}
              type="button"
              data-active={active === f.share ? '' : undefined}
              className={`rounded px-2 py-0.5 text-xs ${
                active === f.share ? 'bg-zeph-accent text-zeph-background' : 'bg-transparent text-zeph-text-secondary'
              }`}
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
          className="flex aspect-video w-full items-center justify-center overflow-hidden rounded-lg border border-zeph-border bg-zeph-surface"
        >
          <video ref={videoRef} autoPlay playsInline muted className="h-full w-full object-contain" hidden={!live} />
          {!live &&
            (running && mjpeg ? (
              <img src={mjpeg} alt="Preview" className="h-full w-full object-contain" />
            ) : (
              <span className="text-sm text-zeph-text-secondary">{connecting ? 'Connecting to webcam...' : names.idle}</span>
            ))}
        </div>

        <div className="flex gap-1">
          {(Object.keys(sourceNames) as SourceType[]).map((kind) => (
            <button
              key={kind}
              type="button"
              data-selected={kind === source ? '' : undefined}
              className={`flex-1 rounded border px-3 py-1.5 text-sm ${
                kind === source ? 'border-zeph-accent text-zeph-accent' : 'border-zeph-border text-zeph-text-primary'
              }`}
              onClick={() => void switchTo(kind)}
            >
              {sourceNames[kind].button}
            </button>
          ))}
        </div>

        {error && <p className="text-xs text-zeph-danger">{error}</p>}

        <div className="flex items-center justify-between text-xs text-zeph-text-secondary">
          <span>{source === 'window' ? 'Window' : 'Devices'}</span>
          <button type="button" title="Refresh devices" aria-label="Refresh devices" onClick={() => void refreshDevices()}>
            <RefreshCw size={14} />
          </button>
        </div>

        <SourceSettings store={store} resolutions={resolutions} />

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
          <label className="flex flex-col gap-1 text-xs text-zeph-text-secondary">
            Stream URL
            <div className="flex gap-2">
              <input readOnly className="min-w-0 flex-1 px-2 py-1.5 font-mono text-xs" style={fieldStyle} value={streamUrl} />
              <button type="button" className="rounded border border-zeph-border px-3 text-xs" onClick={copy}>
                {copied ? 'Copied' : 'Copy'}
              </button>
            </div>
          </label>
        )}
      </div>
    </SidePanel>
  );
}
