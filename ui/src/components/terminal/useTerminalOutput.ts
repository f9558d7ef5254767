// The terminal's output into the widget, under flow control: the length of every chunk is
// acknowledged to the back end (ack_pty) once the widget has taken it in, so that a fast
// program waits for the widget instead of outrunning it. After each chunk the visible lines
// go to read-aloud and are published for the components that read them.
import { useEffect, useState } from 'react';
import type { Terminal as XTerm } from '@xterm/xterm';
import { invoke, type UnlistenFn } from '../../lib/bridge';
import { onTerminalLines } from '../../lib/readAloud';
import { dropUnlisten, subscribeInOrder } from './subscriptions';
import { skippableLength, widgetSettled } from './floodSkip';
import { logFailure } from './terminalLog';
import type { Widget } from './useTerminalWidget';

// Acknowledged in steps of this many characters: below the back end's low watermark, so that
// what stays unacknowledged never holds a terminal up. A flood goes in as pieces of this size:
// the widget draws between pieces, and a frame costs as much as parsing a big piece does.
export const ACK_STEP = 1_000_000;

// Rows the screen may gain while a flood waits in the widget, as a window is made taller.
const RESIZE_MARGIN = 500;

function visibleLines(term: XTerm): string[] {
  const buffer = term.buffer.active;
  const lines: string[] = [];
  for (let row = buffer.viewportY; row < buffer.viewportY + term.rows && row < buffer.length; row++) {
    lines.push(buffer.getLine(row)?.translateToString(true) ?? '');
  }
  return lines;
}

// Where the piece of `text` that starts at `at` ends: ACK_STEP characters on, or the end,
// never between the two halves of a surrogate pair.
function pieceEnd(text: string, at: number): number {
  const end = at + ACK_STEP;
  if (end >= text.length) return text.length;
  const unit = text.charCodeAt(end - 1);
  return unit >= 0xd800 && unit <= 0xdbff ? end + 1 : end;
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
    // Output that came while the widget was still parsing: it goes in as one, so that a flood's
    // lines that would only scroll out of the buffer are never parsed.
    let held: string[] = [];
    let writing = false;
    let exited = false;
    const taken = (count: number) => {
      unacknowledged += count;
      if (unacknowledged < ACK_STEP) return;
      invoke('ack_pty', { id: sessionId, count: unacknowledged }).catch(logFailure('ack_pty'));
      unacknowledged = 0;
    };
    const writeExit = () => term.write('\r\n\x1b[90m[Process exited]\x1b[0m\r\n');
    const writeHeld = () => {
      const text = held.join('');
      held = [];
      writing = true;
      let at = widgetSettled(term) ? skippableLength(text, term.rows + RESIZE_MARGIN, term.options.scrollback ?? 0) : 0;
      if (at) taken(at);
      // A big chunk goes in as pieces, each acknowledged once taken in: the back end reads on
      // while the widget parses the rest, and the widget draws between pieces.
      do {
        const end = pieceEnd(text, at);
        const piece = at === 0 && end === text.length ? text : text.slice(at, end);
        const last = end === text.length;
        term.write(piece, () => {
          if (gone) return;
          taken(piece.length);
          if (!last) return;
          const lines = visibleLines(term);
          onTerminalLines(lines);
          window.dispatchEvent(new CustomEvent('terminal-buffer', { detail: { sessionId, lines } }));
          writing = false;
          if (held.length) writeHeld();
          else if (exited) writeExit();
        });
        at = end;
      } while (at < text.length);
    };
    const onOutput = (text: string) => {
      held.push(text);
      if (!writing) writeHeld();
      if (!firstChunk) return;
      firstChunk = false;
      onFirstChunk();
    };
    const onExit = () => {
      exited = true;
      if (!writing) writeExit();
    };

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
