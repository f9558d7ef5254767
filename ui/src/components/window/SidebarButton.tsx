// One button of the tool bar down the left edge: its icon, a tooltip that names it, and an
// optional count badge or activity dot. The sidebar and its picture menu both draw it.
import type { ReactNode } from 'react';
import { themeTokens } from '../../lib/theme';

interface ButtonProps {
  tip: string;
  onClick: () => void;
  children: ReactNode;
  badge?: string | null;
  dot?: boolean;
  color?: string;
}

export default function SidebarButton({ tip, onClick, children, badge, dot, color }: ButtonProps) {
  return (
    <button
      type="button"
      aria-label={tip}
      data-tip={tip}
      className="sidebar-button sidebar-tooltip flex h-9 w-10 shrink-0 items-center justify-center rounded-lg hover:bg-[var(--zeph-border)]"
      style={{ color: color ?? themeTokens.colors.textPrimary }}
      onClick={onClick}
    >
      {children}
      {badge && (
        <span
          data-badge
          className="absolute right-0.5 top-0.5 flex h-[15px] min-w-[15px] items-center justify-center rounded-full bg-zeph-accent px-[3px] text-[9px] font-bold text-zeph-background"
        >
          {badge}
        </span>
      )}
      {dot && <span data-dot className="absolute right-1.5 top-1.5 h-1.5 w-1.5 rounded-full bg-zeph-accent" />}
    </button>
  );
}
