// A dialog over the window and its side panels: a backdrop that darkens it (to 70 % unless
// `veil` says otherwise), Escape and a click on the backdrop close it unless `locked` (work
// under way that must not be dropped).
import { useEffect, useRef, type CSSProperties, type ReactNode } from 'react';
import { themeTokens } from '../lib/theme';

export interface ModalProps {
  label: string;
  onClose: () => void;
  locked?: boolean;
  veil?: number;
  blur?: boolean;
  style?: CSSProperties;
  children: ReactNode;
}

export default function Modal({ label, onClose, locked = false, veil = 0.7, blur = false, style, children }: ModalProps) {
  const box = useRef<HTMLDivElement>(null);
  // The keyboard leaves the terminal behind: a control inside that took the focus keeps it.
  useEffect(() => {
    const dialog = box.current;
    if (dialog && !dialog.contains(document.activeElement)) dialog.focus({ preventScroll: true });
  }, []);
  // Caught on the way down, so that no control that keeps its keys can hold Escape back.
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.key === 'Escape' && !locked) onClose();
    };
    window.addEventListener('keydown', onKey, true);
    return () => window.removeEventListener('keydown', onKey, true);
  }, [locked, onClose]);
  return (
    <div
      data-modal-backdrop
      className="fixed inset-0 flex items-center justify-center"
      style={{ zIndex: 9500, background: `rgba(0, 0, 0, ${veil})`, backdropFilter: blur ? 'blur(2px)' : undefined }}
      onMouseDown={(event) => {
        if (event.target === event.currentTarget && !locked) onClose();
      }}
    >
      <div
        ref={box}
        role="dialog"
        aria-label={label}
        tabIndex={-1}
        className="flex flex-col overflow-hidden rounded-xl outline-none"
        style={{
          background: themeTokens.colors.backgroundTop,
          border: `1px solid ${themeTokens.colors.border}`,
          color: themeTokens.colors.textPrimary,
          boxShadow: '0 16px 48px rgba(0, 0, 0, 0.5)',
          ...style,
        }}
      >
        {children}
      </div>
    </div>
  );
}
