// The prologue the component tests share: one component mounted over a recording bridge, and
// after each case the component, the bridge, the spies, the stubbed globals and the fake
// timers taken down.
import { afterEach, vi } from 'vitest';
import type { ReactElement } from 'react';
import { mount, type Mounted } from './dom';
import { installRecordingBridge, type Answer, type RecordingBridge } from './recordingBridge';

export interface View {
  // The mounted component's host, and the bridge it talks to.
  readonly host: HTMLElement;
  readonly bridge: RecordingBridge;
  // A fresh bridge answering from `answers` (the one before it removed), nothing mounted yet.
  answer(answers?: Record<string, Answer>): RecordingBridge;
  // `element` mounted over a fresh bridge; gives its host.
  open(element: ReactElement, answers?: Record<string, Answer>): Promise<HTMLElement>;
  // `element` mounted in place of what was, over the bridge there is; gives its host.
  mount(element: ReactElement): Promise<HTMLElement>;
  // The component and its bridge taken down within a case, as the end of the case would.
  close(): void;
}

export function componentView(): View {
  let mounted: Mounted | undefined;
  let bridge: RecordingBridge | undefined;
  const close = () => {
    mounted?.unmount();
    mounted = undefined;
    bridge?.remove();
    bridge = undefined;
  };
  afterEach(() => {
    close();
    vi.restoreAllMocks();
    vi.unstubAllGlobals();
    vi.useRealTimers();
  });
  const answer = (answers: Record<string, Answer> = {}) => {
    bridge?.remove();
    bridge = installRecordingBridge(answers);
    return bridge;
  };
  return {
    get host() {
      if (!mounted) throw new Error('nothing is mounted');
      return mounted.host;
    },
    get bridge() {
      if (!bridge) throw new Error('no bridge is installed');
      return bridge;
    },
    answer,
    async mount(element) {
      mounted?.unmount();
      mounted = await mount(element);
      return mounted.host;
    },
    async open(element, answers = {}) {
      answer(answers);
      return this.mount(element);
    },
    close,
  };
}
