// Pieces the side panels and dialogs share: the heading row, its close mark, the loading
// spinner and the small rounded label.
import type { ReactNode } from 'react';
import { themeTokens } from '../../lib/theme';

export function PanelHeader({ title, subtitle, onClose }: { title: string; subtitle?: ReactNode; onClose: () => void }) {
  return (
    <div className="flex shrink-0 items-start justify-between px-4 py-3" style={{ borderBottom: `1px solid ${themeTokens.colors.border}` }}>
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
    <button className="px-2 text-lg leading-none" style={{ color: themeTokens.colors.textSecondary }} aria-label="Close" onClick={onClose}>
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

export function Chip({ children, accent }: { children: string; accent?: boolean }) {
  return (
    <span
      className="shrink-0 rounded-full px-2 text-[10px] font-medium"
      style={{
        border: `1px solid ${accent ? themeTokens.colors.accent : themeTokens.colors.border}`,
        color: accent ? themeTokens.colors.accent : themeTokens.colors.textSecondary,
      }}
    >
      {children}
    </span>
  );
}
