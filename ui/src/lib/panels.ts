// The side panels by name, and the window's shortcuts that toggle them.
import { useEffect, useRef } from 'react';

export type PanelId = 'voice' | 'queue' | 'webcam' | 'build' | 'repos' | 'folders' | 'debug' | 'api' | 'envVault';

// Ctrl (Cmd) + Shift + the letter, either case.
export const panelShortcuts: Record<string, PanelId> = {
  d: 'debug',
  e: 'envVault',
  q: 'queue',
};

export function panelShortcut(e: KeyboardEvent): PanelId | undefined {
  if (!(e.ctrlKey || e.metaKey) || !e.shiftKey) return undefined;
  return panelShortcuts[e.key.toLowerCase()];
}

// While `enabled` is false (the mode chooser is up) the shortcuts do nothing: a panel would
// open hidden behind it and take the keyboard.
export function usePanelShortcuts(toggle: (panel: PanelId) => void, enabled = true): void {
  const latest = useRef({ toggle, enabled });
  useEffect(() => {
    latest.current = { toggle, enabled };
  });
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      const panel = panelShortcut(e);
      if (!panel || !latest.current.enabled) return;
      e.preventDefault();
      latest.current.toggle(panel);
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);
}
