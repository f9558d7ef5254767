// Builds the mobile project in the active terminal's folder for iOS, Android or both in turn,
// on a chosen device or compile-only, and follows the companion server's build output live.
import { accentButtonStyle } from '../../lib/theme';
import { CloseButton } from '../common/PanelParts';
import SidePanel from '../common/SidePanel';
import { BuildLog, DeviceBlock, heading, headingColor, PlatformChoice, ProjectChoice } from './BuildParts';
import { useBuildPanel } from './useBuildPanel';

export interface BuildPanelProps {
  sessionName: string;
  onClose: () => void;
}

export default function BuildPanel({ sessionName, onClose }: BuildPanelProps) {
  const b = useBuildPanel(sessionName);
  const { platform, phase, lines, running, folder } = b;

  return (
    <SidePanel onClose={onClose}>
      <div className="flex h-full flex-col" data-testid="build-panel">
        <div className="flex shrink-0 items-center justify-between px-4 py-3 border-b border-b-zeph-border">
          <h2 className="flex items-center gap-2 text-sm font-semibold" data-heading style={{ color: headingColor(phase) }}>
            {heading(phase, platform, b.current)}
            {running && <span className="h-2 w-2 animate-pulse rounded-full bg-zeph-accent" />}
          </h2>
          <div className="flex items-center gap-2 text-xs">
            {lines.length > 0 && (
              <button type="button" onClick={b.copy}>
                {b.copied ? 'Copied' : 'Copy'}
              </button>
            )}
            {running && (
              <button type="button" onClick={b.cancel} className="text-zeph-danger">
                Cancel
              </button>
            )}
            <CloseButton onClose={onClose} />
          </div>
        </div>
        {phase === 'picking' ? (
          <div className="flex min-h-0 flex-1 flex-col gap-4 overflow-y-auto px-4 py-3">
            <PlatformChoice platform={platform} onChoose={b.choosePlatform} />
            {b.scanning && <p className="text-sm">Scanning for projects...</p>}
            {b.projects.length > 1 && <ProjectChoice projects={b.projects} chosen={b.projectChoice} onChoose={b.setProjectChoice} />}
            {(platform === 'ios' || platform === 'both') && (
              <DeviceBlock
                which="ios"
                titled={platform === 'both'}
                devices={b.iosDevices}
                loading={b.iosLoading}
                choice={b.iosChoice}
                onChoose={b.setIosChoice}
              />
            )}
            {(platform === 'android' || platform === 'both') && (
              <DeviceBlock
                which="android"
                titled={platform === 'both'}
                devices={b.androidDevices}
                loading={b.androidLoading}
                choice={b.androidChoice}
                onChoose={b.setAndroidChoice}
              />
            )}
            <button
              type="button"
              data-build-button
              disabled={b.disabled}
              className="rounded px-4 py-2 text-sm font-semibold disabled:opacity-50"
              style={accentButtonStyle}
              onClick={b.build}
            >
              {b.buttonText}
            </button>
          </div>
        ) : (
          <BuildLog lines={lines} running={running} logEnd={b.logEnd} />
        )}
        {b.error && (
          <div data-error className="shrink-0 px-4 py-2 text-sm bg-zeph-danger">
            {b.error}
          </div>
        )}
        <div className="shrink-0 truncate px-4 py-2 font-mono text-xs text-zeph-text-secondary">
          {b.detecting ? 'Detecting project...' : folder || 'No active terminal'}
        </div>
      </div>
    </SidePanel>
  );
}
