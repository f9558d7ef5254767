// The greeting of every start: beginner or advanced.
import { useRef } from 'react';
import { SquareTerminal } from 'lucide-react';
import { useOverlay } from '../../lib/overlays';
import { themeTokens } from '../../lib/theme';
import type { Mode } from '../../stores/beginnerStore';

const cards: { mode: Mode; title: string; text: string }[] = [
  {
    mode: 'beginner',
    title: 'Beginner',
    text: 'Simple chat interface. Tell the AI what to build and it handles the rest. No terminal experience needed.',
  },
  {
    mode: 'advanced',
    title: 'Advanced',
    text: 'Full terminal with tabs, split views, tmux, SSH, and all developer tools. For experienced terminal users.',
  },
];

export default function ModeChooser({ onChoose }: { onChoose: (mode: Mode) => void }) {
  // It must be answered: Escape does not dismiss it, and reaches nothing behind it.
  const ref = useRef<HTMLDivElement>(null);
  useOverlay(ref);
  return (
    <div
      ref={ref}
      data-testid="mode-chooser"
      className="fixed inset-0 z-[9500] flex flex-col items-center justify-center gap-6 bg-zeph-background px-6"
    >
      <SquareTerminal size={44} className="text-zeph-accent" />
      <div className="text-center">
        <h1 className="text-2xl font-bold">Welcome to ZephForge</h1>
        <p className="mt-2 text-sm text-zeph-text-secondary">How would you like to get started?</p>
      </div>
      <div className="flex gap-4">
        {cards.map((card) => (
          <button
            key={card.mode}
            data-mode={card.mode}
            className="flex w-[260px] flex-col gap-2 rounded-xl p-5 text-left transition-colors hover:border-[var(--zeph-accent)] bg-zeph-surface"
            style={{ border: `1px solid ${themeTokens.colors.border}` }}
            onClick={() => onChoose(card.mode)}
          >
            <span className="text-lg font-semibold text-zeph-accent">{card.title}</span>
            <span className="text-sm leading-relaxed text-zeph-text-secondary">{card.text}</span>
          </button>
        ))}
      </div>
      <p className="text-xs text-zeph-text-secondary">You can switch anytime from the bottom left of the sidebar.</p>
    </div>
  );
}
