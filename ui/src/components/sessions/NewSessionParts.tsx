// The new-session dialog's building blocks: sections, rows, their buttons and quiet texts.
import type { ReactNode } from 'react';
import { toolById } from '../../lib/aiTools';
import { Chip } from '../common/PanelParts';

export function Section({ title, extra, children }: { title: string; extra?: ReactNode; children: ReactNode }) {
  return (
    <section className="flex flex-col gap-1" data-section={title}>
      <div className="mb-1 flex items-center justify-between gap-2">
        <h3 className="text-xs font-semibold uppercase tracking-wide text-zeph-text-secondary">{title}</h3>
        {extra}
      </div>
      {children}
    </section>
  );
}

export function Row({ children, onClick, testId }: { children: ReactNode; onClick: () => void; testId?: string }) {
  return (
    <div
      role="button"
      tabIndex={0}
      data-testid={testId}
      className="group flex cursor-pointer items-center gap-2 rounded-lg px-2 py-1.5 text-sm hover:bg-[var(--zeph-surface)]"
      onClick={onClick}
      onKeyDown={(e) => {
        if (e.key === 'Enter' && e.target === e.currentTarget) onClick();
      }}
    >
      {children}
    </div>
  );
}

// A button inside a row that only shows while the row is hovered, and does not choose the row.
export function HoverButton({ tip, onClick, children }: { tip: string; onClick: () => void; children: ReactNode }) {
  return (
    <button
      title={tip}
      aria-label={tip}
      className="rounded px-1.5 text-xs text-zeph-text-secondary opacity-0 group-hover:opacity-100 focus:opacity-100"
      onClick={(e) => {
        e.stopPropagation();
        onClick();
      }}
    >
      {children}
    </button>
  );
}

export function SmallButton({ onClick, children }: { onClick: () => void; children: ReactNode }) {
  return (
    <button className="rounded-lg border border-zeph-border px-3 py-1 text-xs text-zeph-text-primary" onClick={onClick}>
      {children}
    </button>
  );
}

export function ToolBadge({ toolId }: { toolId?: string }) {
  const tool = toolById(toolId);
  return tool ? <Chip>{tool.name}</Chip> : null;
}

export function Quiet({ children }: { children: string }) {
  return <span className="shrink-0 font-mono text-xs text-zeph-text-secondary">{children}</span>;
}

export function Empty({ children }: { children: string }) {
  return <p className="px-2 py-1 text-sm text-zeph-text-secondary">{children}</p>;
}
