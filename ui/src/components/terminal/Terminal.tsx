// One tab's terminal: the widget, its back-end terminal, output, input, size, clipboard and
// file drops. Mounted for as long as its tab exists, hidden or not. A thin shell over the
// hooks in ./terminal, one for each side of the view.
import { type RefObject, useCallback, useEffect, useLayoutEffect, useRef } from 'react';
import type { Terminal as XTerm } from '@xterm/xterm';
import '@xterm/xterm/css/xterm.css';
import { invoke } from '../../lib/bridge';
import { panelShortcut } from '../../lib/panels';
import type { SshHost } from '../../stores/sessionStore';
import { sshHostProblem } from '../../stores/sshHostStore';
import { keyboardStayed } from './keyboard';
import { logFailure } from './terminalLog';
import { useTerminalCreation } from './useTerminalCreation';
import { useTerminalInput, type TerminalElement } from './useTerminalInput';
import { useTerminalOutput } from './useTerminalOutput';
import { useTerminalSize } from './useTerminalSize';
import { useTerminalWidget } from './useTerminalWidget';

export { isImagePath, quoteDroppedPaths, type TerminalElement } from './useTerminalInput';

export interface TerminalProps {
  sessionId: string;
  isVisible: boolean;
  isFocused: boolean;
  onFocus: () => void;
  title: string;
  initialDir?: string;
  sessionName: string;
  sshHost?: SshHost;
  restored?: boolean;
  toolId?: string;
}

export function sshCommand(host: SshHost): string {
  const port = host.port !== 22 ? ` -p ${host.port}` : '';
  return `ssh ${host.username}@${host.hostname}${port}\n`;
}

// Copy on selection, the page's copy and paste events, and Ctrl/Cmd + C, V and A in the widget.
function installClipboardHandlers(term: XTerm, focused: () => boolean): () => void {
  const textToCopy = () => term.getSelection() || window.getSelection()?.toString() || '';
  const copyToClipboard = (text: string) => {
    if (text.trim() === '') return;
    invoke('write_clipboard', { text }).catch(logFailure('write_clipboard'));
  };
  const clearSelections = () => {
    term.clearSelection();
    window.getSelection()?.removeAllRanges();
  };
  const pasteFromClipboard = () =>
    invoke<string>('read_clipboard').then((text) => {
      if (text) term.paste(text);
    }, logFailure('read_clipboard'));

  const selection = term.onSelectionChange(() => {
    const text = term.getSelection();
    if (text) copyToClipboard(text);
  });
  let selectionTimer: ReturnType<typeof setTimeout> | undefined;
  const onSelectionChange = () => {
    clearTimeout(selectionTimer);
    selectionTimer = setTimeout(() => {
      if (focused()) copyToClipboard(textToCopy());
    }, 200);
  };
  const mouseUpTimers = new Set<ReturnType<typeof setTimeout>>();
  const onMouseUp = () => {
    const timer = setTimeout(() => {
      mouseUpTimers.delete(timer);
      if (focused()) copyToClipboard(textToCopy());
    }, 50);
    mouseUpTimers.add(timer);
  };
  const onCopy = (e: ClipboardEvent) => {
    const text = textToCopy();
    if (!focused() || !text) return;
    e.preventDefault();
    copyToClipboard(text);
    clearSelections();
  };
  const onPaste = (e: ClipboardEvent) => {
    if (!focused()) return;
    e.preventDefault();
    void pasteFromClipboard();
  };
  term.attachCustomKeyEventHandler((e) => {
    if (panelShortcut(e)) return false; // the window's, never the program's (Ctrl+D would end a shell)
    if (!(e.ctrlKey || e.metaKey) || (e.key !== 'c' && e.key !== 'v' && e.key !== 'a')) return true;
    const down = e.type === 'keydown';
    if (e.key === 'c') {
      const text = textToCopy();
      if (!text) return true; // an interrupt for the program
      // The webview's own copy would follow and put its private type on the clipboard in
      // place of the text.
      e.preventDefault();
      if (down) {
        copyToClipboard(text);
        clearSelections();
      }
      return false;
    }
    if (e.key === 'v') {
      if (down) {
        e.preventDefault();
        void pasteFromClipboard();
      }
      return false;
    }
    e.preventDefault();
    if (down) term.selectAll();
    return false;
  });
  document.addEventListener('selectionchange', onSelectionChange);
  document.addEventListener('mouseup', onMouseUp);
  document.addEventListener('copy', onCopy);
  document.addEventListener('paste', onPaste);
  return () => {
    selection.dispose();
    term.attachCustomKeyEventHandler(() => true);
    clearTimeout(selectionTimer);
    mouseUpTimers.forEach(clearTimeout);
    document.removeEventListener('selectionchange', onSelectionChange);
    document.removeEventListener('mouseup', onMouseUp);
    document.removeEventListener('copy', onCopy);
    document.removeEventListener('paste', onPaste);
  };
}

// The keyboard goes to the terminal when its tab becomes the focused one, and when its widget
// comes up later only if the keyboard is still where it was then (`keyboardWhenFocused`).
export default function Terminal(props: TerminalProps & { keyboardWhenFocused: RefObject<Element | null> }) {
  const { sessionId, isVisible, isFocused, keyboardWhenFocused } = props;
  const elementRef = useRef<TerminalElement>(null);
  // The latest props, for handlers that live longer than one render.
  const propsRef = useRef(props);
  useLayoutEffect(() => {
    propsRef.current = props;
  });
  const focused = useCallback(() => propsRef.current.isFocused, []);

  const widget = useTerminalWidget(elementRef);
  const sizing = useTerminalSize(widget, sessionId, elementRef, isVisible, focused);
  // At the first chunk: fit again, and type the SSH command of an SSH tab, once. A stored host
  // whose fields would type more than one ssh line is not typed: the view says why.
  const sshTyped = useRef(false);
  const onFirstChunk = useCallback(() => {
    requestAnimationFrame(() => sizing.fitAndResize());
    const host = propsRef.current.sshHost;
    if (host && !sshTyped.current) {
      sshTyped.current = true;
      const problem = sshHostProblem(host);
      if (problem) widget?.term.write(`\r\n\x1b[31mNot connecting: ${problem}\x1b[0m\r\n`);
      else invoke('write_pty', { id: sessionId, data: sshCommand(host) }).catch(logFailure('write_pty'));
    }
  }, [sizing, sessionId, widget]);
  const listening = useTerminalOutput(widget, sessionId, onFirstChunk);
  useTerminalCreation(widget, listening, sessionId, propsRef, sizing, keyboardWhenFocused);
  useTerminalInput(widget, sessionId, elementRef, propsRef);

  useEffect(() => {
    if (widget) return installClipboardHandlers(widget.term, focused);
  }, [widget, focused]);

  useEffect(() => {
    if (isFocused && widget && keyboardStayed(keyboardWhenFocused.current, elementRef.current)) widget.term.focus();
  }, [isFocused, widget, keyboardWhenFocused]);

  return (
    <div
      ref={elementRef}
      data-session-id={sessionId}
      data-tool-id={props.toolId}
      data-terminal-focused={isFocused ? 'true' : 'false'}
      className="h-full w-full bg-zeph-background"
      onMouseDownCapture={() => props.onFocus()}
      onClick={() => widget?.term.focus()}
      onContextMenu={(e) => e.preventDefault()}
      onDragOver={(e) => {
        e.preventDefault();
        e.dataTransfer.dropEffect = 'copy';
      }}
      onDrop={(e) => e.preventDefault()}
    />
  );
}
