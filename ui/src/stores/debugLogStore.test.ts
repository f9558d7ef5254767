import { beforeEach, describe, expect, it } from 'vitest';
import { logLine, logShows, logTime, useDebugLogStore, type DebugLogEntry } from './debugLogStore';

const store = useDebugLogStore;

beforeEach(() => store.setState({ logs: [], nextId: 1 }));

describe('debugLogStore', () => {
  it('keeps the last 500 entries with rising ids, and clear keeps counting', () => {
    for (let i = 1; i <= 501; i++) store.getState().addLog({ type: 'system', timestamp: 0, message: `m${i}` });
    const { logs } = store.getState();
    expect(logs).toHaveLength(500);
    expect(logs[0]).toMatchObject({ id: 2, message: 'm2' });
    expect(logs.at(-1)).toMatchObject({ id: 501, message: 'm501' });
    store.getState().clear();
    store.getState().addLog({ type: 'system', timestamp: 0, message: 'after' });
    expect(store.getState().logs).toEqual([{ id: 502, type: 'system', timestamp: 0, message: 'after' }]);
  });

  it("lets an entry's own id win", () => {
    store.getState().addLog({ id: 77, type: 'system', timestamp: 0, message: 'x' });
    expect(store.getState().logs[0]!.id).toBe(77);
    expect(store.getState().nextId).toBe(2);
  });
});

describe('the copied text', () => {
  const at = new Date(2026, 0, 2, 0, 5, 9).getTime() / 1000; // local 00:05:09
  it.each<[string, Partial<DebugLogEntry>, string]>([
    ['a warning without a source', { type: 'log', level: 'warn', source: '', message: 'x' }, '00:05:09 WARN  x'],
    ['a log line without a level', { type: 'log', source: 'pty', message: 'spawned' }, '00:05:09 INFO  [pty] spawned'],
    ['an error with a source', { type: 'log', level: 'error', source: 'mux', message: 'gone' }, '00:05:09 ERROR [mux] gone'],
    ['a system line', { type: 'system', message: '[APP] hello' }, '00:05:09 [SYSTEM] [APP] hello'],
    [
      'an authenticated request',
      { type: 'request', source_ip: '10.0.0.2', method: 'GET', path: '/sessions', status: 200, auth_ok: true },
      '00:05:09 10.0.0.2 GET /sessions 200 auth',
    ],
    ['a request with missing fields', { type: 'request', method: 'POST', auth_ok: false }, '00:05:09  POST   noauth'],
  ])('%s', (_name, fields, line) => {
    expect(logLine({ id: 1, timestamp: at, ...fields } as DebugLogEntry)).toBe(line);
  });

  it('gives the time on a 24-hour clock', () => {
    expect(logTime(new Date(2026, 0, 2, 23, 59, 1).getTime() / 1000)).toBe('23:59:01');
  });
});

describe('the level filter', () => {
  it('with all levels off still shows system and request rows, and never an unknown level', () => {
    const none = new Set<string>();
    expect(logShows({ id: 1, type: 'system', timestamp: 0 }, none)).toBe(true);
    expect(logShows({ id: 2, type: 'request', timestamp: 0 }, none)).toBe(true);
    expect(logShows({ id: 3, type: 'log', level: 'error', timestamp: 0 }, none)).toBe(false);
    const all = new Set(['error', 'warn', 'info', 'debug', 'verbose']);
    expect(logShows({ id: 4, type: 'log', timestamp: 0 }, all)).toBe(true);
    expect(logShows({ id: 5, type: 'log', level: 'trace', timestamp: 0 }, all)).toBe(false);
  });
});
