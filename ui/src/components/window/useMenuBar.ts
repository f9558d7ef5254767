// The menu bar's state: which menu and submenu are open, where the keyboard goes in them, and
// what choosing an item does.
import { useEffect, useRef, useState } from 'react';
import { emit } from '../../lib/bridge';
import { useMuxPreferenceStore } from '../../stores/muxPreferenceStore';
import { useSessionStore } from '../../stores/sessionStore';
import { itemsOf, menus, MUX_PLACEHOLDER, TTS_PLACEHOLDER } from './menus';

// Where the focus goes once a menu or submenu has opened.
type PendingFocus = { menu: number; submenu: string | null };

export function useMenuBar() {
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

  return { open, setOpen, openSub, setOpenSub, barRef, topRefs, onTopKeyDown, onMenuKeyDown, labelOf, choose };
}
