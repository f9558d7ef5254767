import { describe, expect, it, vi } from 'vitest';
import { createElement } from 'react';
import { mount, settle } from '../test/dom';
import type { AppState } from './useAppState';

// The panels' and dialogs' script, held back until the test lets it in; asked for or not.
const gate = vi.hoisted(() => {
  let open: () => void = () => {};
  const opened = new Promise<void>((resolve) => (open = resolve));
  return { asked: false, opened, open: () => open() };
});
vi.mock('./overlayViews', async () => {
  gate.asked = true;
  await gate.opened;
  const none = () => null;
  return {
    ApiPanel: none,
    DeviceInfoDialog: none,
    NewSessionDialog: none,
    OnboardingWizard: none,
    ShipItDialog: none,
    ToolSetupDialog: none,
    sidePanels: { debug: () => createElement('div', { 'data-testid': 'debug-panel' }, 'debug') },
  };
});

const { default: AppOverlays } = await import('./AppOverlays');

function state(openPanel: 'debug' | null): AppState {
  const closed = { open: false, set: () => {} };
  return {
    choosingMode: true,
    panel: { open: openPanel, set: () => {}, toggle: () => {}, apiTab: 'docs' },
    shipIt: closed,
    deviceInfo: closed,
    newSession: { ...closed, folder: null, close: () => {} },
    toolSetup: { tool: null, set: () => {} },
    launcher: { ...closed, show: () => {} },
  } as unknown as AppState;
}

describe('the panels and dialogs in a script of their own', () => {
  it('the first screen asks nothing of it; a panel opened before it is in shows once it is', async () => {
    const first = await mount(createElement(AppOverlays, { state: state(null) }));
    await settle();
    expect(first.host.querySelector('[data-testid=mode-chooser]')).not.toBeNull();
    expect(gate.asked).toBe(false);
    first.unmount();

    const opened = await mount(createElement(AppOverlays, { state: state('debug') }));
    await settle();
    expect(gate.asked).toBe(true);
    expect(opened.host.querySelector('[data-testid=debug-panel]')).toBeNull();
    gate.open();
    await settle();
    expect(opened.host.querySelector('[data-testid=debug-panel]')?.textContent).toBe('debug');
    opened.unmount();
  });
});
