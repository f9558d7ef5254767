import { describe, expect, it } from 'vitest';
import { act, createElement } from 'react';
import { createRoot } from 'react-dom/client';
import { createStore } from './store';

interface Counter {
  count: number;
  label: string;
  increment: () => void;
  same: () => void;
}

function counterStore() {
  return createStore<Counter>((set) => ({
    count: 0,
    label: 'c',
    increment: () => set((s) => ({ count: s.count + 1 })),
    same: () => set((s) => s),
  }));
}

describe('createStore', () => {
  it('merges shallowly and tells subscribers the new and previous state', () => {
    const store = counterStore();
    const seen: Array<[number, number]> = [];
    const off = store.subscribe((s, prev) => seen.push([s.count, prev.count]));
    store.getState().increment();
    store.setState({ label: 'd' });
    expect(store.getState()).toMatchObject({ count: 1, label: 'd' });
    off();
    store.getState().increment();
    expect(seen).toEqual([
      [1, 0],
      [1, 1],
    ]);
  });

  it('handing back the current state tells nobody', () => {
    const store = counterStore();
    let calls = 0;
    store.subscribe(() => calls++);
    const before = store.getState();
    store.getState().same();
    expect(calls).toBe(0);
    expect(store.getState()).toBe(before);
  });

  it('re-renders a component only when its selected value changes', async () => {
    (globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
    const store = counterStore();
    let renders = 0;
    function View() {
      const count = store((s) => s.count);
      renders++;
      return createElement('span', null, String(count));
    }
    const host = document.createElement('div');
    const root = createRoot(host);
    await act(async () => root.render(createElement(View)));
    await act(async () => store.setState({ label: 'x' }));
    expect(renders).toBe(1);
    await act(async () => store.getState().increment());
    expect(host.textContent).toBe('1');
    expect(renders).toBe(2);
    await act(async () => root.unmount());
  });
});
