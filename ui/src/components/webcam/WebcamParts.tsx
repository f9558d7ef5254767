// The webcam panel's pieces: the names of each source, the themed select, and the device,
// size and rate choices of the current source.
import { ChevronDown } from 'lucide-react';
import { fieldStyle } from '../../lib/theme';
import { useWebcamStore, type SourceType } from '../../stores/webcamStore';

export const sourceNames: Record<SourceType, { button: string; heading: string; idle: string; start: string }> = {
  camera: { button: 'Camera', heading: 'Webcam', idle: 'Webcam not active', start: 'Start Streaming' },
  screen: { button: 'Screen', heading: 'Screen Share', idle: 'Screen share not active', start: 'Start Screen Share' },
  window: { button: 'Window', heading: 'Window Share', idle: 'Window share not active', start: 'Start Window Share' },
};

// A window choice: the owner and the title, once when they are the same.
export function windowChoiceText(w: { ownerName: string; title: string }): string {
  if (!w.title || w.title === w.ownerName) return w.ownerName || w.title;
  if (!w.ownerName) return w.title;
  return `${w.ownerName} — ${w.title}`;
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
    <label className="flex min-w-0 flex-col gap-1 text-xs text-zeph-text-secondary">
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

export function SourceSettings({
  store,
  resolutions,
}: {
  store: ReturnType<typeof useWebcamStore>;
  resolutions: { value: string; text: string }[];
}) {
  const { settings } = store;
  const source = settings.source_type;
  return (
    <>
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
    </>
  );
}
