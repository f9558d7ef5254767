import { afterEach, describe, expect, it, vi } from 'vitest';
import { act, createElement } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { useBuildStore } from '../../stores/buildStore';

const invoke = vi.fn((..._args: unknown[]) => new Promise<unknown>(() => {}));
vi.mock('../../lib/bridge', () => ({ invoke: (...args: unknown[]) => invoke(...args) }));

import { onTerminalLines, setReadAloudEnabled } from '../../lib/readAloud';
import { useSessionStore } from '../../stores/sessionStore';
import Sidebar, { type SidebarProps } from './Sidebar';
import { usePreviewStore } from '../../stores/previewStore';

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
    isWebcamStreaming: false,
    envFileDetected: false,
    mode: 'advanced',
    mobileStatus: 'ready',
    mobileStatusLabel: 'Mobile app can connect',
    onShowMobileStatus: vi.fn(),
    onToggleWebcam: vi.fn(),
    onToggleBuild: vi.fn(),
    onInsertText: vi.fn(),
    onTogglePreview: vi.fn(),
    onToggleQueue: vi.fn(),
    onToggleVoice: vi.fn(),
    onToggleFolders: vi.fn(),
    onToggleRepos: vi.fn(),
    onToggleEnvVault: vi.fn(),
    onShipIt: vi.fn(),
    onToggleMode: vi.fn(),
    onNewTerminal: vi.fn(),
    onLaunchTool: vi.fn(),
    onShowToolSetup: vi.fn(),
    ...props,
  };
  act(() => root!.render(createElement(Sidebar, all)));
  return {
    props: all,
    buttons: [...host.querySelectorAll('button')].map((b) => b.getAttribute('aria-label')),
    badge: host.querySelector('[data-badge]')?.textContent ?? null,
    dotOn: (label: string) => !!host!.querySelector(`button[aria-label="${label}"] [data-dot]`),
    dot: host.querySelector<HTMLElement>('[data-mobile-dot]'),
    click: (label: string) => act(() => host!.querySelector<HTMLButtonElement>(`button[aria-label="${label}"]`)!.click()),
  };
}

describe('Sidebar', () => {
  it.each<[string, Partial<SidebarProps>, string[], string | null]>([
    [
      'no session, advanced',
      { mode: 'advanced', hasTerminals: false, queueCount: 3 },
      ['Env Vault', 'Mobile app can connect', 'Switch to Beginner', 'New Terminal'],
      null,
    ],
    [
      'no session, beginner',
      { mode: 'beginner', hasTerminals: false },
      ['Env Vault', 'Mobile app can connect', 'Switch to Advanced', 'New Project'],
      null,
    ],
    [
      'sessions, advanced, 9 queued',
      { mode: 'advanced', hasTerminals: true, queueCount: 9 },
      [
        "Let's ZephCraft",
        'Insert Image',
        'Webcam',
        'Build',
        'Preview',
        'Split View',
        'Voice Command',
        'Command Queue',
        'Projects',
        'Starter Projects',
        'Ship It',
        'Env Vault',
        'Mobile app can connect',
        'Switch to Beginner',
        'New Terminal',
      ],
      '9',
    ],
    [
      'sessions, advanced, 10 queued',
      { mode: 'advanced', hasTerminals: true, queueCount: 10 },
      [
        "Let's ZephCraft",
        'Insert Image',
        'Webcam',
        'Build',
        'Preview',
        'Split View',
        'Voice Command',
        'Command Queue',
        'Projects',
        'Starter Projects',
        'Ship It',
        'Env Vault',
        'Mobile app can connect',
        'Switch to Beginner',
        'New Terminal',
      ],
      '9+',
    ],
    [
      'sessions, advanced, empty queue',
      { mode: 'advanced', hasTerminals: true, queueCount: 0 },
      [
        "Let's ZephCraft",
        'Insert Image',
        'Webcam',
        'Build',
        'Preview',
        'Split View',
        'Voice Command',
        'Command Queue',
        'Projects',
        'Starter Projects',
        'Ship It',
        'Env Vault',
        'Mobile app can connect',
        'Switch to Beginner',
        'New Terminal',
      ],
      null,
    ],
    [
      'sessions, beginner',
      { mode: 'beginner', hasTerminals: true, queueCount: 4 },
      [
        'Insert Image',
        'Build',
        'Preview',
        'Split View',
        'Ship It',
        'Env Vault',
        'Mobile app can connect',
        'Switch to Advanced',
        'New Project',
      ],
      null,
    ],
  ])('%s', (_name, props, buttons, badge) => {
    const shown = render(props);
    expect(shown.buttons).toEqual(buttons);
    expect(shown.badge).toBe(badge);
  });

  it('raises its callbacks', () => {
    const shown = render({ hasTerminals: true });
    shown.click('Webcam');
    shown.click('Build');
    shown.click('Voice Command');
    shown.click('Command Queue');
    shown.click('Projects');
    shown.click('Starter Projects');
    shown.click('Ship It');
    shown.click('Env Vault');
    shown.click('Switch to Beginner');
    shown.click('New Terminal');
    expect(shown.props.onToggleWebcam).toHaveBeenCalledOnce();
    expect(shown.props.onToggleBuild).toHaveBeenCalledOnce();
    expect(shown.props.onToggleFolders).toHaveBeenCalledOnce();
    expect(shown.props.onToggleRepos).toHaveBeenCalledOnce();
    expect(shown.props.onToggleQueue).toHaveBeenCalledOnce();
    expect(shown.props.onShipIt).toHaveBeenCalledOnce();
    expect(shown.props.onToggleVoice).toHaveBeenCalledOnce();
    expect(shown.props.onToggleMode).toHaveBeenCalledOnce();
    expect(shown.props.onNewTerminal).toHaveBeenCalledOnce();
  });

  it('marks the Webcam button while the companion streams', () => {
    expect(render({ hasTerminals: true, isWebcamStreaming: false }).dotOn('Webcam')).toBe(false);
    act(() => root?.unmount());
    expect(render({ hasTerminals: true, isWebcamStreaming: true }).dotOn('Webcam')).toBe(true);
  });

  it('shows the preview dot once an address was detected, and Split View places the windows', () => {
    invoke.mockClear();
    usePreviewStore.setState({ detectedUrls: [] });
    const shown = render({ hasTerminals: true });
    expect(shown.dotOn('Preview')).toBe(false);
    act(() => usePreviewStore.getState().addDetectedUrl('http://localhost:5173', 'session-1'));
    expect(shown.dotOn('Preview')).toBe(true);
    shown.click('Preview');
    expect(shown.props.onTogglePreview).toHaveBeenCalledOnce();
    shown.click('Split View');
    expect(invoke.mock.calls).toEqual([['preview_split']]);
    usePreviewStore.setState({ detectedUrls: [], url: '' });
  });

  it('marks the Env Vault button while the project has an env file', () => {
    expect(render({ envFileDetected: false }).dotOn('Env Vault')).toBe(false);
    act(() => root?.unmount());
    expect(render({ envFileDetected: true }).dotOn('Env Vault')).toBe(true);
  });

  it('marks the Build button while a build runs', () => {
    expect(render({ hasTerminals: true }).dotOn('Build')).toBe(false);
    act(() => root?.unmount());
    useBuildStore.getState().setIsBuilding(true);
    expect(render({ hasTerminals: true }).dotOn('Build')).toBe(true);
    useBuildStore.getState().setIsBuilding(false);
  });

  it.each<[SidebarProps['mobileStatus'], string, boolean]>([
    ['connected', 'var(--zeph-success)', true],
    ['ready', 'var(--zeph-accent)', true],
    ['offline', 'var(--zeph-text-secondary)', false],
  ])('draws the mobile status %s with its colour', (status, colour, glows) => {
    const shown = render({ mobileStatus: status, mobileStatusLabel: `label ${status}` });
    expect(shown.dot!.style.background).toBe(colour);
    expect(Boolean(shown.dot!.style.boxShadow)).toBe(glows);
    shown.click(`label ${status}`);
    expect(shown.props.onShowMobileStatus).toHaveBeenCalledTimes(1);
  });

  it('shows the speaker while read-aloud is on; a click stops the speech at once', async () => {
    vi.useFakeTimers();
    try {
      useSessionStore.setState({ ttsEnabled: true });
      setReadAloudEnabled(true);
      const shown = render({});
      expect(shown.buttons).toContain('TTS Active');
      // The speech of a reply is under way until the back end answers (never, here).
      await act(async () => {
        onTerminalLines(['> question', 'The answer is here', '❯']);
        await vi.advanceTimersByTimeAsync(500);
      });
      const speaker = () => host!.querySelector<HTMLButtonElement>('button[data-tip$="Speaking"], button[data-tip="TTS Active"]')!;
      expect(speaker().dataset.tip).toBe('Stop Speaking');
      expect(speaker().style.color).toBe('var(--zeph-accent)');
      act(() => speaker().click());
      expect(speaker().dataset.tip).toBe('TTS Active');
      expect(invoke).toHaveBeenLastCalledWith('tts_stop');
      // Clicked while nothing is spoken, it still sends the stop request.
      invoke.mockClear();
      act(() => speaker().click());
      expect(invoke).toHaveBeenCalledWith('tts_stop');

      act(() => useSessionStore.setState({ ttsEnabled: false }));
      expect(host!.querySelector('button[data-tip="TTS Active"]')).toBeNull();
    } finally {
      setReadAloudEnabled(false);
      useSessionStore.setState({ ttsEnabled: false });
      vi.useRealTimers();
    }
  });
});
