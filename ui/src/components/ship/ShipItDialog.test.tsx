import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, createElement } from 'react';
import ShipItDialog, { netlifyDeployUrl, repoNameFor, vercelImportUrl } from './ShipItDialog';
import { installRecordingBridge, type Answer } from '../../test/recordingBridge';
import { button, click, mount, settle, type Mounted } from '../../test/dom';

const DIR = '/home/ada/ZephForge/Shop';
const WEB = 'http://127.0.0.1:9400';
const SIGNED_IN = { authenticated: true, username: 'ada', avatar_url: 'https://avatars.example/ada' };
const NO_REMOTE = { hasGit: false, remote: null };
const CREATED = { clone_url: `${WEB}/ada/shop.git`, html_url: `${WEB}/ada/shop`, full_name: 'ada/shop', ssh_url: null };

async function advance(ms: number) {
  await act(async () => void (await vi.advanceTimersByTimeAsync(ms)));
}

describe('repoNameFor', () => {
  it.each([
    ['/home/ada/My App!', 'my-app-'],
    ['C:\\Users\\ada\\Shop.v2_x', 'shop.v2_x'],
    ['/home/ada/Café  Bar', 'caf---bar'],
    ['/home/ada/site/', 'my-project'],
    [undefined, 'my-project'],
  ])('%s gives %s', (dir, name) => expect(repoNameFor(dir)).toBe(name));
});

describe('ShipItDialog', () => {
  let view: Mounted | undefined;
  let bridge: ReturnType<typeof installRecordingBridge>;
  const onSendCommand = vi.fn();
  const onClose = vi.fn();

  beforeEach(() => {
    window.__ZEPH_SETTINGS__ = { github_web: WEB, vercel_web: 'https://vercel.example', netlify_app: 'https://netlify.example' };
    onSendCommand.mockReset();
    onClose.mockReset();
  });
  afterEach(() => {
    view?.unmount();
    view = undefined;
    bridge.remove();
    delete window.__ZEPH_SETTINGS__;
    vi.useRealTimers();
    vi.restoreAllMocks();
  });

  const sent = (cmd: string) => bridge.calls.filter((c) => c.cmd === cmd);
  const step = () => view!.host.querySelector<HTMLElement>('[data-testid="ship-it"]')?.dataset.step;
  const opened = () => sent('plugin:shell|open').map((c) => c.args.path);

  async function open(answers: Record<string, Answer>, projectDir: string | null = DIR) {
    bridge = installRecordingBridge(answers);
    view = await mount(createElement(ShipItDialog, { projectDir: projectDir ?? undefined, onSendCommand, onClose }));
    await settle();
  }

  it('signs in by device code, polling interval + 1 s apart and slower after a slow_down, then creates and pushes', async () => {
    vi.useFakeTimers();
    const polls: Answer[] = [
      { ok: { status: 'pending' } },
      { ok: { status: 'pending', interval: 10 } },
      { ok: { status: 'complete', username: 'ada', avatar_url: null } },
    ];
    let poll = 0;
    await open({
      github_auth_status: { ok: { authenticated: false } },
      github_device_start: { ok: { device_code: 'dc1', user_code: 'WDJB-MJHT', verification_uri: `${WEB}/login/device`, interval: 5 } },
      github_device_poll: () => {
        const answer = polls[poll++]!;
        return 'ok' in answer ? answer.ok : null;
      },
      github_create_repo: { ok: CREATED },
      github_push_repo: { ok: 'Pushed successfully' },
    });
    expect(step()).toBe('connect');
    expect(view!.host.textContent).toContain('Connect GitHub to push your project and make it live');
    await click(button(view!.host, 'Connect GitHub'));
    expect(step()).toBe('polling');
    expect(view!.host.querySelector('[data-user-code]')!.textContent).toBe('WDJB-MJHT');
    expect(opened()).toEqual([`${WEB}/login/device`]);

    await advance(5999);
    expect(sent('github_device_poll')).toHaveLength(0);
    await advance(1);
    expect(sent('github_device_poll')).toEqual([{ cmd: 'github_device_poll', args: { deviceCode: 'dc1', interval: 5 } }]);
    await advance(6000); // answered with slow_down's new pace
    expect(sent('github_device_poll')).toHaveLength(2);
    await advance(10_999);
    expect(sent('github_device_poll')).toHaveLength(2);
    await advance(1);
    expect(sent('github_device_poll')[2]!.args).toEqual({ deviceCode: 'dc1', interval: 10 });
    await settle();

    expect(sent('github_create_repo')).toEqual([{ cmd: 'github_create_repo', args: { name: 'shop', description: null, private: false } }]);
    expect(sent('github_push_repo')).toEqual([{ cmd: 'github_push_repo', args: { projectDir: DIR, cloneUrl: `${WEB}/ada/shop.git` } }]);
    expect(step()).toBe('done');
    expect(view!.host.textContent).toContain('Pushed to GitHub!');
    await advance(20_000);
    expect(sent('github_device_poll')).toHaveLength(3);

    await click(button(view!.host, 'Vercel'));
    await click(button(view!.host, `${WEB}/ada/shop`));
    expect(opened().slice(1)).toEqual([vercelImportUrl(`${WEB}/ada/shop`), `${WEB}/ada/shop`]);
    expect(vercelImportUrl(`${WEB}/ada/shop`)).toBe('https://vercel.example/new/import?s=http%3A%2F%2F127.0.0.1%3A9400%2Fada%2Fshop');
    expect(netlifyDeployUrl(`${WEB}/ada/shop`)).toBe(
      'https://netlify.example/start/deploy?repository=http%3A%2F%2F127.0.0.1%3A9400%2Fada%2Fshop',
    );
    await click(button(view!.host, 'Done'));
    expect(onClose).toHaveBeenCalledOnce();
  });

  it('shows the dashboard for a project already on GitHub, creating nothing, and hands the Git actions to the terminal', async () => {
    vi.useFakeTimers();
    await open({
      github_auth_status: { ok: SIGNED_IN },
      github_check_repo: {
        ok: { hasGit: true, remote: `${WEB}/ada/shop.git`, isGitHub: true, htmlUrl: `${WEB}/ada/shop`, repoName: 'shop' },
      },
    });
    expect(step()).toBe('dashboard');
    expect(sent('github_check_repo')[0]!.args).toEqual({ projectDir: DIR });
    expect(sent('github_create_repo')).toEqual([]);
    expect(view!.host.querySelector('[data-repo-name]')!.textContent).toBe('shop');
    await click(button(view!.host, 'Deploy to Netlify'));
    expect(opened()).toEqual([netlifyDeployUrl(`${WEB}/ada/shop`)]);

    await click(button(view!.host, 'Commit & Push'));
    expect(onClose).toHaveBeenCalledOnce();
    expect(onSendCommand).not.toHaveBeenCalled();
    await advance(100);
    expect(onSendCommand).toHaveBeenCalledWith('Commit all changes and push to GitHub');
  });

  it('leaves the deploy section out while no repository page is known', async () => {
    await open({
      github_auth_status: { ok: SIGNED_IN },
      github_check_repo: { ok: { hasGit: true, remote: 'git@github.com:ada/shop.git', isGitHub: true, repoName: '' } },
    });
    expect(step()).toBe('dashboard');
    expect(view!.host.querySelector('[data-deploy]')).toBeNull();
    expect(view!.host.querySelector('[data-repo-name]')!.textContent).toBe('repo');
  });

  it('pushes to the user’s own repository when the name is taken', async () => {
    await open({
      github_auth_status: { ok: SIGNED_IN },
      github_check_repo: {
        ok: {
          hasGit: true,
          remote: 'https://gitlab.example/ada/shop.git',
          isGitHub: false,
          htmlUrl: 'https://gitlab.example/ada/shop.git',
          repoName: 'shop',
        },
      },
      github_create_repo: {
        err: 'Failed to create repo: {"message":"Repository creation failed.","errors":[{"message":"name already exists on this account"}]}',
      },
      github_push_repo: { ok: 'Pushed successfully' },
    });
    expect(sent('github_push_repo')[0]!.args).toEqual({ projectDir: DIR, cloneUrl: `${WEB}/ada/shop.git` });
    expect(step()).toBe('done');
    expect(button(view!.host, `${WEB}/ada/shop`)).toBeDefined();
  });

  it('shows a failure with Try Again, which starts a new sign-in', async () => {
    await open({
      github_auth_status: { ok: SIGNED_IN },
      github_check_repo: { ok: NO_REMOTE },
      github_create_repo: { ok: CREATED },
      github_push_repo: { err: 'git push -u origin main failed: rejected' },
    });
    expect(step()).toBe('error');
    expect(view!.host.querySelector('[data-error]')!.textContent).toBe('git push -u origin main failed: rejected');
    await click(button(view!.host, 'Try Again'));
    expect(step()).toBe('connect');
  });

  it('lists the files that kept the push from going out', async () => {
    const refusal =
      'Nothing was pushed: these files hold secrets and must never leave this machine. Take them out of the project and its history, then try again.' +
      '\n.env.local (in an earlier commit)\n.npmrc (in an earlier commit)\nkeys/id_rsa (in an earlier commit)';
    await open({
      github_auth_status: { ok: SIGNED_IN },
      github_check_repo: { ok: NO_REMOTE },
      github_create_repo: { ok: CREATED },
      github_push_repo: { err: refusal },
    });
    expect(step()).toBe('error');
    expect(view!.host.querySelector('[data-error] p')!.textContent).toMatch(/^Nothing was pushed: /);
    expect([...view!.host.querySelectorAll('[data-error-list] li')].map((li) => li.textContent)).toEqual([
      '.env.local (in an earlier commit)',
      '.npmrc (in an earlier commit)',
      'keys/id_rsa (in an earlier commit)',
    ]);
  });

  it('says so when there is no project folder', async () => {
    await open({ github_auth_status: { ok: SIGNED_IN } }, null);
    expect(sent('github_check_repo')).toEqual([]);
    expect(view!.host.querySelector('[data-error]')!.textContent).toBe('No project directory');
  });

  it('stops polling at a refusal and closes from the veil', async () => {
    vi.useFakeTimers();
    await open({
      github_auth_status: { ok: { authenticated: false } },
      github_device_start: { ok: { device_code: 'dc1', user_code: 'U', verification_uri: `${WEB}/login/device`, interval: 0 } },
      github_device_poll: { err: 'Access denied by user.' },
    });
    await click(button(view!.host, 'Connect GitHub'));
    await advance(1000);
    expect(view!.host.querySelector('[data-error]')!.textContent).toBe('Access denied by user.');
    await advance(5000);
    expect(sent('github_device_poll')).toHaveLength(1);
    await click(view!.host.querySelector('[data-testid="ship-it"]'));
    expect(onClose).toHaveBeenCalledOnce();
  });
});
