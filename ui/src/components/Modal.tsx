// A dialog over the window: a backdrop that darkens it to 70 %, Escape and a click on the
// backdrop close it unless `locked` (work under way that must not be dropped).
import { useEffect, type CSSProperties, type ReactNode } from 'react';
import { themeTokens } from '../lib/theme';

export interface ModalProps {
  label: string;
  onClose: () => void;
  locked?: boolean;
  style?: CSSProperties;
  children: ReactNode;
}

export default function Modal({ label, onClose, locked = false, style, children }: ModalProps) {
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.key === 'Escape' && !locked) onClose();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [locked, onClose]);
  return (
    <div
      data-modal-backdrop
      className="fixed inset-0 z-50 flex items-center justify-center"
      style={{ background: 'rgba(0, 0, 0, 0.7)' }}
      onMouseDown={(event) => {
        if (event.target === event.currentTarget && !locked) onClose();
      }}
    >
      <div
        role="dialog"
        aria-label={label}
        className="flex flex-col overflow-hidden rounded-xl"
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
