import { beforeEach, describe, expect, it, vi } from 'vitest';

// Each store reads its key once, when it loads: a fresh module graph per case.
async function load<T>(path: string): Promise<{ module: T; warnings: string[] }> {
  vi.resetModules();
  const module = (await import(/* @vite-ignore */ path)) as T;
  const { useDebugLogStore } = await import('./debugLogStore');
  const warnings = useDebugLogStore
    .getState()
    .logs.filter((l) => l.level === 'warn' && l.source === 'storage')
    .map((l) => l.message ?? '');
  return { module, warnings };
}

beforeEach(() => {
  localStorage.clear();
  vi.spyOn(console, 'warn').mockImplementation(() => {});
});

const host = { id: 'ssh-1-1', name: 'box', hostname: 'box.lan', username: 'ada', port: 22 };

describe('stored lists, read entry by entry', () => {
  it.each([
    {
      what: 'saved hosts',
      key: 'zeph-ssh-hosts',
      stored: [null, host, { ...host, id: 'ssh-2-2', port: '22' }, 'box', { ...host, id: 'ssh-3-3', hostname: undefined }],
      read: async () => await load<typeof import('./sshHostStore')>('./sshHostStore'),
      value: (m: typeof import('./sshHostStore')) => m.useSshHostStore.getState().hosts,
      want: [host],
      dropped: 4,
    },
    {
      what: 'the queue',
      key: 'zeph-cmd-queue',
      stored: [{ id: 'q-1', command: 'ls' }, null, { id: 'q-2' }, { id: 'q-1', command: 'again' }, { id: 3, command: 'x' }],
      read: async () => load<typeof import('./commandQueueStore')>('./commandQueueStore'),
      value: (m: typeof import('./commandQueueStore')) => m.useCommandQueueStore.getState().queue,
      want: [{ id: 'q-1', command: 'ls' }],
      dropped: 4,
    },
    {
      what: 'the history',
      key: 'zeph-cmd-history',
      stored: ['ls', null, 7, 'pwd', { command: 'x' }],
      read: async () => load<typeof import('./commandQueueStore')>('./commandQueueStore'),
      value: (m: typeof import('./commandQueueStore')) => m.useCommandQueueStore.getState().history,
      want: ['ls', 'pwd'],
      dropped: 3,
    },
  ])(
    '$what: bad entries are dropped, each with a debug-log line, and the good ones kept',
    async ({ key, stored, read, value, want, dropped }) => {
      localStorage.setItem(key, JSON.stringify(stored));
      const { module, warnings } = await read();
      expect(value(module as never)).toEqual(want);
      expect(warnings).toHaveLength(dropped);
      for (const line of warnings) expect(line).toContain(`of "${key}" in local storage`);
    },
  );

  it.each([
    ['zeph-ssh-hosts', 'null'],
    ['zeph-ssh-hosts', '{"a":1}'],
    ['zeph-cmd-queue', '"text"'],
    ['zeph-cmd-history', '{broken'],
  ])('%s holding %s starts empty and says so', async (key, text) => {
    localStorage.setItem(key, text);
    const { module, warnings } = await load<typeof import('./commandQueueStore') & typeof import('./sshHostStore')>(
      key === 'zeph-ssh-hosts' ? './sshHostStore' : './commandQueueStore',
    );
    const list =
      key === 'zeph-ssh-hosts'
        ? module.useSshHostStore.getState().hosts
        : module.useCommandQueueStore.getState()[key === 'zeph-cmd-queue' ? 'queue' : 'history'];
    expect(list).toEqual([]);
    expect(warnings).toHaveLength(1);
  });
});

describe('stored preferences, read field by field', () => {
  it('keeps the fields of their kind and the defaults for the others', async () => {
    localStorage.setItem('terminal-preferences', JSON.stringify({ fontSize: null, lineHeight: 'relaxed', ttsEnabled: 'yes', zoom: 3 }));
    localStorage.setItem('zeph-beginner-prefs', JSON.stringify({ mode: 'expert', hasCompletedOnboarding: true, selectedToolId: 5 }));
    const { module, warnings } = await load<typeof import('./sessionStore')>('./sessionStore');
    expect(module.loadTerminalPreferences()).toEqual({
      fontSize: 'medium',
      lineHeight: 'relaxed',
      fontFamily: 'default',
      ttsEnabled: false,
      zoom: 3,
    });
    const { loadBeginnerPrefs } = await import('./beginnerStore');
    expect(loadBeginnerPrefs()).toEqual({ mode: 'advanced', hasCompletedOnboarding: true, selectedToolId: null });
    expect(warnings.length).toBeGreaterThanOrEqual(2);
    expect(warnings.some((w) => w.includes('fontSize'))).toBe(true);
  });
});
