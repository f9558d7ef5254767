import { afterEach, describe, expect, it, vi } from 'vitest';
import { act, createElement } from 'react';
import { createRoot } from 'react-dom/client';
import { settle } from '../../test/dom';
import type { TerminalProps } from './Terminal';

// The terminal view's script, held back until the test lets it in.
const gate = vi.hoisted(() => {
  let open: () => void = () => {};
  const opened = new Promise<void>((resolve) => (open = resolve));
  return { opened, open: () => open() };
});
vi.mock('./Terminal', async () => {
  await gate.opened;
  return { default: (props: TerminalProps) => createElement('div', { 'data-session-id': props.sessionId }, 'terminal') };
});

const { default: LazyTerminal, preloadTerminal } = await import('./LazyTerminal');

const props = (sessionId: string): TerminalProps => ({
  sessionId,
  isVisible: true,
  isFocused: true,
  onFocus: () => {},
  title: '',
  sessionName: '',
});

describe('the terminal view in a script of its own', () => {
  const hosts: HTMLElement[] = [];
  afterEach(() => hosts.splice(0).forEach((host) => host.remove()));
  const host = () => {
    const h = document.createElement('div');
    document.body.append(h);
    hosts.push(h);
    return h;
  };

  it('a tab opened before the script is in shows the background, then its terminal', async () => {
    const first = host();
    const root = createRoot(first);
    await act(async () => root.render(createElement(LazyTerminal, props('session-1'))));
    expect(first.querySelector('[data-session-id]')).toBeNull();
    expect(first.firstElementChild).not.toBeNull();

    gate.open();
    await settle();
    expect(first.querySelector('[data-session-id="session-1"]')?.textContent).toBe('terminal');
    act(() => root.unmount());
  });

  it('once the script is in, a new tab draws its terminal in its first render', async () => {
    gate.open();
    await preloadTerminal();
    const second = host();
    const root = createRoot(second);
    act(() => root.render(createElement(LazyTerminal, props('session-2'))));
    expect(second.querySelector('[data-session-id="session-2"]')).not.toBeNull();
    act(() => root.unmount());
  });
});
