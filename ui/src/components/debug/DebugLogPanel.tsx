// The debug log: what the back end logged this run, with level filters, copy and clear.
import { memo, useDeferredValue, useEffect, useRef, useState } from 'react';
import { invoke } from '../../lib/bridge';
import { methodColors, themeTokens } from '../../lib/theme';
import { logLine, logShows, logTime, type DebugLogEntry } from '../../stores/debugLogStore';
import SidePanel from '../common/SidePanel';

export const levels: { level: string; badge: string; colour: string }[] = [
  { level: 'error', badge: 'ERR', colour: '#ff4d4d' },
  { level: 'warn', badge: 'WRN', colour: '#fbbf24' },
  { level: 'info', badge: 'INF', colour: '#26FE14' },
  { level: 'debug', badge: 'DBG', colour: 'rgba(255,255,255,0.4)' },
  { level: 'verbose', badge: 'VRB', colour: 'rgba(255,255,255,0.25)' },
];
const info = levels[2]!;
const FOLLOW_DISTANCE = 40;
const COPIED_MS = 1500;

// The level colour at a faint opacity; the translucent ones are tinted through a mix.
function tint(colour: string): string {
  return colour.startsWith('#') ? `${colour}22` : `color-mix(in srgb, ${colour} 13%, transparent)`;
}

export interface DebugLogPanelProps {
  logs: DebugLogEntry[];
  onClose: () => void;
  onClear: () => void;
}

export default function DebugLogPanel({ logs, onClose, onClear }: DebugLogPanelProps) {
  const [active, setActive] = useState<Set<string>>(() => new Set(levels.map((l) => l.level)));
  const [copied, setCopied] = useState(false);
  const follow = useRef(true);
  const list = useRef<HTMLDivElement>(null);
  // The rows follow the log when the page has time: a burst of lines draws the list a few
  // times, not once for every line, and the window keeps answering meanwhile.
  const drawn = useDeferredValue(logs);
  const shown = drawn.filter((entry) => logShows(entry, active));

  useEffect(() => {
    const el = list.current;
    if (el && follow.current) el.scrollTo({ top: el.scrollHeight, behavior: 'smooth' });
  }, [drawn]);

  useEffect(() => {
    if (!copied) return;
    const timer = setTimeout(() => setCopied(false), COPIED_MS);
    return () => clearTimeout(timer);
  }, [copied]);

  const copy = () => {
    invoke('write_clipboard', { text: logs.map(logLine).join('\n') }).then(
      () => setCopied(true),
      (err) => console.error('[DebugLogPanel] write_clipboard failed:', err),
    );
  };
  const toggle = (level: string) =>
    setActive((s) => {
      const next = new Set(s);
      if (!next.delete(level)) next.add(level);
      return next;
    });

  const headerButton = 'rounded px-2 py-0.5 text-xs hover:bg-[var(--zeph-surface)]';
  return (
    <SidePanel onClose={onClose} width={520}>
      <div className="flex items-center gap-2 border-b border-b-zeph-border px-4 py-3">
        <span className="font-mono text-[13px] font-bold">DEBUG LOG</span>
        <span data-testid="debug-log-count" className="text-xs text-zeph-text-secondary">
          ({logs.length})
        </span>
        <div className="ml-auto flex items-center gap-1">
          <button className={copied ? `${headerButton} text-zeph-accent` : headerButton} onClick={copy}>
            {copied ? 'Copied' : 'Copy'}
          </button>
          <button className={headerButton} onClick={onClear}>
            Clear
          </button>
          <button className={headerButton} aria-label="Close" onClick={onClose}>
            ×
          </button>
        </div>
      </div>
      <div className="flex gap-1 border-b border-b-zeph-border px-4 py-2">
        {levels.map(({ level, badge, colour }) => {
          const on = active.has(level);
          return (
            <button
              key={level}
              data-level={level}
              aria-pressed={on}
              className="rounded px-2 py-0.5 font-mono text-[10px] font-bold"
              style={{ color: on ? colour : 'rgba(255,255,255,0.2)', background: on ? tint(colour) : 'transparent' }}
              onClick={() => toggle(level)}
            >
              {badge}
            </button>
          );
        })}
      </div>
      <div
        ref={list}
        data-testid="debug-log-list"
        className="min-h-0 flex-1 overflow-y-auto px-4 py-2 font-['SF_Mono','Fira_Code','Cascadia_Code',monospace] text-[12px] leading-[1.6]"
        onScroll={(e) => {
          const el = e.currentTarget;
          follow.current = el.scrollHeight - el.scrollTop - el.clientHeight < FOLLOW_DISTANCE;
        }}
      >
        {shown.length === 0 ? (
          <div className="flex h-full items-center justify-center text-zeph-text-secondary">Waiting for requests...</div>
        ) : (
          shown.map((entry) => <Row key={entry.id} entry={entry} />)
        )}
      </div>
    </SidePanel>
  );
}

// An entry never changes: a new line draws its own row, not the 500 before it.
const Row = memo(function Row({ entry }: { entry: DebugLogEntry }) {
  const time = logTime(entry.timestamp);
  if (entry.type === 'log') {
    const known = levels.find((l) => l.level === (entry.level ?? 'info'));
    const colour = (known ?? info).colour;
    return (
      <div data-log-row className="flex gap-2 text-[11px]">
        <span className="text-zeph-text-secondary">{time}</span>
        <span className="rounded px-1 text-[9px] font-bold" style={{ color: colour, background: tint(colour) }}>
          {known?.badge ?? ''}
        </span>
        {entry.source && <span className="text-[10px] text-zeph-text-secondary">[{entry.source}]</span>}
        <span className="min-w-0 break-words" style={{ color: entry.level === 'error' ? colour : themeTokens.colors.textPrimary }}>
          {entry.message}
        </span>
      </div>
    );
  }
  if (entry.type === 'system') {
    return (
      <div data-log-row className="flex gap-2 text-[11px] text-zeph-text-secondary">
        <span>{time}</span>
        <span>[SYSTEM]</span>
        <span className="min-w-0 break-words">{entry.message}</span>
      </div>
    );
  }
  const ok = typeof entry.status === 'number' && entry.status >= 200 && entry.status <= 299;
  return (
    <div data-log-row className="flex items-center gap-2">
      <span className="w-[62px] shrink-0 text-zeph-text-secondary">{time}</span>
      <span className="w-[100px] shrink-0 truncate text-zeph-text-secondary">{entry.source_ip}</span>
      <span
        className="w-[52px] shrink-0 rounded text-center text-[10px] font-bold text-zeph-background"
        style={{ background: methodColors[entry.method ?? ''] ?? themeTokens.colors.textSecondary }}
      >
        {entry.method}
      </span>
      <span className="min-w-0 flex-1 truncate text-zeph-text-primary">{entry.path}</span>
      <span className="opacity-60" title={entry.auth_ok === true ? 'Authenticated' : 'No auth'}>
        {entry.auth_ok === true ? '🔒' : '🔓'}
      </span>
      <span data-status className={`w-[28px] shrink-0 text-right text-[11px] font-bold ${ok ? 'text-zeph-accent' : 'text-zeph-danger'}`}>
        {entry.status}
      </span>
    </div>
  );
});
