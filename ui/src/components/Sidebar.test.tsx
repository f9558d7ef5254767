import { afterEach, describe, expect, it, vi } from 'vitest';
import { act, createElement } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import Sidebar, { type SidebarProps } from './Sidebar';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let root: Root | undefined;
let host: HTMLDivElement | undefined;
afterEach(() => {
  act(() => root?.unmount());
  host?.remove();
});

function render(props: Partial<SidebarProps>) {
  host = document.createElement('div');
  document.body.append(host);
  root = createRoot(host);
  const all: SidebarProps = {
    hasTerminals: false,
    queueCount: 0,
    envFileDetected: false,
    mode: 'advanced',
    onToggleQueue: vi.fn(),
    onToggleFolders: vi.fn(),
    onToggleRepos: vi.fn(),
    onToggleEnvVault: vi.fn(),
    onToggleMode: vi.fn(),
    onNewTerminal: vi.fn(),
    ...props,
  };
  act(() => root!.render(createElement(Sidebar, all)));
  return {
    props: all,
    buttons: [...host.querySelectorAll('button')].map((b) => b.getAttribute('aria-label')),
    badge: host.querySelector('[data-badge]')?.textContent ?? null,
    dotOn: (label: string) => !!host!.querySelector(`button[aria-label="${label}"] [data-dot]`),
    click: (label: string) => act(() => host!.querySelector<HTMLButtonElement>(`button[aria-label="${label}"]`)!.click()),
  };
}

describe('Sidebar', () => {
  it.each<[string, Partial<SidebarProps>, string[], string | null]>([
    ['no session, advanced', { mode: 'advanced', hasTerminals: false, queueCount: 3 }, ['Env Vault', 'Switch to Beginner', 'New Terminal'], null],
    ['no session, beginner', { mode: 'beginner', hasTerminals: false }, ['Env Vault', 'Switch to Advanced', 'New Project'], null],
    ['sessions, advanced, 9 queued', { mode: 'advanced', hasTerminals: true, queueCount: 9 }, ['Command Queue', 'Projects', 'Starter Projects', 'Env Vault', 'Switch to Beginner', 'New Terminal'], '9'],
    ['sessions, advanced, 10 queued', { mode: 'advanced', hasTerminals: true, queueCount: 10 }, ['Command Queue', 'Projects', 'Starter Projects', 'Env Vault', 'Switch to Beginner', 'New Terminal'], '9+'],
    ['sessions, advanced, empty queue', { mode: 'advanced', hasTerminals: true, queueCount: 0 }, ['Command Queue', 'Projects', 'Starter Projects', 'Env Vault', 'Switch to Beginner', 'New Terminal'], null],
    ['sessions, beginner', { mode: 'beginner', hasTerminals: true, queueCount: 4 }, ['Env Vault', 'Switch to Advanced', 'New Project'], null],
  ])('%s', (_name, props, buttons, badge) => {
    const shown = render(props);
    expect(shown.buttons).toEqual(buttons);
    expect(shown.badge).toBe(badge);
  });

  it('raises its callbacks', () => {
    const shown = render({ hasTerminals: true });
    shown.click('Command Queue');
    shown.click('Projects');
    shown.click('Starter Projects');
    shown.click('Env Vault');
    shown.click('Switch to Beginner');
    shown.click('New Terminal');
    expect(shown.props.onToggleFolders).toHaveBeenCalledOnce();
    expect(shown.props.onToggleRepos).toHaveBeenCalledOnce();
    expect(shown.props.onToggleQueue).toHaveBeenCalledOnce();
    expect(shown.props.onToggleMode).toHaveBeenCalledOnce();
    expect(shown.props.onNewTerminal).toHaveBeenCalledOnce();
  });

  it('marks the Env Vault button while the project has an env file', () => {
    expect(render({ envFileDetected: false }).dotOn('Env Vault')).toBe(false);
    act(() => root?.unmount());
    expect(render({ envFileDetected: true }).dotOn('Env Vault')).toBe(true);
  });
});
