// The build panel's pieces: its heading, the platform and project choices, a platform's
// devices and the build's log.
import type { RefObject } from 'react';
import { Smartphone, Tablet } from 'lucide-react';
import { themeTokens } from '../../lib/theme';
import type { BuildProject, MobileDevice, Phase, Platform, Single } from './useBuildPanel';

const PLATFORM_LABEL: Record<Platform, string> = { ios: 'iOS', android: 'Android', both: 'iOS & Android' };

export function heading(phase: Phase, platform: Platform, current: Single): string {
  switch (phase) {
    case 'picking':
      return `Build ${PLATFORM_LABEL[platform]}`;
    case 'starting':
      return 'Starting Build...';
    case 'building':
      return `Building ${platform === 'both' ? current.toUpperCase() : PLATFORM_LABEL[platform]}...`;
    case 'succeeded':
      return platform === 'both' ? 'All Builds Succeeded' : 'Build Succeeded';
    case 'failed':
      return 'Build Failed';
    case 'cancelled':
      return 'Build Cancelled';
  }
}

export function headingColor(phase: Phase): string {
  if (phase === 'succeeded') return themeTokens.colors.success;
  if (phase === 'failed') return themeTokens.colors.danger;
  if (phase === 'cancelled') return themeTokens.colors.warning;
  return themeTokens.colors.textPrimary;
}

function DeviceRows({
  devices,
  chosen,
  onChoose,
  tablet,
}: {
  devices: MobileDevice[];
  chosen: string | null;
  onChoose: (id: string | null) => void;
  tablet?: boolean;
}) {
  const Icon = tablet ? Tablet : Smartphone;
  return (
    <div className="flex flex-col gap-1">
      {devices.map((d) => (
        <button
          key={d.identifier}
          type="button"
          data-device={d.identifier}
          aria-pressed={chosen === d.identifier}
          className={`flex items-center gap-2 rounded border bg-zeph-surface px-3 py-2 text-left text-sm ${
            chosen === d.identifier ? 'border-zeph-accent' : 'border-zeph-border'
          }`}
          onClick={() => onChoose(chosen === d.identifier ? null : d.identifier)}
        >
          <Icon size={14} />
          <span className="flex-1 truncate">{d.name}</span>
          <span className="text-xs text-zeph-text-secondary">{d.model}</span>
          <span title="Connected" className="h-2 w-2 rounded-full bg-zeph-success" />
        </button>
      ))}
    </div>
  );
}

export function DeviceBlock({
  which,
  titled,
  devices,
  loading,
  choice,
  onChoose,
}: {
  which: Single;
  titled: boolean;
  devices: MobileDevice[];
  loading: boolean;
  choice: string | null;
  onChoose: (id: string | null) => void;
}) {
  const ios = which === 'ios';
  return (
    <div className="flex flex-col gap-2" data-devices={which}>
      {titled && <h3 className="text-xs font-semibold uppercase">{ios ? 'iOS' : 'Android'}</h3>}
      {loading ? (
        <p className="text-sm">{ios ? 'Detecting iOS devices...' : 'Detecting Android devices...'}</p>
      ) : devices.length === 0 ? (
        <p className="text-sm text-zeph-text-secondary">{ios ? 'No iOS devices connected.' : 'No Android devices connected.'}</p>
      ) : (
        <DeviceRows devices={devices} chosen={choice} onChoose={onChoose} tablet={!ios} />
      )}
    </div>
  );
}

export function PlatformChoice({ platform, onChoose }: { platform: Platform; onChoose: (p: Platform) => void }) {
  return (
    <div className="flex gap-1" role="group" aria-label="Platform">
      {(['ios', 'android', 'both'] as const).map((p) => (
        <button
          key={p}
          type="button"
          aria-pressed={platform === p}
          className={`flex-1 rounded border px-3 py-1.5 text-sm ${platform === p ? 'border-zeph-accent' : 'border-zeph-border'}`}
          onClick={() => onChoose(p)}
        >
          {p === 'ios' ? 'iOS' : p === 'android' ? 'Android' : 'Both'}
        </button>
      ))}
    </div>
  );
}

export function ProjectChoice({
  projects,
  chosen,
  onChoose,
}: {
  projects: BuildProject[];
  chosen: string | null;
  onChoose: (path: string | null) => void;
}) {
  return (
    <div className="flex flex-col gap-1">
      <h3 className="text-xs font-semibold uppercase">Project</h3>
      {projects.map((p) => (
        <button
          key={p.path}
          type="button"
          data-project={p.path}
          aria-pressed={chosen === p.path}
          className={`flex items-center gap-2 rounded border px-3 py-2 text-left text-sm ${
            chosen === p.path ? 'border-zeph-accent' : 'border-zeph-border'
          }`}
          onClick={() => onChoose(chosen === p.path ? null : p.path)}
        >
          <span className="flex-1 truncate">{p.name}</span>
          <span className="truncate text-xs text-zeph-text-secondary">{p.relative_path}</span>
          <span className="text-xs">{p.kind.toUpperCase()}</span>
        </button>
      ))}
    </div>
  );
}

export function BuildLog({ lines, running, logEnd }: { lines: string[]; running: boolean; logEnd: RefObject<HTMLDivElement> }) {
  return (
    <div className="min-h-0 flex-1 overflow-y-auto px-4 py-3 font-mono text-xs" data-build-log>
      {lines.length === 0 && running && <p className="text-zeph-text-secondary">Waiting for build output...</p>}
      {lines.map((line, i) => (
        <div key={i} data-line className="whitespace-pre-wrap break-all">
          {line || ' '}
        </div>
      ))}
      <div ref={logEnd} />
    </div>
  );
}
