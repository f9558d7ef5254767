// The right-hand frame every side panel sits in. Keys, mouse-downs and clicks inside it stay
// inside: neither the terminal nor the window's shortcuts see them. Escape closes, wherever
// the keyboard is; closing gives the keyboard back.
import { useEffect, useRef, type ReactNode } from 'react';
import { useOverlay } from '../../lib/overlays';

export interface SidePanelProps {
  children: ReactNode;
  onClose: () => void;
  width?: number;
  // A width change eases over 0.2 s (off while the user drags it).
  animateWidth?: boolean;
}

export default function SidePanel({ children, onClose, width = 480, animateWidth = false }: SidePanelProps) {
  const ref = useRef<HTMLDivElement>(null);
  useOverlay(ref, onClose);

  // Keys typed right after opening belong to the panel, not to the terminal that had the focus.
  // A control inside that took the focus itself keeps it.
  useEffect(() => {
    const panel = ref.current;
    if (panel && !panel.contains(document.activeElement)) panel.focus({ preventScroll: true });
  }, []);

  return (
    <div
      ref={ref}
      tabIndex={-1}
      data-side-panel
      className={`fixed bottom-0 right-0 top-0 z-[9000] flex flex-col border-l border-l-zeph-border bg-zeph-background outline-none [animation:slide-in-right_0.2s_ease-out] ${
        animateWidth ? '[transition:width_0.2s_ease]' : ''
      }`}
      style={{ width }}
      onKeyDown={(e) => {
        e.stopPropagation();
        if (e.key === 'Escape') onClose();
      }}
      onKeyUp={(e) => e.stopPropagation()}
      onMouseDown={(e) => e.stopPropagation()}
      onClick={(e) => e.stopPropagation()}
    >
      {children}
    </div>
  );
}
