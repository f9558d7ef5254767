// The terminal's output into the widget, under flow control: the length of every chunk is
// acknowledged to the back end (ack_pty) once the widget has taken it in, so that a fast
// program waits for the widget instead of outrunning it. After each chunk the visible lines
// go to read-aloud and are published for the components that read them.
import { useEffect, useState } from 'react';
import type { Terminal as XTerm } from '@xterm/xterm';
import { invoke, type UnlistenFn } from '../../lib/bridge';
import { onTerminalLines } from '../../lib/readAloud';
import { dropUnlisten, subscribeInOrder } from './subscriptions';
import { logFailure } from './terminalLog';
import type { Widget } from './useTerminalWidget';

// Acknowledged in steps of this many characters: below the back end's low watermark, so that
// what stays unacknowledged never holds a terminal up.
export const ACK_STEP = 100_000;

function visibleLines(term: XTerm): string[] {
  const buffer = term.buffer.active;
  const lines: string[] = [];
  for (let row = buffer.viewportY; row < buffer.viewportY + term.rows && row < buffer.length; row++) {
    lines.push(buffer.getLine(row)?.translateToString(true) ?? '');
  }
  return lines;
}

// Gives whether the view listens to its terminal's events yet.
export function useTerminalOutput(widget: Widget | null, sessionId: string, onFirstChunk: () => void): boolean {
  const [listening, setListening] = useState(false);
  useEffect(() => {
    if (!widget) return;
    const { term } = widget;
    let gone = false;
    let firstChunk = true;
    let unacknowledged = 0;
    const onOutput = (text: string) => {
      term.write(text, () => {
        if (gone) return;
        unacknowledged += text.length;
        if (unacknowledged >= ACK_STEP) {
          invoke('ack_pty', { id: sessionId, count: unacknowledged }).catch(logFailure('ack_pty'));
          unacknowledged = 0;
        }
        const lines = visibleLines(term);
        onTerminalLines(lines);
        window.dispatchEvent(new CustomEvent('terminal-buffer', { detail: { sessionId, lines } }));
      });
      if (!firstChunk) return;
      firstChunk = false;
      onFirstChunk();
    };
    const onExit = () => term.write('\r\n\x1b[90m[Process exited]\x1b[0m\r\n');

    const unlistens: UnlistenFn[] = [];
    void subscribeInOrder(
      [
        [`pty-data-${sessionId}`, (p) => onOutput(p as string)],
        [`pty-exit-${sessionId}`, onExit],
      ],
      () => gone,
      unlistens,
    ).then((subscribed) => subscribed && setListening(true));
    return () => {
      gone = true;
      unlistens.forEach((u) => void dropUnlisten(u));
    };
  }, [widget, sessionId, onFirstChunk]);
  return listening;
}
