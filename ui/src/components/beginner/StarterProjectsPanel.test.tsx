import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createElement } from 'react';
import StarterProjectsPanel, {
  CACHE_FRESH_MS,
  clearStarterCache,
  languageColor,
  NO_ACCOUNT,
  STARTER_TIMEOUT_MS,
  starterCloneLine,
  TIMED_OUT,
} from './StarterProjectsPanel';
import { button, click, mount, settle, type Mounted } from '../../test/dom';

const API = 'http://127.0.0.1:8123';
const REPOS = [
  {
    id: 1,
    name: 'next-starter',
    description: 'A Next.js site',
    language: 'TypeScript',
    stargazers_count: 12,
    clone_url: 'https://git.example/next-starter.git',
  },
  { id: 2, name: 'plain', description: '', language: null, stargazers_count: 0, clone_url: 'https://git.example/plain.git' },
  { id: 3, name: '!!!', description: null, language: 'Go', stargazers_count: 1, clone_url: 'https://git.example/x.git' },
  { id: 4, name: 'insecure', description: null, language: null, stargazers_count: 0, clone_url: 'http://git.example/i.git' },
];

function target(name: string) {
  const t = `$HOME/ZephForge/${name}`;
  return {
    t,
    line: (url: string) =>
      `mkdir -p $HOME/ZephForge && if [ -d "${t}" ]; then echo "Already exists: ${t}" && cd "${t}"; else git clone ${url} "${t}" && cd "${t}"; fi`,
  };
}

describe('starterCloneLine', () => {
  it.each([
    ['next-starter', 'https://git.example/next-starter.git', target('next-starter').line(`'https://git.example/next-starter.git'`)],
    ['My Repo!', 'https://git.example/r.git', target('MyRepo').line(`'https://git.example/r.git'`)],
    ['v1.2_beta-3', 'https://git.example/v.git', target('v1.2_beta-3').line(`'https://git.example/v.git'`)],
    ['ünï', 'https://git.example/u.git', target('n').line(`'https://git.example/u.git'`)],
    ['$(rm -rf ~)', 'https://git.example/x.git', target('rm-rf').line(`'https://git.example/x.git'`)],
    ['!!! ???', 'https://git.example/x.git', null],
    ['', 'https://git.example/x.git', null],
    ['ok', 'http://git.example/ok.git', null],
    ['ok', 'git@git.example:ok.git', null],
    ['ok', ' https://git.example/ok.git', null],
    ['ok', "https://git.example/it's.git", target('ok').line(`'https://git.example/it'\\''s.git'`)],
  ])('%j from %j', (name, clone_url, expected) => {
    expect(starterCloneLine({ name, clone_url })).toBe(expected);
  });

  it('gives each listed language its colour and every other one grey', () => {
    expect(languageColor('Swift')).toBe('#F05138');
    expect(languageColor('C#')).toBe('#178600');
    expect(languageColor('Zig')).toBe('#888');
  });
});

describe('StarterProjectsPanel', () => {
  let view: Mounted | undefined;
  let fetchMock: ReturnType<typeof vi.fn>;
  beforeEach(() => {
    clearStarterCache();
    window.__ZEPH_SETTINGS__ = { github_api: API, starter_account: 'zeph-starters' };
    fetchMock = vi.fn(async () => new Response(JSON.stringify(REPOS), { status: 200 }));
    vi.stubGlobal('fetch', fetchMock);
  });
  afterEach(() => {
    view?.unmount();
    view = undefined;
    vi.unstubAllGlobals();
    vi.useRealTimers();
    delete window.__ZEPH_SETTINGS__;
  });

  async function open() {
    view?.unmount();
    const lines: string[] = [];
    const onClose = vi.fn();
    view = await mount(createElement(StarterProjectsPanel, { onSelectRepo: (line) => lines.push(line), onClose }));
    await settle();
    return { lines, onClose, host: view.host };
  }
  const row = (host: HTMLElement, name: string) =>
    [...host.querySelectorAll<HTMLButtonElement>('button[data-repo]')].find((b) => b.dataset.repo === name);

  it('asks for the account public repositories and lists them in the order given', async () => {
    const { host } = await open();
    expect(fetchMock.mock.calls.map((call) => call[0])).toEqual([`${API}/users/zeph-starters/repos?type=public&sort=updated&per_page=30`]);
    expect([...host.querySelectorAll('button[data-repo]')].map((b) => b.getAttribute('data-repo'))).toEqual(REPOS.map((r) => r.name));
    const first = row(host, 'next-starter')!;
    expect(first.textContent).toContain('A Next.js site');
    expect(first.querySelector('[data-language]')?.textContent).toBe('TypeScript');
    expect(first.querySelector('[data-stars]')?.textContent).toBe('12');
    const plain = row(host, 'plain')!;
    expect(plain.querySelector('[data-language]')).toBeNull();
    expect(plain.querySelector('[data-stars]')).toBeNull();
  });

  it('a pick types the line and closes; one that cannot be chosen does nothing', async () => {
    const { lines, onClose, host } = await open();
    await click(row(host, '!!!'));
    await click(row(host, 'insecure'));
    expect(lines).toEqual([]);
    expect(onClose).not.toHaveBeenCalled();
    await click(row(host, 'next-starter'));
    expect(lines).toEqual([target('next-starter').line(`'https://git.example/next-starter.git'`)]);
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it('keeps a list for 5 minutes across openings, then asks again', async () => {
    vi.useFakeTimers({ toFake: ['Date'] });
    vi.setSystemTime(new Date('2026-12-15T12:00:00Z'));
    await open();
    expect(fetchMock).toHaveBeenCalledTimes(1);
    vi.setSystemTime(Date.now() + CACHE_FRESH_MS);
    const { host } = await open();
    expect(fetchMock).toHaveBeenCalledTimes(1);
    expect(host.querySelectorAll('button[data-repo]')).toHaveLength(REPOS.length);
    vi.setSystemTime(Date.now() + 1);
    let answer: (r: Response) => void = () => {};
    fetchMock.mockImplementationOnce(() => new Promise<Response>((resolve) => (answer = resolve)));
    const later = await open();
    expect(fetchMock).toHaveBeenCalledTimes(2);
    // A stale list is not shown meanwhile: the spinner is.
    expect(later.host.querySelector('[role="status"]')).not.toBeNull();
    answer(new Response('[]', { status: 200 }));
    await settle();
    expect(later.host.textContent).toContain('No repositories found.');
  });

  it.each([
    [() => new Response('{}', { status: 403 }), 'GitHub rate limit reached. Try again in a minute.'],
    [() => new Response('{}', { status: 404 }), 'Failed to fetch repos (404)'],
    [() => new Response('{}', { status: 500 }), 'Failed to fetch repos (500)'],
    [() => new Response('<html>', { status: 200 }), 'Network error. Check your connection.'],
    [() => Promise.reject(new TypeError('Failed to fetch')), 'Network error. Check your connection.'],
  ])('shows a failure with Retry (%#), and Retry asks again', async (reply, text) => {
    fetchMock.mockImplementationOnce(async () => reply());
    const { host } = await open();
    expect(host.textContent).toContain(text);
    expect(host.querySelector('button[data-repo]')).toBeNull();
    await click(button(host, 'Retry'));
    expect(fetchMock).toHaveBeenCalledTimes(2);
    expect(host.textContent).not.toContain(text);
    expect(host.querySelectorAll('button[data-repo]')).toHaveLength(REPOS.length);
  });

  it('says what to set and where when no starter account is set, asks nothing and offers no Retry', async () => {
    window.__ZEPH_SETTINGS__ = { github_api: API, starter_account: '' };
    const { host } = await open();
    expect(fetchMock).not.toHaveBeenCalled();
    expect(host.textContent).toContain(NO_ACCOUNT);
    expect(NO_ACCOUNT).toContain('"starter_account" in services.json');
    expect(button(host, 'Retry')).toBeUndefined();
  });

  it('gives up on a server that never answers after 15 s, with one request for every opening meanwhile', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    try {
      // Accepts and never answers, until the request is called off.
      fetchMock.mockImplementation(
        (_url: string, init?: RequestInit) =>
          new Promise((_resolve, reject) =>
            init?.signal?.addEventListener('abort', () => reject(new DOMException('aborted', 'AbortError'))),
          ),
      );
      const first = await open();
      const again = await open();
      expect(fetchMock).toHaveBeenCalledTimes(1);
      expect(again.host.textContent).not.toContain(TIMED_OUT);
      await vi.advanceTimersByTimeAsync(STARTER_TIMEOUT_MS - 1);
      expect(again.host.textContent).not.toContain(TIMED_OUT);
      await vi.advanceTimersByTimeAsync(1);
      await settle();
      expect(again.host.textContent).toContain(TIMED_OUT);
      expect(button(again.host, 'Retry')).toBeDefined();
      expect(first.host.isConnected).toBe(false);
    } finally {
      vi.useRealTimers();
    }
  });
});
