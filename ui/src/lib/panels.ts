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

export function usePanelShortcuts(toggle: (panel: PanelId) => void): void {
  const latest = useRef(toggle);
  useEffect(() => {
    latest.current = toggle;
  });
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      const panel = panelShortcut(e);
      if (!panel) return;
      e.preventDefault();
      latest.current(panel);
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);
}
