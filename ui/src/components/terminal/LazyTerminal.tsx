// The terminal view arrives in a script of its own: the widget and its renderers are most of the
// page's code, and the first screen shows no terminal, so it is drawn without them. The chunk is
// fetched once that screen is up (preloadTerminal); a tab opened later renders at once, one
// opened sooner shows the terminal's background until the chunk is in.
import { lazyScript, useLazyScript } from '../../lib/lazyScript';
import type { TerminalProps } from './Terminal';

const terminal = lazyScript(() => import('./Terminal'));

export function preloadTerminal() {
  return terminal.preload();
}

export default function LazyTerminal(props: TerminalProps) {
  const module = useLazyScript(terminal, true, '[Terminal] loading the terminal view failed:');
  if (!module) return <div className="h-full w-full bg-zeph-background" />;
  const View = module.default;
  return <View {...props} />;
}
