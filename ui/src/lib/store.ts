// Module-level stores: one state object of data and actions. `set` merges shallowly and
// tells subscribers; handing back the current state changes nothing and tells nobody.
import { useSyncExternalStore } from 'react';

type Listener<S> = (state: S, previous: S) => void;
type Partial_<S> = Partial<S> | S;
export type SetState<S> = (partial: Partial_<S> | ((state: S) => Partial_<S>)) => void;
export type GetState<S> = () => S;

export interface StoreApi<S> {
  getState: GetState<S>;
  setState: SetState<S>;
  subscribe: (listener: Listener<S>) => () => void;
}

export type UseStore<S> = {
  <T>(selector: (state: S) => T): T;
  (): S;
} & StoreApi<S>;

export function createStore<S extends object>(init: (set: SetState<S>, get: GetState<S>) => S): UseStore<S> {
  const listeners = new Set<Listener<S>>();
  let state: S;
  const getState: GetState<S> = () => state;
  const setState: SetState<S> = (partial) => {
    const next = typeof partial === 'function' ? (partial as (s: S) => Partial_<S>)(state) : partial;
    if (Object.is(next, state)) return;
    const previous = state;
    state = Object.assign({}, state, next);
    listeners.forEach((listener) => listener(state, previous));
  };
  const subscribe = (listener: Listener<S>) => {
    listeners.add(listener);
    return () => {
      listeners.delete(listener);
    };
  };
  state = init(setState, getState);

  const useStore = (<T>(selector?: (state: S) => T) => {
    const select = selector ?? ((s: S) => s as unknown as T);
    return useSyncExternalStore(
      subscribe,
      () => select(state),
      () => select(state),
    );
  }) as UseStore<S>;
  useStore.getState = getState;
  useStore.setState = setState;
  useStore.subscribe = subscribe;
  return useStore;
}
