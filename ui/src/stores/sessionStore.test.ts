import { beforeEach, describe, expect, it, vi } from 'vitest';

const invoke = vi.fn();
vi.mock('../lib/bridge', () => ({ invoke: (...args: unknown[]) => invoke(...args) }));

import {
  PREFERENCES_KEY,
  closedSessionFromEntry,
  loadTerminalPreferences,
  sessionsInFolder,
  useSessionStore,
  type ClosedSession,
  type TerminalSession,
} from './sessionStore';
import type { ListEntry } from '../types/wire';

const store = useSessionStore;
const initial = store.getState();

function tabs(...names: string[]): string[] {
  return names.map((title) => store.getState().createSession(title));
}
const titles = () => store.getState().sessions.map((s) => s.title);
const activeTitle = () => store.getState().sessions.find((s) => s.id === store.getState().activeId)?.title ?? null;

function entry(name: string, fields: Partial<ListEntry> = {}): ListEntry {
  return {
    name,
    cwd: '/work',
    created_at: 100,
    last_updated: 200,
    attached: false,
    live: true,
    title: name.toUpperCase(),
    tool_id: null,
    origin: null,
    platform: null,
    ...fields,
  };
}

beforeEach(() => {
  store.setState({ ...initial, sessions: [], activeId: null, closedSessions: [], viewMode: 'split' });
  invoke.mockReset();
  invoke.mockResolvedValue(null);
  localStorage.clear();
});

describe('closing tabs', () => {
  it.each([
    {
      name: 'the active middle tab: its right-hand neighbour',
      open: ['a', 'b', 'c'],
      active: 'b',
      close: 'b',
      left: ['a', 'c'],
      then: 'c',
    },
    { name: 'the active last tab: the new last one', open: ['a', 'b', 'c'], active: 'c', close: 'c', left: ['a', 'b'], then: 'b' },
    { name: 'the only tab: none', open: ['a'], active: 'a', close: 'a', left: [], then: null },
    { name: 'a tab that is not active: no change', open: ['a', 'b', 'c'], active: 'a', close: 'b', left: ['a', 'c'], then: 'a' },
  ])('$name', ({ open, active, close, left, then }) => {
    const ids = tabs(...open);
    store.getState().setActive(ids[open.indexOf(active)]!);
    store.getState().closeSession(ids[open.indexOf(close)]!);
    expect(titles()).toEqual(left);
    expect(activeTitle()).toBe(then);
    const closed = store.getState().closedSessions;
    expect(closed.map((c) => c.title)).toEqual([close]);
    expect(closed[0]).toMatchObject({ attached: false, live: false, origin: 'desktop' });
  });

  it('closing an unknown id changes nothing', () => {
    tabs('a');
    const before = store.getState();
    store.getState().closeSession('session-999');
    expect(store.getState()).toBe(before);
  });

  it('close all keeps every tab as a closed session, in tab order, after the ones there', () => {
    store.setState({ closedSessions: [closedSessionFromEntry(entry('sess_old'))] });
    tabs('a', 'b');
    store.getState().closeAll();
    expect(store.getState().sessions).toEqual([]);
    expect(store.getState().activeId).toBeNull();
    expect(store.getState().closedSessions.map((c) => c.title)).toEqual(['SESS_OLD', 'a', 'b']);
  });
});

describe('new tabs', () => {
  it('get fresh ids and names, the title "Terminal" when empty, and become active', () => {
    const [first, second] = [store.getState().createSession(), store.getState().createSession('', '/p', 'claude')];
    const [a, b] = store.getState().sessions as [TerminalSession, TerminalSession];
    expect(first).toMatch(/^session-\d+$/);
    expect(Number(second!.slice(8))).toBe(Number(first.slice(8)) + 1);
    expect(a.sessionName).toMatch(/^sess_[0-9a-f]{12}$/);
    expect(a.sessionName).not.toBe(b.sessionName);
    expect([a.title, b.title, b.initialDir, b.toolId]).toEqual(['Terminal', 'Terminal', '/p', 'claude']);
    expect(a).toMatchObject({ attached: true, live: true, origin: 'desktop', platform: 'linux' });
    expect(store.getState().activeId).toBe(second);
  });
});

describe('reordering', () => {
  it.each([
    { from: 0, to: 2, order: ['b', 'c', 'a'] },
    { from: 2, to: 0, order: ['c', 'a', 'b'] },
    { from: 1, to: 1, order: ['a', 'b', 'c'] },
    { from: 5, to: 0, order: ['a', 'b', 'c'] },
  ])('moving $from to $to gives $order', ({ from, to, order }) => {
    tabs('a', 'b', 'c');
    store.getState().reorderSessions(from, to);
    expect(titles()).toEqual(order);
  });
});

describe('restoring a closed session', () => {
  it('an unknown name gives "" and changes nothing', () => {
    store.setState({ closedSessions: [closedSessionFromEntry(entry('sess_a'))] });
    const before = store.getState();
    expect(store.getState().restoreClosedSession('sess_nope')).toBe('');
    expect(store.getState()).toBe(before);
  });

  it('a known name opens a restored tab under the same name and drops it from the closed list', () => {
    store.setState({ closedSessions: [closedSessionFromEntry(entry('sess_a', { tool_id: 'codex' }))] });
    const id = store.getState().restoreClosedSession('sess_a');
    expect(store.getState().activeId).toBe(id);
    expect(store.getState().sessions[0]).toMatchObject({
      id,
      sessionName: 'sess_a',
      title: 'SESS_A',
      initialDir: '/work',
      toolId: 'codex',
      createdAt: 100,
      lastUpdated: 200,
      restored: true,
      attached: true,
      live: true,
    });
    expect(store.getState().closedSessions).toEqual([]);
  });
});

describe('polling the multiplexer', () => {
  const poll = async (entries: ListEntry[] | Error) => {
    if (entries instanceof Error) invoke.mockRejectedValueOnce('zeph-mux daemon unreachable');
    else invoke.mockResolvedValueOnce(entries);
    await store.getState().loadClosedSessions();
    expect(invoke).toHaveBeenLastCalledWith('list_daemon_sessions');
  };

  it('an unchanged list keeps the old records; a changed field replaces them', async () => {
    await poll([entry('sess_a'), entry('sess_b')]);
    const before = store.getState().closedSessions;
    await poll([entry('sess_a'), entry('sess_b')]);
    expect(store.getState().closedSessions).toBe(before);
    // A session that stopped is no longer shown as running.
    await poll([entry('sess_a', { live: false, title: 'renamed' }), entry('sess_b')]);
    expect(store.getState().closedSessions[0]).toMatchObject({ live: false, title: 'renamed' });
    await poll([entry('sess_a', { live: false, title: 'renamed' }), entry('sess_b', { last_updated: 300 })]);
    expect(store.getState().closedSessions[1]!.lastUpdated).toBe(300);
  });

  it.each([
    { name: 'a changed order', next: ['sess_b', 'sess_a'] },
    { name: 'a new entry', next: ['sess_a', 'sess_b', 'sess_c'] },
    { name: 'a gone entry', next: ['sess_a'] },
  ])('$name replaces the list', async ({ next }) => {
    await poll([entry('sess_a'), entry('sess_b')]);
    await poll(next.map((name) => entry(name, { live: false })));
    expect(store.getState().closedSessions.map((c) => c.sessionName)).toEqual(next);
    expect(store.getState().closedSessions.every((c) => !c.live)).toBe(true);
  });

  it('leaves out the sessions that open tabs carry, and a failure keeps the list', async () => {
    store.getState().createSession('open');
    const open = store.getState().sessions[0]!.sessionName;
    await poll([entry(open), entry('sess_b')]);
    expect(store.getState().closedSessions.map((c) => c.sessionName)).toEqual(['sess_b']);
    await poll(new Error());
    expect(store.getState().closedSessions.map((c) => c.sessionName)).toEqual(['sess_b']);
  });

  it('drops the closed records of in-process tabs the multiplexer does not know', async () => {
    tabs('a');
    store.getState().closeAll();
    await poll([]);
    expect(store.getState().closedSessions).toEqual([]);
  });
});

describe('list entries become closed sessions', () => {
  it.each([
    { fields: {}, want: { sessionName: 'sess_x', title: 'SESS_X', initialDir: '/work' } },
    {
      fields: { title: '', cwd: '', tool_id: 'gemini', origin: 'phone', platform: 'linux' },
      want: { title: 'sess_x', initialDir: undefined, toolId: 'gemini', origin: 'phone', platform: 'linux' },
    },
    { fields: { title: null, cwd: null }, want: { title: 'sess_x', initialDir: undefined, toolId: undefined } },
  ])('$fields', ({ fields, want }) => {
    expect(closedSessionFromEntry(entry('sess_x', fields))).toMatchObject(want);
  });
});

describe('terminal preferences', () => {
  it.each([
    { name: 'nothing stored', stored: null, want: { fontSize: 'medium', lineHeight: 'compact', fontFamily: 'default', ttsEnabled: false } },
    {
      name: 'missing keys',
      stored: '{"fontSize":"large"}',
      want: { fontSize: 'large', lineHeight: 'compact', fontFamily: 'default', ttsEnabled: false },
    },
    {
      name: 'extra keys',
      stored: '{"ttsEnabled":true,"zoom":3}',
      want: { fontSize: 'medium', lineHeight: 'compact', fontFamily: 'default', ttsEnabled: true, zoom: 3 },
    },
    {
      name: 'invalid JSON',
      stored: '{fontSize',
      want: { fontSize: 'medium', lineHeight: 'compact', fontFamily: 'default', ttsEnabled: false },
    },
    {
      name: 'not an object',
      stored: '[1,2]',
      want: { fontSize: 'medium', lineHeight: 'compact', fontFamily: 'default', ttsEnabled: false },
    },
  ])('$name', ({ stored, want }) => {
    if (stored !== null) localStorage.setItem(PREFERENCES_KEY, stored);
    expect(loadTerminalPreferences()).toEqual(want);
  });

  it('setting one keeps the other stored keys as they were', () => {
    localStorage.setItem(PREFERENCES_KEY, '{"fontSize":"small","lineHeight":"relaxed","zoom":3}');
    store.getState().setFontFamily('jetbrains-mono');
    expect(store.getState().fontFamily).toBe('jetbrains-mono');
    expect(JSON.parse(localStorage.getItem(PREFERENCES_KEY)!)).toEqual({
      fontSize: 'small',
      lineHeight: 'relaxed',
      fontFamily: 'jetbrains-mono',
      ttsEnabled: false,
      zoom: 3,
    });
  });

  it('are read once when the script loads', async () => {
    localStorage.setItem(PREFERENCES_KEY, '{"fontSize":"large","lineHeight":"","ttsEnabled":true}');
    vi.resetModules();
    const fresh = (await import('./sessionStore')).useSessionStore.getState();
    expect([fresh.fontSize, fresh.lineHeight, fresh.fontFamily, fresh.ttsEnabled]).toEqual(['large', 'compact', 'default', true]);
  });
});

describe('sessions in a folder', () => {
  it('match with trailing slashes ignored; no folder never matches', () => {
    const open = [{ initialDir: '/p/' }, { initialDir: '/q' }, {}] as TerminalSession[];
    const closed = [{ initialDir: '/p' }, { initialDir: '/p//' }, {}] as ClosedSession[];
    const found = sessionsInFolder(open, closed, '/p');
    expect(found.active).toEqual([open[0]]);
    expect(found.closed).toEqual([closed[0], closed[1]]);
  });
});
