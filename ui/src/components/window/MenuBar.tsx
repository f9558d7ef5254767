// The window's menu, drawn in the page: every item's id goes to the back end as "menu-action",
// where the native menu's handler acts on it; the multiplexer switch stays here.
import { Fragment, useEffect, useRef, useState } from 'react';
import { emit } from '../../lib/bridge';
import { themeTokens } from '../../lib/theme';
import { useMuxPreferenceStore } from '../../stores/muxPreferenceStore';
import { useSessionStore } from '../../stores/sessionStore';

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
  submenu,
  onClick,
  onPointerEnter,
  testId,
}: {
  label: string;
  hint?: string;
  highlighted?: boolean;
  submenu?: { expanded: boolean };
  onClick: () => void;
  onPointerEnter?: () => void;
  testId?: string;
}) {
  const [hover, setHover] = useState(false);
  const [focus, setFocus] = useState(false);
  const lit = hover || focus || highlighted;
  return (
    <button
      type="button"
      role="menuitem"
      tabIndex={-1}
      aria-haspopup={submenu ? 'menu' : undefined}
      aria-expanded={submenu?.expanded}
      className="flex w-full items-center justify-between gap-6 whitespace-pre rounded px-[10px] py-[6px] text-left outline-none"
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
      onFocus={() => setFocus(true)}
      onBlur={() => setFocus(false)}
      onClick={onClick}
    >
      <span>{label}</span>
      {hint && (
        <span className="text-[11px]" style={{ opacity: lit ? 0.85 : 0.6 }} aria-hidden>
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

// The items of one menu, its submenus' items left out.
function itemsOf(menu: Element): HTMLElement[] {
  return Array.from(menu.querySelectorAll<HTMLElement>('[role="menuitem"]')).filter(
    (item) => item.closest('[role="menu"]') === menu,
  );
}

// Where the focus goes once a menu or submenu has opened.
type PendingFocus = { menu: number; submenu: string | null };

export default function MenuBar() {
  const [open, setOpen] = useState<number | null>(null);
  const [openSub, setOpenSub] = useState<string | null>(null);
  const barRef = useRef<HTMLDivElement>(null);
  const topRefs = useRef<(HTMLButtonElement | null)[]>([]);
  const pendingFocus = useRef<PendingFocus | null>(null);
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

  // A menu opened from the keyboard takes the focus on its first item.
  useEffect(() => {
    const want = pendingFocus.current;
    if (!want || want.menu !== open || want.submenu !== openSub) return;
    pendingFocus.current = null;
    const selector = want.submenu
      ? `[role="menu"][data-submenu="${CSS.escape(want.submenu)}"]`
      : `[role="menu"][data-menu-panel="${want.menu}"]`;
    const menu = barRef.current?.querySelector(selector);
    if (menu) itemsOf(menu)[0]?.focus();
  }, [open, openSub]);

  const openMenu = (index: number, focusFirst: boolean) => {
    const count = menus.length;
    const wrapped = (index + count) % count;
    pendingFocus.current = focusFirst ? { menu: wrapped, submenu: null } : null;
    setOpen(wrapped);
    setOpenSub(null);
    if (!focusFirst) topRefs.current[wrapped]?.focus();
  };

  const onTopKeyDown = (e: React.KeyboardEvent, index: number) => {
    const step = e.key === 'ArrowRight' ? 1 : e.key === 'ArrowLeft' ? -1 : 0;
    if (step) {
      e.preventDefault();
      if (open !== null) openMenu(index + step, true);
      else topRefs.current[(index + step + menus.length) % menus.length]?.focus();
    } else if (e.key === 'ArrowDown' || e.key === 'Enter' || e.key === ' ') {
      e.preventDefault();
      openMenu(index, true);
    } else if (e.key === 'Escape') {
      close();
    }
  };

  // Up and down within a menu; right opens a submenu or the next menu, left closes a submenu
  // or opens the previous menu; Escape goes back one level.
  const onMenuKeyDown = (e: React.KeyboardEvent<HTMLDivElement>, index: number, submenu: string | null) => {
    const items = itemsOf(e.currentTarget);
    const at = items.indexOf(document.activeElement as HTMLElement);
    const focused = items[at];
    const move = (to: number) => items[(to + items.length) % items.length]?.focus();
    const parentRow = () =>
      barRef.current?.querySelector<HTMLElement>(`[data-menu-panel="${index}"] [data-menu-item="${CSS.escape(submenu ?? '')}"]`);
    let handled = true;
    if (e.key === 'ArrowDown') move(at + 1);
    else if (e.key === 'ArrowUp') move(at < 0 ? items.length - 1 : at - 1);
    else if (e.key === 'Home') move(0);
    else if (e.key === 'End') move(items.length - 1);
    else if ((e.key === 'ArrowRight' || e.key === 'Enter' || e.key === ' ') && focused?.getAttribute('aria-haspopup')) {
      const label = focused.dataset.menuItem ?? null;
      pendingFocus.current = { menu: index, submenu: label };
      setOpenSub(label);
    } else if (e.key === 'ArrowRight' && !submenu) openMenu(index + 1, true);
    else if ((e.key === 'ArrowLeft' || e.key === 'Escape') && submenu) {
      setOpenSub(null);
      parentRow()?.focus();
    } else if (e.key === 'ArrowLeft') openMenu(index - 1, true);
    else if (e.key === 'Escape') {
      close();
      topRefs.current[index]?.focus();
    } else if (e.key === 'Tab') {
      close();
      handled = false;
    } else handled = false;
    if (handled) {
      e.preventDefault();
      e.stopPropagation();
    }
  };

  const labelOf = (label: string) => {
    if (label === TTS_PLACEHOLDER) return ttsEnabled ? 'Read Responses Aloud (On)' : 'Read Responses Aloud (Off)';
    if (label === MUX_PLACEHOLDER)
      return useMuxDaemon ? '✓ Use zeph-mux Daemon (sessions persist)' : '   Use zeph-mux Daemon (sessions persist)';
    return label;
  };

  const choose = (id: string) => {
    const from = open;
    close();
    if (from !== null) topRefs.current[from]?.focus();
    if (id === 'toggle-mux-daemon') {
      useMuxPreferenceStore.getState().toggleMuxDaemon();
      return;
    }
    emit('menu-action', id).catch((err) => console.error('[MenuBar] menu-action failed:', err));
  };

  return (
    <div
      ref={barRef}
      role="menubar"
      aria-label="Menu"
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
            ref={(el) => {
              topRefs.current[index] = el;
            }}
            type="button"
            role="menuitem"
            aria-haspopup="menu"
            aria-expanded={open === index}
            tabIndex={index === 0 ? 0 : -1}
            className="h-full bg-transparent px-[10px] outline-none focus:bg-[var(--zeph-surface)]"
            style={{ background: open === index ? themeTokens.colors.backgroundTop : undefined }}
            data-menu={menu.label}
            onClick={() => {
              setOpen(open === index ? null : index);
              setOpenSub(null);
            }}
            onKeyDown={(e) => onTopKeyDown(e, index)}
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
            <div
              role="menu"
              aria-label={menu.label}
              data-menu-panel={index}
              className="absolute left-0 top-full min-w-[220px]"
              style={panel}
              onKeyDown={(e) => onMenuKeyDown(e, index, null)}
            >
              {menu.entries.map((entry, i) => {
                if (entry.kind === 'separator')
                  return <div key={i} role="separator" className="my-1 h-px" style={{ background: themeTokens.colors.border }} />;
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
                        submenu={{ expanded: openSub === entry.label }}
                        testId={entry.label}
                        onClick={() => setOpenSub(openSub === entry.label ? null : entry.label)}
                        onPointerEnter={() => setOpenSub(entry.label)}
                      />
                      {openSub === entry.label && (
                        <div
                          role="menu"
                          aria-label={entry.label}
                          data-submenu={entry.label}
                          className="absolute top-0 z-10 min-w-[200px]"
                          style={{ ...panel, left: 'calc(100% + 2px)', marginTop: -4 }}
                          onKeyDown={(e) => onMenuKeyDown(e, index, entry.label)}
                        >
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
