// A dialog over the whole window and its side panels: the window behind is dimmed and blurred,
// the box sits in the middle. Keys typed inside stay inside, so neither the terminal nor the
// window's shortcuts see them. With `onClose`, Escape anywhere and a click on the backdrop
// close it, unless `locked` (work under way that must not be dropped). Closing gives the
// keyboard back.
import { useEffect, useRef, type CSSProperties, type ReactNode } from 'react';
import { useOverlay } from '../../lib/overlays';
import { CloseButton } from './PanelParts';

export interface ModalProps {
  children: ReactNode;
  testId?: string;
  label?: string;
  width?: number;
  onClose?: () => void;
  // Escape alone, for a dialog the backdrop does not close; `onClose` serves when not given.
  onEscape?: () => void;
  locked?: boolean;
  veil?: number; // how dark the window behind gets, 0 to 1
  blur?: number; // pixels
  style?: CSSProperties;
}

export default function Modal({
  children,
  testId,
  label,
  width,
  onClose,
  onEscape,
  locked = false,
  veil = 0.55,
  blur = 4,
  style,
}: ModalProps) {
  const box = useRef<HTMLDivElement>(null);
  // Caught on the way down, so that no control that keeps its keys can hold Escape back; a
  // dialog that must be answered keeps the key from the window behind all the same.
  useOverlay(box, locked ? undefined : (onEscape ?? onClose), { claimsInside: true });
  // The keyboard leaves the terminal behind: a control inside that took the focus keeps it.
  useEffect(() => {
    const dialog = box.current;
    if (dialog && !dialog.contains(document.activeElement)) dialog.focus({ preventScroll: true });
  }, []);
  return (
    <div
      data-modal-backdrop
      className="fixed inset-0 z-[9600] flex items-center justify-center"
      style={{ background: `rgba(0,0,0,${veil})`, backdropFilter: blur ? `blur(${blur}px)` : undefined }}
      onKeyDown={(e) => e.stopPropagation()}
      onMouseDown={(event) => {
        if (onClose && event.target === event.currentTarget && !locked) onClose();
      }}
    >
      <div
        ref={box}
        role="dialog"
        aria-label={label}
        data-testid={testId}
        tabIndex={-1}
        className="flex max-h-[85%] max-w-[94%] flex-col overflow-hidden rounded-xl border border-zeph-border bg-zeph-background-top text-zeph-text-primary outline-none"
        style={{ width, ...style }}
      >
        {children}
      </div>
    </div>
  );
}

export function ModalHeader({ title, onClose }: { title: string; onClose: () => void }) {
  return (
    <div className="flex shrink-0 items-center justify-between border-b border-b-zeph-border px-5 py-3">
      <h2 className="text-base font-semibold">{title}</h2>
      <CloseButton onClose={onClose} />
    </div>
  );
}
