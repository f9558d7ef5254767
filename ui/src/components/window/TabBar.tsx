// The strip above the terminals: tabs to activate, close and drag into a new order, the layout
// switch, "Close All" and "New tab"; in beginner mode only the active title. The version at the right.
import { useEffect, useRef, useState } from 'react';
import { Columns2, Plus, Square } from 'lucide-react';
import { getAppVersion } from '../../lib/bridge';
import { themeTokens } from '../../lib/theme';
import type { Mode } from '../../stores/beginnerStore';
import { useSessionStore, type ViewMode } from '../../stores/sessionStore';

export interface TabBarProps {
  onNewTerminal: () => void;
  viewMode: ViewMode;
  onToggleViewMode: () => void;
  onCloseAll: () => void;
  mode: Mode;
}

const DRAG_THRESHOLD = 4;

interface Drag {
  from: number | null;
  target: number | null;
  startX: number;
  moved: boolean;
}

export default function TabBar({ onNewTerminal, viewMode, onToggleViewMode, onCloseAll, mode }: TabBarProps) {
  const sessions = useSessionStore((s) => s.sessions);
  const activeId = useSessionStore((s) => s.activeId);
  const { setActive, closeSession, reorderSessions } = useSessionStore.getState();
  const [version, setVersion] = useState('');
  const [hovered, setHovered] = useState<string | null>(null);
  const [focused, setFocused] = useState<string | null>(null);
  const [drag, setDrag] = useState<Drag>({ from: null, target: null, startX: 0, moved: false });
  // Read by the click that follows a release, which sees the state of the press.
  const movedSincePress = useRef(false);
  const tabRefs = useRef<(HTMLDivElement | null)[]>([]);

  useEffect(() => {
    getAppVersion().then(setVersion, (err) => console.error('[TabBar] version failed:', err));
  }, []);

  useEffect(() => {
    if (drag.from === null) return;
    const cancel = () => setDrag({ from: null, target: null, startX: 0, moved: false });
    window.addEventListener('blur', cancel);
    return () => window.removeEventListener('blur', cancel);
  }, [drag.from]);

  const versionLabel = version && <span className="ml-auto shrink-0 px-3 text-xs text-zeph-text-secondary">v{version}</span>;

  if (mode === 'beginner') {
    const active = sessions.find((s) => s.id === activeId);
    return (
      <div className="flex min-h-[36px] shrink-0 items-center border-b border-b-zeph-border">
        {active && <span className="truncate px-3 text-sm">{active.title}</span>}
        {versionLabel}
      </div>
    );
  }

  const onPointerDown = (e: React.PointerEvent<HTMLDivElement>, index: number) => {
    if (e.button !== 0) return;
    movedSincePress.current = false;
    setDrag({ from: index, target: null, startX: e.clientX, moved: false });
    e.currentTarget.setPointerCapture(e.pointerId);
  };
  const onPointerMove = (e: React.PointerEvent<HTMLDivElement>) => {
    if (drag.from === null) return;
    if (!drag.moved && Math.abs(e.clientX - drag.startX) < DRAG_THRESHOLD) return;
    movedSincePress.current = true;
    const hit = tabRefs.current.findIndex((el) => {
      if (!el) return false;
      const r = el.getBoundingClientRect();
      return r.left <= e.clientX && e.clientX <= r.right;
    });
    const target = hit < 0 || hit === drag.from ? null : hit;
    setDrag((d) => ({ ...d, moved: true, target }));
  };
  const onPointerUp = (e: React.PointerEvent<HTMLDivElement>) => {
    if (drag.from === null) return;
    if (e.currentTarget.hasPointerCapture(e.pointerId)) e.currentTarget.releasePointerCapture(e.pointerId);
    if (drag.moved && drag.target !== null && drag.target !== drag.from) reorderSessions(drag.from, drag.target);
    setDrag({ from: null, target: null, startX: 0, moved: false });
  };

  // Arrow keys, Home and End move the focus along the tabs; Enter or Space (a click) activates
  // one, and the terminal then takes the focus. Delete closes the focused tab.
  const onTabKeyDown = (e: React.KeyboardEvent<HTMLDivElement>, index: number) => {
    const last = sessions.length - 1;
    const to =
      e.key === 'ArrowRight'
        ? index === last
          ? 0
          : index + 1
        : e.key === 'ArrowLeft'
          ? index === 0
            ? last
            : index - 1
          : e.key === 'Home'
            ? 0
            : e.key === 'End'
              ? last
              : null;
    if (to !== null) {
      e.preventDefault();
      tabRefs.current[to]?.focus();
    } else if (e.key === 'Enter' || e.key === ' ') {
      e.preventDefault();
      setActive(sessions[index]!.id);
    } else if (e.key === 'Delete') {
      e.preventDefault();
      closeSession(sessions[index]!.id);
    }
  };

  const iconButton = 'flex h-7 w-7 shrink-0 items-center justify-center rounded hover:bg-[var(--zeph-surface)]';
  const split = viewMode === 'split';

  return (
    <div
      className="flex min-h-[36px] shrink-0 items-center gap-1 overflow-x-auto border-b border-b-zeph-border bg-zeph-background px-2"
      data-testid="tab-bar"
    >
      {sessions.length > 0 && (
        <>
          <button
            className={`${iconButton} ${split ? 'text-zeph-accent' : 'text-zeph-text-secondary'}`}
            title={viewMode === 'tabbed' ? 'Split view' : 'Tabbed view'}
            onClick={onToggleViewMode}
          >
            {viewMode === 'tabbed' ? <Columns2 size={15} /> : <Square size={15} />}
          </button>
          <button
            className="shrink-0 rounded px-2 py-1 text-xs text-zeph-text-secondary hover:bg-[var(--zeph-surface)]"
            title="Close all tabs"
            onClick={onCloseAll}
          >
            Close All
          </button>
          <div className="mx-1 h-4 w-px shrink-0 bg-zeph-border" />
        </>
      )}
      <div role="tablist" aria-label="Terminals" className="flex shrink-0 items-center gap-1">
        {sessions.map((session, index) => {
          const active = session.id === activeId;
          const dragged = drag.moved && drag.from === index;
          const target = drag.moved && drag.target === index;
          return (
            <div
              key={session.id}
              ref={(el) => {
                tabRefs.current[index] = el;
              }}
              data-tab-id={session.id}
              role="tab"
              aria-label={session.sshHost ? `${session.title} (SSH connection)` : session.title}
              aria-selected={active}
              tabIndex={active || (!activeId && index === 0) ? 0 : -1}
              onKeyDown={(e) => onTabKeyDown(e, index)}
              onFocus={() => setFocused(session.id)}
              onBlur={() => setFocused((f) => (f === session.id ? null : f))}
              className={`relative flex shrink-0 touch-none select-none items-center gap-1 rounded px-3 py-1 text-sm outline-none ${
                active ? 'bg-zeph-border text-zeph-accent' : 'bg-transparent text-zeph-text-secondary'
              } ${drag.from !== null ? 'cursor-grabbing' : 'cursor-grab'} ${dragged ? 'opacity-40' : 'opacity-100'}`}
              style={{
                boxShadow: target
                  ? `inset 2px 0 0 ${themeTokens.colors.accent}`
                  : focused === session.id
                    ? `inset 0 0 0 1px ${themeTokens.colors.accent}`
                    : undefined,
              }}
              onPointerEnter={() => setHovered(session.id)}
              onPointerLeave={() => setHovered((h) => (h === session.id ? null : h))}
              onPointerDown={(e) => onPointerDown(e, index)}
              onPointerMove={onPointerMove}
              onPointerUp={onPointerUp}
              onClick={() => {
                if (!movedSincePress.current) setActive(session.id);
              }}
            >
              {session.sshHost && <span title="SSH connection">🌐</span>}
              <span className="max-w-[120px] truncate">{session.title}</span>
              {/* Outside the tab order: Delete on the tab closes it from the keyboard. */}
              <button
                type="button"
                tabIndex={-1}
                aria-label="Close tab"
                className={`ml-1 w-3 text-center leading-none hover:text-[var(--zeph-text-primary)] ${
                  hovered === session.id || focused === session.id ? 'visible' : 'invisible'
                }`}
                onPointerDown={(e) => e.stopPropagation()}
                onClick={(e) => {
                  e.stopPropagation();
                  closeSession(session.id);
                }}
              >
                ×
              </button>
            </div>
          );
        })}
      </div>
      <button className={`${iconButton} text-zeph-text-secondary`} title="New tab" onClick={onNewTerminal}>
        <Plus size={16} />
      </button>
      {versionLabel}
    </div>
  );
}
