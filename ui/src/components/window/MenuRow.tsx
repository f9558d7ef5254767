// One row of a menu, lit while pointed at or focused, and the look of a menu's panel.
import { useState } from 'react';

export function MenuRow({
  label,
  hint,
  highlighted,
  submenu,
  onClick,
  onPointerEnter,
  testId,
}: {
  label: string;
  hint?: string;
  highlighted?: boolean;
  submenu?: { expanded: boolean };
  onClick: () => void;
  onPointerEnter?: () => void;
  testId?: string;
}) {
  const [hover, setHover] = useState(false);
  const [focus, setFocus] = useState(false);
  const lit = hover || focus || highlighted;
  return (
    <button
      type="button"
      role="menuitem"
      tabIndex={-1}
      aria-haspopup={submenu ? 'menu' : undefined}
      aria-expanded={submenu?.expanded}
      className={`flex w-full items-center justify-between gap-6 whitespace-pre rounded px-[10px] py-[6px] text-left outline-none ${
        lit ? 'bg-zeph-accent text-zeph-background' : 'bg-transparent text-zeph-text-primary'
      }`}
      data-menu-item={testId}
      onPointerEnter={() => {
        setHover(true);
        onPointerEnter?.();
      }}
      onPointerLeave={() => setHover(false)}
      onFocus={() => setFocus(true)}
      onBlur={() => setFocus(false)}
      onClick={onClick}
    >
      <span>{label}</span>
      {hint && (
        <span className={`text-[11px] ${lit ? 'opacity-[0.85]' : 'opacity-60'}`} aria-hidden>
          {hint}
        </span>
      )}
    </button>
  );
}

// The panel's shadow stays a style: as a class it would add the ring's empty shadows to it.
export const panelClass = 'rounded-[6px] border border-zeph-border bg-zeph-background-top p-1';
export const panelShadow = { boxShadow: '0 8px 24px rgba(0, 0, 0, 0.35)' } as const;
