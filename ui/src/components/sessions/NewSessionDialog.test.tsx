import { beforeEach, describe, expect, it, vi } from 'vitest';
import { createElement } from 'react';
import NewSessionDialog from './NewSessionDialog';
import { useSessionStore, type ClosedSession } from '../../stores/sessionStore';
import { HOST_PROBLEM, PORT_PROBLEM, SSH_HOSTS_KEY, useSshHostStore } from '../../stores/sshHostStore';
import type { Answer } from '../../test/recordingBridge';
import { button, click, pressEnter, settle, typeText } from '../../test/dom';
import { componentView } from '../../test/view';

const PROJECTS = [
  { name: 'demo', path: '/home/ada/ZephForge/demo/' },
  { name: 'site', path: '/home/ada/ZephForge/site' },
];

function closed(sessionName: string, fields: Partial<ClosedSession> = {}): ClosedSession {
  return { sessionName, title: sessionName, createdAt: 1, lastUpdated: 2, attached: false, live: false, ...fields };
}

describe('NewSessionDialog', () => {
  const view = componentView();
  beforeEach(() => {
    localStorage.clear();
    useSshHostStore.setState({ hosts: [] });
    useSessionStore.setState({ sessions: [], activeId: null, closedSessions: [] });
  });
  async function open(answers: Record<string, Answer> = {}, defaultName?: string) {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const onConfirm = vi.fn();
    const onConfirmSSH = vi.fn();
    const onClose = vi.fn();
    const host = await view.open(createElement(NewSessionDialog, { onConfirm, onConfirmSSH, onClose, defaultName }), {
      scan_network: { err: 'Command scan_network not found' },
      list_project_folders: { ok: PROJECTS },
      // The closed list the test set stays as it is.
      list_daemon_sessions: { err: 'no daemon' },
      ...answers,
    });
    await settle();
    return { onConfirm, onConfirmSSH, onClose, host };
  }
  const section = (host: HTMLElement, title: string) => host.querySelector<HTMLElement>(`[data-section="${title}"]`)!;
  const input = (host: HTMLElement, placeholder: string) => host.querySelector<HTMLInputElement>(`input[placeholder="${placeholder}"]`)!;

  it('creates a trimmed title, or "Terminal", and starts with the given name selected', async () => {
    const { onConfirm, onClose, host } = await open({}, 'demo');
    const title = input(host, 'e.g., my-project');
    expect(document.activeElement).toBe(title);
    expect([title.selectionStart, title.selectionEnd]).toEqual([0, 4]);
    await typeText(title, '  my work  ');
    await pressEnter(title);
    expect(onConfirm).toHaveBeenLastCalledWith('my work');
    await typeText(title, '   ');
    await click(button(host, 'Create'));
    expect(onConfirm).toHaveBeenLastCalledWith('Terminal');
    expect(onClose).toHaveBeenCalledTimes(2);
  });

  it('says a failed scan found nothing, and lists the projects with their sessions, slashes aside', async () => {
    useSessionStore.getState().createSession('open one', '/home/ada/ZephForge/demo');
    useSessionStore.setState({
      closedSessions: [
        closed('kept', { initialDir: '/home/ada/ZephForge/demo', toolId: 'claude' }),
        closed('stray', { initialDir: '/elsewhere' }),
        closed('nowhere'),
      ],
    });
    const { onConfirm, onClose, host } = await open();
    expect(section(host, 'Nearby Devices').textContent).toContain('No SSH devices found nearby.');
    expect(console.error).toHaveBeenCalledWith('[NewSessionDialog] scan_network failed:', 'Command scan_network not found');
    const demo = host.querySelector<HTMLElement>('[data-project=demo]')!;
    expect(demo.textContent).toBe('demo2');
    expect(demo.querySelector('svg.lucide-chevron-right')).not.toBeNull();
    expect(host.querySelector('[data-project=site]')!.textContent).toBe('site');
    expect([...section(host, 'Other Sessions').querySelectorAll('[data-testid=other-session]')].map((r) => r.textContent)).toEqual([
      'stray×',
      'nowhere×',
    ]);
    await click(demo.querySelector('[role=button]'));
    expect(demo.textContent).toContain('open oneActive');
    expect(demo.textContent).toContain('keptClaude CodeRestore');
    await click([...demo.querySelectorAll('[role=button]')].find((r) => r.textContent === 'New session'));
    expect(onConfirm).toHaveBeenCalledWith('demo', '/home/ada/ZephForge/demo/');
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it('asks before "Clear Sessions" ends every closed session, with how many run', async () => {
    useSessionStore.setState({
      closedSessions: [closed('a', { initialDir: '/home/ada/ZephForge/site', live: true }), closed('b', { live: true }), closed('c')],
    });
    const { host } = await open();
    await click(button(host, 'Clear Sessions'));
    expect(host.querySelector('[data-testid=clear-question]')!.textContent).toContain(
      'End 3 sessions for good (2 running), also those under projects?',
    );
    expect(view.bridge.calls.filter((c) => c.cmd === 'kill_session')).toEqual([]);
    await click(button(host, 'Keep'));
    expect(useSessionStore.getState().closedSessions).toHaveLength(3);
    await click(button(host, 'Clear Sessions'));
    await click(button(host, 'End All'));
    expect(view.bridge.calls.filter((c) => c.cmd === 'kill_session').map((c) => c.args.name)).toEqual(['a', 'b', 'c']);
    expect(useSessionStore.getState().closedSessions).toEqual([]);
  });

  it('connects to a nearby device by its host name and saves it; the port keeps digits only', async () => {
    const { onConfirmSSH, onClose, host } = await open({
      scan_network: { ok: [{ service_name: 'pi', hostname: 'pi.local', ip_address: null, port: 2222 }] },
    });
    await click([...section(host, 'Nearby Devices').querySelectorAll('[role=button]')][0]);
    expect(host.textContent).toContain('Connect via SSH');
    expect(input(host, 'Hostname or IP').value).toBe('pi.local');
    expect(input(host, '22').value).toBe('2222');
    expect(button(host, 'Connect')!.disabled).toBe(true);
    await typeText(input(host, 'Username'), 'ada');
    await typeText(input(host, '22'), '70a000');
    expect(input(host, '22').value).toBe('70000');
    expect(host.querySelector('[data-testid=host-problem]')!.textContent).toBe(PORT_PROBLEM);
    expect(button(host, 'Connect')!.disabled).toBe(true);
    await typeText(input(host, '22'), '2222');
    await pressEnter(input(host, 'Username'));
    const saved = useSshHostStore.getState().hosts;
    expect(saved).toEqual([{ id: expect.stringMatching(/^ssh-\d+-\d+$/), name: 'pi', hostname: 'pi.local', username: 'ada', port: 2222 }]);
    expect(JSON.parse(localStorage.getItem(SSH_HOSTS_KEY)!)).toEqual(saved);
    expect(onConfirmSSH).toHaveBeenCalledWith(saved[0]);
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it('refuses a host that is an option, and edits a saved host in place', async () => {
    useSshHostStore.getState().addHost({ name: 'box', hostname: 'box.lan', username: 'ada', port: 22 });
    const { onConfirmSSH, host } = await open();
    expect(section(host, 'SSH Hosts').textContent).toContain('ada@box.lan');
    await click(button(host, 'Edit'));
    expect(host.textContent).toContain('Edit Host');
    await typeText(input(host, 'Hostname or IP'), '-oProxyCommand=touch /tmp/x');
    expect(host.querySelector('[data-testid=host-problem]')!.textContent).toBe(HOST_PROBLEM);
    await pressEnter(input(host, 'Hostname or IP'));
    expect(useSshHostStore.getState().hosts[0]!.hostname).toBe('box.lan');
    await typeText(input(host, 'Hostname or IP'), '10.0.0.7');
    await typeText(input(host, '22'), '');
    await typeText(input(host, 'Display name (optional)'), '');
    await click(button(host, 'Save'));
    expect(useSshHostStore.getState().hosts).toEqual([expect.objectContaining({ name: '10.0.0.7', hostname: '10.0.0.7', port: 22 })]);
    expect(host.textContent).toContain('New Session');
    expect(onConfirmSSH).not.toHaveBeenCalled();
    await click(host.querySelector('[data-testid=ssh-host]'));
    expect(onConfirmSSH).toHaveBeenCalledWith(useSshHostStore.getState().hosts[0]);
  });
});
