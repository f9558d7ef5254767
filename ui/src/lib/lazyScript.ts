// A script chunk of the page, fetched once: asked for early (preload) or when a view first needs
// it; after a failed fetch the next asks again.
import { useEffect, useState } from 'react';

export interface LazyScript<T> {
  preload(): Promise<T>;
  loaded(): T | null;
}

export function lazyScript<T>(load: () => Promise<T>): LazyScript<T> {
  let loaded: T | null = null;
  let loading: Promise<T> | null = null;
  return {
    preload() {
      loading ??= load().then(
        (module) => (loaded = module),
        (err: unknown) => {
          loading = null;
          throw err;
        },
      );
      return loading;
    },
    loaded: () => loaded,
  };
}

// The module once it is in; while `wanted`, it is asked for, and a failure logged after `failure`.
export function useLazyScript<T>(script: LazyScript<T>, wanted: boolean, failure: string): T | null {
  const [module, setModule] = useState(script.loaded);
  useEffect(() => {
    if (module || script.loaded() || !wanted) return;
    let gone = false;
    script.preload().then(
      (m) => !gone && setModule(() => m),
      (err: unknown) => console.error(failure, err),
    );
    return () => {
      gone = true;
    };
  }, [module, wanted, script, failure]);
  return module ?? script.loaded();
}
