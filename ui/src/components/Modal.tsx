// A dialog over the whole window: the window behind is dimmed and blurred, the box sits in the
// middle. Keys typed inside stay inside, so neither the terminal nor the window's shortcuts
// see them.
import type { ReactNode } from 'react';
import { themeTokens } from '../lib/theme';
import { CloseButton } from './PanelParts';

export interface ModalProps {
  testId: string;
  width: number;
  children: ReactNode;
}

export default function Modal({ testId, width, children }: ModalProps) {
  return (
    <div
      className="fixed inset-0 flex items-center justify-center"
      style={{ zIndex: 9600, background: 'rgba(0,0,0,0.55)', backdropFilter: 'blur(4px)' }}
      onKeyDown={(e) => e.stopPropagation()}
    >
      <div
        data-testid={testId}
        className="flex max-h-[85%] flex-col overflow-hidden rounded-xl"
        style={{ width, maxWidth: '94%', background: themeTokens.colors.backgroundTop, border: `1px solid ${themeTokens.colors.border}` }}
      >
        {children}
      </div>
    </div>
  );
}

export function ModalHeader({ title, onClose }: { title: string; onClose: () => void }) {
  return (
    <div
      className="flex shrink-0 items-center justify-between px-5 py-3"
      style={{ borderBottom: `1px solid ${themeTokens.colors.border}` }}
    >
      <h2 className="text-base font-semibold">{title}</h2>
      <CloseButton onClose={onClose} />
    </div>
  );
}
