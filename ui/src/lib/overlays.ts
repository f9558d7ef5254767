// The panels and dialogs open over the window, newest last. Escape belongs to the newest one
// wherever the keyboard is: it never reaches a terminal while one is open, even when a send
// from a panel has put the keyboard back into the terminal. Closing one gives the keyboard
// back to where it was before it opened, or, when that is gone, to where the work is.
import { useEffect, useRef, useState, type RefObject } from 'react';

interface Overlay {
  element: RefObject<HTMLElement | null>;
  // Escape: the overlay's own close (which may first fold a menu or an edit); none when the
  // overlay cannot be dismissed (it must be answered).
  escape: RefObject<(() => void) | undefined>;
  // Escape is the overlay's even from a control inside it that would keep the key.
  claimsInside: boolean;
}

const open: Overlay[] = [];

export function overlayOpen(): boolean {
  return open.length > 0;
}

// The terminal of the active tab, or in beginner mode the prompt bar's field.
export function workFocusTarget(): HTMLElement | null {
  return (
    document.querySelector<HTMLElement>('[data-testid=prompt-bar] input') ??
    document.querySelector<HTMLElement>('[data-terminal-focused=true] .xterm-helper-textarea') ??
    document.querySelector<HTMLElement>('[data-terminal-area] [data-session-id] .xterm-helper-textarea')
  );
}

// Where typing goes on: a field or a terminal, not the button that opened the overlay.
function typingPlace(element: Element | null): element is HTMLElement {
  return (
    element instanceof HTMLElement &&
    element.isConnected &&
    (element instanceof HTMLInputElement || element instanceof HTMLTextAreaElement || element.isContentEditable)
  );
}

function nowhere(): boolean {
  const active = document.activeElement;
  return !active || active === document.body || active === document.documentElement || !active.isConnected;
}

// Keys of a control inside the overlay that handles Escape itself (an inline edit, a menu)
// reach it first; everything else, the terminal above all, never sees the key.
function onEscape(event: KeyboardEvent): void {
  if (event.key !== 'Escape' || open.length === 0) return;
  const top = open[open.length - 1]!;
  const target = event.target instanceof Element ? event.target : null;
  // The menu bar folds its own menus.
  if (target?.closest('[role=menubar]')) return;
  const inside = top.element.current?.contains(target) ?? false;
  if (inside && !top.claimsInside) return;
  event.preventDefault();
  event.stopImmediatePropagation();
  top.escape.current?.();
}

let listening = false;
function listen(): void {
  if (listening) return;
  listening = true;
  window.addEventListener('keydown', onEscape, true);
}

// Registers an open panel or dialog for as long as the calling component is mounted.
export function useOverlay(
  element: RefObject<HTMLElement | null>,
  onEscapeKey?: () => void,
  { claimsInside = false }: { claimsInside?: boolean } = {},
): void {
  // Taken at the first render, before the overlay or a field of its own takes the keyboard.
  const [before] = useState(() => document.activeElement);
  const escape = useRef(onEscapeKey);
  useEffect(() => {
    escape.current = onEscapeKey;
  });
  useEffect(() => {
    listen();
    const entry: Overlay = { element, escape, claimsInside };
    open.push(entry);
    return () => {
      const at = open.indexOf(entry);
      if (at >= 0) open.splice(at, 1);
      // After this render: what opens next (or a terminal that takes the keyboard) wins.
      setTimeout(() => {
        if (!nowhere()) return;
        const target = typingPlace(before) ? before : workFocusTarget();
        target?.focus({ preventScroll: true });
      }, 0);
    };
  }, [element, claimsInside, before]);
}
