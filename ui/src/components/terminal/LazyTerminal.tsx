// The terminal view arrives in a script of its own: the widget and its renderers are most of the
// page's code, and the first screen shows no terminal, so it is drawn without them. The chunk is
// fetched once that screen is up (preloadTerminal); a tab opened later renders at once, one
// opened sooner shows the terminal's background until the chunk is in.
import { useLayoutEffect, useRef } from 'react';
import { lazyScript, useLazyScript } from '../../lib/lazyScript';
import type { TerminalProps } from './Terminal';

const terminal = lazyScript(() => import('./Terminal'));

export function preloadTerminal() {
  return terminal.preload();
}

export default function LazyTerminal(props: TerminalProps) {
  const module = useLazyScript(terminal, true, '[Terminal] loading the terminal view failed:');
  // Where the keyboard was when the tab became the focused one, kept here as the view may come
  // later: it takes the keyboard then only if the user has not moved it since. A layout effect,
  // so that it is noted before the view's own effects look at it.
  const keyboardWhenFocused = useRef<Element | null>(null);
  useLayoutEffect(() => {
    if (props.isFocused) keyboardWhenFocused.current = document.activeElement;
  }, [props.isFocused]);
  if (!module) return <div className="h-full w-full bg-zeph-background" />;
  const View = module.default;
  return <View {...props} keyboardWhenFocused={keyboardWhenFocused} />;
}
