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
// what stays unacknowledged never holds a terminal up.
export const ACK_STEP = 100_000;

// Once this much output waits in the widget unparsed, more is held and goes in later as one, in
// pieces of this size: the widget draws between pieces, and drawing a frame costs as much as
// parsing a big piece does.
const FLOOD_PIECE = 1_000_000;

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

// Where the piece of `text` that starts at `at` ends: `size` characters on, or the end, never
// between the two halves of a surrogate pair.
function pieceEnd(text: string, at: number, size: number): number {
  const end = at + size;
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
    let unparsed = 0;
    let held: string[] = [];
    let exited = false;
    const taken = (count: number) => {
      unacknowledged += count;
      if (unacknowledged < ACK_STEP) return;
      invoke('ack_pty', { id: sessionId, count: unacknowledged }).catch(logFailure('ack_pty'));
      unacknowledged = 0;
    };
    const writeExit = () => term.write('\r\n\x1b[90m[Process exited]\x1b[0m\r\n');
    // A big chunk goes in as pieces, each acknowledged once taken in: the back end reads on
    // while the widget parses the rest, and the widget draws between pieces.
    const write = (text: string, from: number, size: number) => {
      let at = from;
      do {
        const end = pieceEnd(text, at, size);
        const piece = at === 0 && end === text.length ? text : text.slice(at, end);
        const last = end === text.length;
        unparsed += piece.length;
        term.write(piece, () => {
          if (gone) return;
          unparsed -= piece.length;
          taken(piece.length);
          if (last) {
            const lines = visibleLines(term);
            onTerminalLines(lines);
            window.dispatchEvent(new CustomEvent('terminal-buffer', { detail: { sessionId, lines } }));
          }
          if (unparsed === 0 && held.length) writeHeld();
        });
        at = end;
      } while (at < text.length);
    };
    // Nothing waits in the widget now: a flood's lines that would only scroll out of the buffer
    // are taken in unparsed.
    const writeHeld = () => {
      const text = held.join('');
      held = [];
      const skipped = widgetSettled(term) ? skippableLength(text, term.rows + RESIZE_MARGIN, term.options.scrollback ?? 0) : 0;
      if (skipped) taken(skipped);
      write(text, skipped, FLOOD_PIECE);
      if (!exited) return;
      exited = false;
      writeExit();
    };
    const onOutput = (text: string) => {
      if (held.length || unparsed >= FLOOD_PIECE) held.push(text);
      else write(text, 0, ACK_STEP);
      if (!firstChunk) return;
      firstChunk = false;
      onFirstChunk();
    };
    const onExit = () => {
      if (held.length) exited = true;
      else writeExit();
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
