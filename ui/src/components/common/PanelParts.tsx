// Pieces the side panels and dialogs share: the heading row, its close mark, the loading
// spinner and the small rounded label.
import type { ReactNode } from 'react';

export function PanelHeader({ title, subtitle, onClose }: { title: string; subtitle?: ReactNode; onClose: () => void }) {
  return (
    <div className="flex shrink-0 items-start justify-between border-b border-b-zeph-border px-4 py-3">
      <div className="min-w-0">
        <h2 className="text-sm font-semibold">{title}</h2>
        {subtitle && <p className="font-mono text-xs text-zeph-text-secondary">{subtitle}</p>}
      </div>
      <CloseButton onClose={onClose} />
    </div>
  );
}

export function CloseButton({ onClose }: { onClose: () => void }) {
  return (
    <button className="px-2 text-lg leading-none text-zeph-text-secondary" aria-label="Close" onClick={onClose}>
      ×
    </button>
  );
}

export function Spinner() {
  return (
    <div className="flex justify-center py-8" role="status" aria-label="Loading">
      <div className="h-6 w-6 animate-spin rounded-full border-2 border-zeph-border border-t-zeph-accent" />
    </div>
  );
}

export function Chip({ children, accent }: { children: string; accent?: boolean }) {
  return (
    <span
      className={`shrink-0 rounded-full border px-2 text-[10px] font-medium ${
        accent ? 'border-zeph-accent text-zeph-accent' : 'border-zeph-border text-zeph-text-secondary'
      }`}
    >
      {children}
    </span>
  );
}
