// The terminal view arrives in a script of its own: the widget and its renderers are most of the
// page's code, and the first screen shows no terminal, so it is drawn without them. The chunk is
// fetched once that screen is up (preloadTerminal); a tab opened later renders at once, one
// opened sooner shows the terminal's background until the chunk is in.
import { useEffect, useState } from 'react';
import type { TerminalProps } from './Terminal';

type TerminalModule = typeof import('./Terminal');

let loaded: TerminalModule | null = null;
let loading: Promise<TerminalModule> | null = null;

export function preloadTerminal(): Promise<TerminalModule> {
  loading ??= import('./Terminal').then(
    (module) => (loaded = module),
    (err: unknown) => {
      loading = null; // the next view asks again
      throw err;
    },
  );
  return loading;
}

export default function LazyTerminal(props: TerminalProps) {
  const [module, setModule] = useState(loaded);
  useEffect(() => {
    if (module) return;
    let gone = false;
    preloadTerminal().then(
      (m) => !gone && setModule(m),
      (err: unknown) => console.error('[Terminal] loading the terminal view failed:', err),
    );
    return () => {
      gone = true;
    };
  }, [module]);
  if (!module) return <div className="h-full w-full bg-zeph-background" />;
  const View = module.default;
  return <View {...props} />;
}
