import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { HISTORY_KEY, QUEUE_KEY, sendAll, useCommandQueueStore } from './commandQueueStore';

const store = useCommandQueueStore;
const commands = () => store.getState().queue.map((q) => q.command);
const stored = (key: string) => JSON.parse(localStorage.getItem(key) ?? 'null');

beforeEach(() => {
  localStorage.clear();
  store.setState({ queue: [], history: [] });
});
afterEach(() => vi.useRealTimers());

describe('the queue', () => {
  it('edits, reorders, duplicates and moves, writing the whole list each time', () => {
    for (const c of ['a', 'b', 'c']) store.getState().addToQueue(c);
    const [a, b, c] = store.getState().queue;
    store.getState().reorder(0, 2);
    expect(commands()).toEqual(['b', 'c', 'a']);
    store.getState().duplicateInQueue(c!.id);
    expect(commands()).toEqual(['b', 'c', 'c', 'a']);
    expect(new Set(store.getState().queue.map((q) => q.id)).size).toBe(4);
    store.getState().editInQueue(b!.id, 'B');
    store.getState().moveToBottom(b!.id);
    store.getState().removeFromQueue(a!.id);
    expect(commands()).toEqual(['c', 'c', 'B']);
    expect(stored(QUEUE_KEY)).toEqual(store.getState().queue);
    expect(store.getState().dequeueFirst()).toBe('c');
    expect(store.getState().dequeueAll()).toEqual(['c', 'B']);
    expect(store.getState().dequeueFirst()).toBeUndefined();
    expect(stored(QUEUE_KEY)).toEqual([]);
  });

  it('leaves the stored queue alone when the first goes to the top or the last to the bottom', () => {
    for (const c of ['a', 'b']) store.getState().addToQueue(c);
    const [first, last] = store.getState().queue;
    localStorage.removeItem(QUEUE_KEY);
    store.getState().moveToTop(first!.id);
    store.getState().moveToBottom(last!.id);
    store.getState().duplicateInQueue('q-none');
    expect(localStorage.getItem(QUEUE_KEY)).toBeNull();
  });
});

describe('after a restart', () => {
  it('reads both lists back and gives a new item an id that no stored item has', async () => {
    localStorage.setItem(
      QUEUE_KEY,
      JSON.stringify([
        { id: 'q-1', command: 'one' },
        { id: 'q-2', command: 'two' },
      ]),
    );
    localStorage.setItem(HISTORY_KEY, JSON.stringify(['ls']));
    vi.resetModules();
    const fresh = (await import('./commandQueueStore')).useCommandQueueStore;
    expect(fresh.getState().history).toEqual(['ls']);
    fresh.getState().addToQueue('three');
    expect(fresh.getState().queue.map((q) => q.id)).toEqual(['q-1', 'q-2', 'q-3']);
  });

  it.each([['not json {'], ['{"a":1}']])('starts empty from a stored value of %s', async (text) => {
    localStorage.setItem(QUEUE_KEY, text);
    localStorage.setItem(HISTORY_KEY, text);
    vi.resetModules();
    const fresh = (await import('./commandQueueStore')).useCommandQueueStore;
    expect(fresh.getState().queue).toEqual([]);
    expect(fresh.getState().history).toEqual([]);
  });
});

describe('the history', () => {
  it('keeps one entry per command, newest first, and at most 50', () => {
    for (let i = 1; i <= 51; i++) store.getState().addToHistory(`c${i}`);
    expect(store.getState().history).toHaveLength(50);
    expect(store.getState().history.at(-1)).toBe('c2');
    store.getState().addToHistory('c30');
    expect(store.getState().history.slice(0, 2)).toEqual(['c30', 'c51']);
    expect(store.getState().history.filter((c) => c === 'c30')).toHaveLength(1);
    expect(stored(HISTORY_KEY)).toEqual(store.getState().history);
  });
});

describe('Send All', () => {
  it('marks at 0, 120 and 240 ms, empties the queue at 760 and sends 500 ms apart, a late item fourth', () => {
    vi.useFakeTimers();
    for (const c of ['one', 'two', 'three']) store.getState().addToQueue(c);
    const ids = store.getState().queue.map((q) => q.id);
    const events: [number, string][] = [];
    const start = Date.now();
    sendAll(
      (command) => events.push([Date.now() - start, `send ${command}`]),
      (id) => events.push([Date.now() - start, id ? `mark ${ids.indexOf(id)}` : 'unmark']),
    );
    vi.advanceTimersByTime(500);
    store.getState().addToQueue('four');
    vi.advanceTimersByTime(259);
    expect(store.getState().queue).toHaveLength(4);
    vi.advanceTimersByTime(1);
    expect(store.getState().queue).toEqual([]);
    vi.advanceTimersByTime(2000);
    expect(events).toEqual([
      [0, 'mark 0'],
      [120, 'mark 1'],
      [240, 'mark 2'],
      [760, 'unmark'],
      [760, 'send one'],
      [1260, 'send two'],
      [1760, 'send three'],
      [2260, 'send four'],
    ]);
  });

  it('does nothing on an empty queue', () => {
    vi.useFakeTimers();
    const sent = vi.fn();
    sendAll(sent, sent);
    vi.runAllTimers();
    expect(sent).not.toHaveBeenCalled();
  });
});
