// What pairing a phone and reporting a problem need: one get_device_info call, each value
// copyable, and a plain-text summary that never holds the token.
import { useEffect, useRef, useState, type ReactNode } from 'react';
import { invoke } from '../../lib/bridge';
import Modal from '../common/Modal';
import { errorBoxStyle } from '../images/WebsiteCaptureDialog';

export interface DeviceInfo {
  appVersion: string;
  os: string;
  arch: string;
  hostname: string;
  username: string;
  localIp: string;
  zeroTierIps: { ip: string; network: string }[];
  companion: { port: number; streaming: boolean; streamUrl: string; token: string };
  paths: { home: string; mux: string; ffmpeg: string };
}

export const TOKEN_MASK = '••••••••••••••••';
export const COPIED_MS = 1200;
const SUMMARY_KEY = 'summary';

export function maskStreamUrl(url: string): string {
  const at = url.indexOf('token=');
  return at < 0 ? url : url.slice(0, at + 'token='.length) + TOKEN_MASK;
}

// The "Copy all" text: labels padded to 13 columns; the token only ever masked.
export function deviceSummary(info: DeviceInfo): string {
  const line = (label: string, value: string | number) => `${label.padEnd(13)}${value}`;
  return [
    line('App:', `ZephForge ${info.appVersion}`),
    line('OS / arch:', `${info.os} / ${info.arch}`),
    line('Hostname:', info.hostname),
    line('User:', info.username),
    line('Local IP:', info.localIp),
    ...info.zeroTierIps.map((z) => line('ZeroTier:', `${z.ip}  (${z.network})`)),
    '',
    'Companion server',
    line('  Port:', info.companion.port),
    line('  Streaming:', info.companion.streaming ? 'yes' : 'no'),
    line('  Stream:', maskStreamUrl(info.companion.streamUrl)),
    '',
    line('Home:', info.paths.home),
    line('mux:', info.paths.mux || '(not set)'),
    line('ffmpeg:', info.paths.ffmpeg || '(not set)'),
  ].join('\n');
}

interface RowProps {
  label: string;
  value: ReactNode;
  copyKey?: string;
  copyText?: string;
  mono?: boolean;
  wrap?: boolean;
  muted?: boolean;
  extra?: ReactNode;
  copied: string | null;
  onCopy: (key: string, text: string) => void;
}

function Row({ label, value, copyKey, copyText, mono, wrap, muted, extra, copied, onCopy }: RowProps) {
  return (
    <div className="flex items-center gap-2 py-1 text-sm" data-row={label}>
      <span className="w-[9rem] shrink-0 text-zeph-text-secondary">{label}</span>
      <span
        data-value
        className={`min-w-0 flex-1 ${mono ? 'font-mono text-xs' : ''} ${wrap ? 'break-all' : 'truncate'} ${
          muted ? 'text-zeph-text-secondary' : 'text-zeph-text-primary'
        }`}
      >
        {value}
      </span>
      {extra}
      {copyKey && copyText !== undefined && (
        <button className="rounded px-2 py-0.5 text-xs border border-zeph-border" onClick={() => onCopy(copyKey, copyText)}>
          {copied === copyKey ? 'Copied' : 'Copy'}
        </button>
      )}
    </div>
  );
}

function Section({ title, children }: { title: string; children: ReactNode }) {
  return (
    <section className="mb-4">
      <h3 className="mb-1 text-[11px] font-semibold uppercase tracking-wider text-zeph-text-secondary">{title}</h3>
      {children}
    </section>
  );
}

export default function DeviceInfoDialog({ onClose }: { onClose: () => void }) {
  const [info, setInfo] = useState<DeviceInfo | null>(null);
  const [errorText, setErrorText] = useState<string | null>(null);
  const [copied, setCopied] = useState<string | null>(null);
  const [showToken, setShowToken] = useState(false);
  const clearing = useRef<ReturnType<typeof setTimeout>>();

  useEffect(() => {
    invoke<DeviceInfo>('get_device_info').then(setInfo, (err) => setErrorText(String(err)));
    return () => clearTimeout(clearing.current);
  }, []);

  const copy = async (key: string, text: string) => {
    try {
      await invoke('write_clipboard', { text });
    } catch {
      await navigator.clipboard?.writeText(text).catch((err) => console.error('[DeviceInfoDialog] copy failed:', err));
    }
    setCopied(key);
    clearTimeout(clearing.current);
    clearing.current = setTimeout(() => setCopied((now) => (now === key ? null : now)), COPIED_MS);
  };
  const row = { copied, onCopy: (key: string, text: string) => void copy(key, text) };

  return (
    <Modal label="Device Info" onClose={onClose} veil={0.6} blur={2} style={{ width: '92%', maxWidth: '36rem' }}>
      <div className="flex items-center gap-2 px-4 py-3 border-b border-b-zeph-border">
        <div className="flex-1">
          <p className="text-[10px] uppercase tracking-wider text-zeph-text-secondary">View · Device</p>
          <h2 className="text-sm font-semibold">Device Info</h2>
        </div>
        <button
          className="rounded px-2 py-1 text-xs border border-zeph-border"
          onClick={() => info && void copy(SUMMARY_KEY, deviceSummary(info))}
        >
          {copied === SUMMARY_KEY ? 'Copied' : 'Copy all'}
        </button>
        <button className="rounded px-2 py-1 text-xs border border-zeph-border" onClick={onClose}>
          Close
        </button>
      </div>
      <div className="max-h-[70vh] overflow-y-auto px-4 py-3">
        {errorText && (
          <div className="rounded-lg px-3 py-2 text-xs" style={errorBoxStyle} role="alert">
            {errorText}
          </div>
        )}
        {!info && !errorText && <p className="text-sm">Loading…</p>}
        {info && (
          <>
            <Section title="System">
              <Row label="App" value={`ZephForge ${info.appVersion}`} copyKey="app" copyText={`ZephForge ${info.appVersion}`} {...row} />
              <Row label="OS / arch" value={`${info.os} / ${info.arch}`} copyKey="os" copyText={`${info.os} / ${info.arch}`} {...row} />
              <Row label="Hostname" value={info.hostname} copyKey="hostname" copyText={info.hostname} {...row} />
              <Row label="User" value={info.username} copyKey="user" copyText={info.username} {...row} />
              <Row label="Home" value={info.paths.home} copyKey="home" copyText={info.paths.home} mono {...row} />
            </Section>
            <Section title="Network">
              <Row label="Local IP" value={info.localIp} copyKey="localIp" copyText={info.localIp} mono {...row} />
              {info.zeroTierIps.length === 0 && <Row label="ZeroTier" value="(none)" muted {...row} />}
              {info.zeroTierIps.map((z, i) => (
                <Row
                  key={`${z.network}-${z.ip}`}
                  label={`ZeroTier (${z.network})`}
                  value={z.ip}
                  copyKey={`zt-${i}`}
                  copyText={z.ip}
                  mono
                  {...row}
                />
              ))}
            </Section>
            <Section title="Companion server">
              <Row label="Port" value={String(info.companion.port)} copyKey="port" copyText={String(info.companion.port)} mono {...row} />
              <Row label="Streaming" value={info.companion.streaming ? 'yes' : 'no'} muted={!info.companion.streaming} {...row} />
              <Row
                label="Stream URL"
                value={showToken ? info.companion.streamUrl : maskStreamUrl(info.companion.streamUrl)}
                copyKey={showToken ? 'streamUrl' : undefined}
                copyText={info.companion.streamUrl}
                mono
                wrap
                {...row}
              />
              <Row
                label="Token"
                value={showToken ? info.companion.token : TOKEN_MASK}
                copyKey={showToken ? 'token' : undefined}
                copyText={info.companion.token}
                mono
                extra={
                  <button className="rounded px-2 py-0.5 text-xs border border-zeph-border" onClick={() => setShowToken((shown) => !shown)}>
                    {showToken ? 'Hide' : 'Show'}
                  </button>
                }
                {...row}
              />
            </Section>
            <Section title="Paths">
              {(['mux', 'ffmpeg'] as const).map((name) => (
                <Row
                  key={name}
                  label={name}
                  value={info.paths[name] || '(not available)'}
                  copyKey={info.paths[name] ? name : undefined}
                  copyText={info.paths[name]}
                  mono
                  wrap
                  muted={!info.paths[name]}
                  {...row}
                />
              ))}
            </Section>
          </>
        )}
      </div>
    </Modal>
  );
}
