// Pieces the side panels share: the heading row, its close mark, and the loading spinner.
import type { ReactNode } from 'react';
import { themeTokens } from '../lib/theme';

export function PanelHeader({ title, subtitle, onClose }: { title: string; subtitle?: ReactNode; onClose: () => void }) {
  return (
    <div
      className="flex shrink-0 items-start justify-between px-4 py-3"
      style={{ borderBottom: `1px solid ${themeTokens.colors.border}` }}
    >
      <div className="min-w-0">
        <h2 className="text-sm font-semibold">{title}</h2>
        {subtitle && (
          <p className="font-mono text-xs" style={{ color: themeTokens.colors.textSecondary }}>
            {subtitle}
          </p>
        )}
      </div>
      <CloseButton onClose={onClose} />
    </div>
  );
}

export function CloseButton({ onClose }: { onClose: () => void }) {
  return (
    <button
      className="px-2 text-lg leading-none"
      style={{ color: themeTokens.colors.textSecondary }}
      aria-label="Close"
      onClick={onClose}
    >
      ×
    </button>
  );
}

export function Spinner() {
  return (
    <div className="flex justify-center py-8" role="status" aria-label="Loading">
      <div
        className="h-6 w-6 animate-spin rounded-full border-2"
        style={{ borderColor: themeTokens.colors.border, borderTopColor: themeTokens.colors.accent }}
      />
    </div>
  );
}
