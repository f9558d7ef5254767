// The window's menu, drawn in the page: every item's id goes to the back end as "menu-action",
// where the native menu's handler acts on it; the multiplexer switch stays here.
import { Fragment, useEffect, useRef, useState } from 'react';
import { emit } from '../lib/bridge';
import { themeTokens } from '../lib/theme';
import { useMuxPreferenceStore } from '../stores/muxPreferenceStore';
import { useSessionStore } from '../stores/sessionStore';

type Item = { kind: 'item'; label: string; id: string; hint?: string };
type Entry = Item | { kind: 'separator' } | { kind: 'submenu'; label: string; items: Item[] };

const item = (label: string, id: string, hint?: string): Item => ({ kind: 'item', label, id, hint });
const separator: Entry = { kind: 'separator' };
const submenu = (label: string, items: [string, string][]): Entry => ({
  kind: 'submenu',
  label,
  items: items.map(([id, text]) => item(text, id)),
});

const MUX_PLACEHOLDER = 'MUX_DAEMON_PLACEHOLDER';
const TTS_PLACEHOLDER = 'TTS_PLACEHOLDER';

export const menus: { label: string; entries: Entry[] }[] = [
  {
    label: 'ZephForge',
    entries: [item(MUX_PLACEHOLDER, 'toggle-mux-daemon'), separator, item('Quit ZephForge', 'app-quit')],
  },
  {
    label: 'View',
    entries: [
      item('Toggle Fullscreen', 'toggle-fullscreen'),
      separator,
      submenu('Font Family', [
        ['font-family-default', 'Theme Default'],
        ['font-family-fira-code', 'Fira Code'],
        ['font-family-jetbrains-mono', 'JetBrains Mono'],
        ['font-family-press-start-2p', 'Press Start 2P'],
      ]),
      submenu('Font Size', [
        ['font-size-xsmall', 'XSmall'],
        ['font-size-small', 'Small'],
        ['font-size-medium', 'Medium'],
        ['font-size-large', 'Large'],
      ]),
      submenu('Line Height', [
        ['line-height-normal', 'Normal (1.2)'],
        ['line-height-relaxed', 'Relaxed (1.4)'],
        ['line-height-spacious', 'Spacious (1.6)'],
      ]),
      submenu('Theme', [
        ['theme-zeph-dark', 'Zeph Dark'],
        ['theme-light', 'Light'],
        ['theme-midnight', 'Midnight'],
        ['theme-retro', 'Retro'],
        ['theme-solarized', 'Solarized'],
        ['theme-kids', 'Kids'],
      ]),
      submenu('Screen Size', [
        ['screen-size-default', 'Default (1200 x 800)'],
        ['screen-size-hd', 'HD (1280 x 720)'],
        ['screen-size-fhd', 'Full HD (1920 x 1080)'],
        ['screen-size-qhd', 'QHD (2560 x 1440)'],
      ]),
      separator,
      item('Device Info', 'show-device-info', 'Ctrl+Shift+I'),
      separator,
      item(TTS_PLACEHOLDER, 'toggle-tts'),
    ],
  },
  {
    label: 'Window',
    entries: [item('Minimize', 'window-minimize'), separator, item('Close', 'window-close')],
  },
  {
    label: 'Help',
    entries: [item('API Documentation', 'show-api-docs', 'Ctrl+Shift+A'), item('API Test Suite', 'show-api-test')],
  },
];

function Row({
  label,
  hint,
  highlighted,
  onClick,
  onPointerEnter,
  testId,
}: {
  label: string;
  hint?: string;
  highlighted?: boolean;
  onClick: () => void;
  onPointerEnter?: () => void;
  testId?: string;
}) {
  const [hover, setHover] = useState(false);
  const lit = hover || highlighted;
  return (
    <button
      className="flex w-full items-center justify-between gap-6 whitespace-pre rounded px-[10px] py-[6px] text-left"
      style={{
        background: lit ? themeTokens.colors.accent : 'transparent',
        color: lit ? themeTokens.colors.background : themeTokens.colors.textPrimary,
      }}
      data-menu-item={testId}
      onPointerEnter={() => {
        setHover(true);
        onPointerEnter?.();
      }}
      onPointerLeave={() => setHover(false)}
      onClick={onClick}
    >
      <span>{label}</span>
      {hint && (
        <span className="text-[11px]" style={{ opacity: lit ? 0.85 : 0.6 }}>
          {hint}
        </span>
      )}
    </button>
  );
}

const panel = {
  background: themeTokens.colors.backgroundTop,
  border: `1px solid ${themeTokens.colors.border}`,
  borderRadius: 6,
  padding: 4,
  boxShadow: '0 8px 24px rgba(0, 0, 0, 0.35)',
} as const;

export default function MenuBar() {
  const [open, setOpen] = useState<number | null>(null);
  const [openSub, setOpenSub] = useState<string | null>(null);
  const barRef = useRef<HTMLDivElement>(null);
  const ttsEnabled = useSessionStore((s) => s.ttsEnabled);
  const useMuxDaemon = useMuxPreferenceStore((s) => s.useMuxDaemon);

  const close = () => {
    setOpen(null);
    setOpenSub(null);
  };

  useEffect(() => {
    if (open === null) return;
    const onPointer = (e: MouseEvent) => {
      if (!barRef.current?.contains(e.target as Node)) close();
    };
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') close();
    };
    document.addEventListener('mousedown', onPointer);
    document.addEventListener('keydown', onKey);
    return () => {
      document.removeEventListener('mousedown', onPointer);
      document.removeEventListener('keydown', onKey);
    };
  }, [open]);

  const labelOf = (label: string) => {
    if (label === TTS_PLACEHOLDER) return ttsEnabled ? 'Read Responses Aloud (On)' : 'Read Responses Aloud (Off)';
    if (label === MUX_PLACEHOLDER)
      return useMuxDaemon ? '✓ Use zeph-mux Daemon (sessions persist)' : '   Use zeph-mux Daemon (sessions persist)';
    return label;
  };

  const choose = (id: string) => {
    close();
    if (id === 'toggle-mux-daemon') {
      useMuxPreferenceStore.getState().toggleMuxDaemon();
      return;
    }
    emit('menu-action', id).catch((err) => console.error('[MenuBar] menu-action failed:', err));
  };

  return (
    <div
      ref={barRef}
      className="relative z-50 flex h-[28px] w-full shrink-0 select-none items-stretch text-[12px]"
      style={{
        background: themeTokens.colors.background,
        borderBottom: `1px solid ${themeTokens.colors.border}`,
        fontFamily: 'system-ui, sans-serif',
      }}
      data-testid="menu-bar"
    >
      {menus.map((menu, index) => (
        <div key={menu.label} className="relative">
          <button
            className="h-full px-[10px]"
            style={{ background: open === index ? themeTokens.colors.backgroundTop : 'transparent' }}
            data-menu={menu.label}
            onClick={() => {
              setOpen(open === index ? null : index);
              setOpenSub(null);
            }}
            onPointerEnter={() => {
              if (open !== null && open !== index) {
                setOpen(index);
                setOpenSub(null);
              }
            }}
          >
            {menu.label}
          </button>
          {open === index && (
            <div className="absolute left-0 top-full min-w-[220px]" style={panel}>
              {menu.entries.map((entry, i) => {
                if (entry.kind === 'separator')
                  return <div key={i} className="my-1 h-px" style={{ background: themeTokens.colors.border }} />;
                if (entry.kind === 'item')
                  return (
                    <Row
                      key={entry.id}
                      label={labelOf(entry.label)}
                      hint={entry.hint}
                      testId={entry.id}
                      onClick={() => choose(entry.id)}
                      onPointerEnter={() => setOpenSub(null)}
                    />
                  );
                return (
                  <Fragment key={entry.label}>
                    <div className="relative">
                      <Row
                        label={entry.label}
                        hint="▸"
                        highlighted={openSub === entry.label}
                        testId={entry.label}
                        onClick={() => setOpenSub(openSub === entry.label ? null : entry.label)}
                        onPointerEnter={() => setOpenSub(entry.label)}
                      />
                      {openSub === entry.label && (
                        <div className="absolute top-0 z-10 min-w-[200px]" style={{ ...panel, left: 'calc(100% + 2px)', marginTop: -4 }}>
                          {entry.items.map((sub) => (
                            <Row key={sub.id} label={sub.label} testId={sub.id} onClick={() => choose(sub.id)} />
                          ))}
                        </div>
                      )}
                    </div>
                  </Fragment>
                );
              })}
            </div>
          )}
        </div>
      ))}
    </div>
  );
}
