import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createElement } from 'react';
import { useInstallStore } from '../../stores/installStore';
import OnboardingWizard, { ageLabel, pickerEntries } from './OnboardingWizard';
import { useBeginnerStore } from '../../stores/beginnerStore';
import { useSessionStore, type ClosedSession } from '../../stores/sessionStore';
import { installRecordingBridge, type Answer } from '../../test/recordingBridge';
import { button, click, mount, settle, type Mounted } from '../../test/dom';

describe('ageLabel', () => {
  const now = 1_000_000 * 1000;
  it.each<[number | undefined, string]>([
    [1_000_000 - 59, '59s ago'],
    [1_000_000 - 60, '1m ago'],
    [1_000_000 - 3599, '59m ago'],
    [1_000_000 - 3600, '1h ago'],
    [1_000_000 - 86_400, '1d ago'],
    [1_000_000 + 500, '0s ago'],
    [0, 'Unknown'],
    [undefined, 'Unknown'],
  ])('%j gives %j', (time, label) => expect(ageLabel(time, now)).toBe(label));
});

function closed(sessionName: string, fields: Partial<ClosedSession> = {}): ClosedSession {
  return { sessionName, title: sessionName, createdAt: 0, lastUpdated: 0, attached: false, live: false, ...fields };
}

describe('pickerEntries', () => {
  it('matches folders with and without a trailing "/", open sessions first', () => {
    useSessionStore.setState({ sessions: [], closedSessions: [] });
    useSessionStore.getState().createSession('open', '/p/demo/');
    const list = [
      closed('a', { initialDir: '/p/demo', live: true }),
      closed('b', { initialDir: '/p/demo//' }),
      closed('c'),
      closed('d', { initialDir: '/p/Demo' }),
    ];
    const entries = pickerEntries(useSessionStore.getState().sessions, list, '/p/demo');
    expect(entries.map((e) => [e.title, e.isActive, e.live])).toEqual([
      ['open', true, true],
      ['a', false, true],
      ['b', false, false],
    ]);
  });
});

describe('OnboardingWizard', () => {
  let view: Mounted | undefined;
  let bridge: ReturnType<typeof installRecordingBridge>;
  let listeners: Map<number, (e: unknown) => void>;
  beforeEach(() => {
    localStorage.clear();
    useSessionStore.setState({ sessions: [], activeId: null, closedSessions: [] });
    useBeginnerStore.setState({ hasCompletedOnboarding: false, selectedToolId: null, onboardingStep: 'project_select', projectName: '' });
    useInstallStore.setState({ installs: {} });
    vi.spyOn(navigator, 'platform', 'get').mockReturnValue('Linux x86_64');
  });
  afterEach(() => {
    view?.unmount();
    view = undefined;
    bridge.remove();
    vi.restoreAllMocks();
  });

  const PROJECTS = [{ name: 'demo', path: '/home/ada/ZephForge/demo' }];
  let installed: Record<string, boolean>;

  async function open(answers: Record<string, Answer> = {}) {
    installed = { claude: true, codex: false, gh: false, gemini: false };
    bridge = installRecordingBridge({
      list_project_folders: { ok: PROJECTS },
      check_tools: () => Object.entries(installed).map(([id, available]) => ({ id, available })),
      ...answers,
    });
    // Event listeners by the callback the bridge was handed.
    listeners = new Map();
    let next = 1;
    window.__ZEPH_BRIDGE__!.transformCallback = (cb) => {
      listeners.set(next, cb);
      return next++;
    };
    const onCreateSession = vi.fn();
    const onRestoreSession = vi.fn();
    const onClose = vi.fn();
    view = await mount(createElement(OnboardingWizard, { onCreateSession, onRestoreSession, onClose }));
    await settle();
    return { onCreateSession, onRestoreSession, onClose, host: view.host };
  }
  const emitLog = (line: string) => {
    for (const cb of listeners.values()) cb({ event: 'ai-install-log-codex', id: 1, payload: line });
  };
  const card = (host: HTMLElement, id: string) => host.querySelector<HTMLElement>(`[data-tool-card=${id}]`)!;

  it('on the first run goes project, tool, ready, and starts building with the choice', async () => {
    const { onCreateSession, host } = await open();
    expect(host.textContent).toContain('~/ZephForge/demo');
    await click(host.querySelector('[data-project=demo]'));
    expect(host.textContent).toContain('Choose your AI tool');
    expect(card(host, 'claude').textContent).toContain('Installed');
    expect(card(host, 'codex').textContent).toContain('Not found');
    await click(card(host, 'codex').querySelector('button'));
    expect(onCreateSession).not.toHaveBeenCalled();
    expect(card(host, 'codex').querySelector('[data-install-panel]')).not.toBeNull();
    await click(card(host, 'claude').querySelector('button'));
    expect(host.textContent).toContain("You're all set");
    expect(host.textContent).toContain('Project demo with Claude Code');
    await click(button(host, 'Start Building'));
    expect(onCreateSession).toHaveBeenCalledWith('demo', '/home/ada/ZephForge/demo', 'claude');
    expect(useBeginnerStore.getState().hasCompletedOnboarding).toBe(true);
  });

  it('after the first run creates the session straight from the tool step', async () => {
    useBeginnerStore.setState({ hasCompletedOnboarding: true });
    const { onCreateSession, host } = await open();
    await click(host.querySelector('[data-project=demo]'));
    await click(card(host, 'claude').querySelector('button'));
    expect(onCreateSession).toHaveBeenCalledWith('demo', '/home/ada/ZephForge/demo', 'claude');
  });

  it('installs once however often it is pressed, shows the lines live, and checks again', async () => {
    let finish: (ok: boolean) => void = () => {};
    const { host } = await open({ install_ai_tool: () => new Promise<boolean>((resolve) => (finish = resolve)) });
    await click(host.querySelector('[data-project=demo]'));
    await click(card(host, 'codex').querySelector('button'));
    const installButton = () =>
      [...card(host, 'codex').querySelectorAll<HTMLButtonElement>('[data-install-panel] button')].find(
        (b) => b.textContent?.includes('Install OpenAI Codex automatically') || b.textContent?.includes('Installing'),
      );
    await click(installButton());
    expect(installButton()!.textContent).toBe('Installing OpenAI Codex...');
    installButton()!.disabled = false; // a press that reaches it all the same
    await click(installButton());
    expect(bridge.calls.filter((c) => c.cmd === 'install_ai_tool')).toEqual([{ cmd: 'install_ai_tool', args: { toolId: 'codex' } }]);
    expect(bridge.calls.filter((c) => c.cmd === 'plugin:event|listen').map((c) => c.args.event)).toEqual(['ai-install-log-codex']);
    emitLog('[1/2] Node.js already installed, skipping.');
    emitLog('added 1 package');
    await settle();
    expect(host.querySelector('[data-install-log]')!.textContent).toBe('[1/2] Node.js already installed, skipping.\nadded 1 package');
    installed.codex = true;
    finish(true);
    await settle();
    expect(bridge.calls.filter((c) => c.cmd === 'check_tools')).toHaveLength(2);
    expect(card(host, 'codex').textContent).toContain('Installed');
    expect(card(host, 'codex').querySelector('[data-install-panel]')).toBeNull();
    expect(bridge.calls.filter((c) => c.cmd === 'plugin:event|unlisten')).toHaveLength(1);
  });

  it('an install goes on when the launcher closes, shows as under way when it opens again, and is not started twice', async () => {
    let finish: (ok: boolean) => void = () => {};
    let { host } = await open({ install_ai_tool: () => new Promise<boolean>((resolve) => (finish = resolve)) });
    await click(host.querySelector('[data-project=demo]'));
    await click(card(host, 'codex').querySelector('button'));
    await click(button(card(host, 'codex'), 'Install OpenAI Codex automatically'));
    emitLog('fetching @openai/codex');
    await settle();
    view!.unmount();
    view = await mount(createElement(OnboardingWizard, { onCreateSession: vi.fn(), onRestoreSession: vi.fn(), onClose: vi.fn() }));
    await settle();
    host = view.host;
    useBeginnerStore.getState().setOnboardingStep('ai_model');
    await settle();
    expect(card(host, 'codex').textContent).toContain('Installing...');
    await click(card(host, 'codex').querySelector('button'));
    const again = [...card(host, 'codex').querySelectorAll<HTMLButtonElement>('[data-install-panel] button')].find(
      (b) => b.textContent === 'Installing OpenAI Codex...',
    )!;
    expect(again.disabled).toBe(true);
    expect(host.querySelector('[data-install-log]')!.textContent).toBe('fetching @openai/codex');
    again.disabled = false; // a press that reaches it all the same
    await click(again);
    expect(bridge.calls.filter((c) => c.cmd === 'install_ai_tool')).toHaveLength(1);
    installed.codex = true;
    finish(true);
    await settle();
    expect(card(host, 'codex').textContent).toContain('Installed');
  });

  it('keeps the lines and offers a retry when the install fails', async () => {
    const { host } = await open({ install_ai_tool: { err: 'failed to spawn sh: denied' } });
    await click(host.querySelector('[data-project=demo]'));
    await click(card(host, 'codex').querySelector('button'));
    await click(button(card(host, 'codex'), 'Install OpenAI Codex automatically'));
    expect(host.querySelector('[data-install-log]')!.textContent).toBe('Error: failed to spawn sh: denied');
    expect(card(host, 'codex').textContent).toContain('Auto-install failed. You can retry above or follow the manual steps below.');
    expect(button(card(host, 'codex'), 'Retry install OpenAI Codex')).toBeDefined();
  });

  it("offers a project's kept sessions: the open one only closes, a closed one restores", async () => {
    useSessionStore.getState().createSession('here', '/home/ada/ZephForge/demo/');
    useSessionStore.setState({
      closedSessions: [closed('sess_kept', { initialDir: '/home/ada/ZephForge/demo', live: true, toolId: 'codex', lastUpdated: 1 })],
    });
    const { onClose, onRestoreSession, host } = await open();
    expect(host.querySelector('[data-project=demo]')!.textContent).toContain('2 sessions');
    await click(host.querySelector('[data-project=demo]'));
    const rows = [...host.querySelectorAll('[data-session-entry]')];
    expect(rows.map((r) => r.querySelector('button')!.textContent!.match(/(Active|Running|Restore)$/)?.[0])).toEqual(['Active', 'Running']);
    expect(rows[1]!.textContent).toContain('OpenAI Codex');
    expect(rows[1]!.textContent).toContain('running');
    await click(rows[0]!.querySelector('button'));
    expect(onClose).toHaveBeenCalledTimes(1);
    await click(rows[1]!.querySelector('button'));
    expect(onRestoreSession).toHaveBeenCalledWith('sess_kept');
  });

  it("shows the back end's reason when a project cannot be made", async () => {
    const { host } = await open({ create_project_folder: { err: "A project named 'demo' already exists" } });
    const field = host.querySelector<HTMLInputElement>('input[placeholder="New project name"]')!;
    expect(button(host, 'Create Project')!.disabled).toBe(true);
    useBeginnerStore.getState().setProjectName(' demo ');
    await settle();
    await click(button(host, 'Create Project'));
    expect(bridge.calls.filter((c) => c.cmd === 'create_project_folder')).toEqual([
      { cmd: 'create_project_folder', args: { name: 'demo' } },
    ]);
    expect(host.textContent).toContain("A project named 'demo' already exists");
    expect(field).toBeDefined();
  });
});
