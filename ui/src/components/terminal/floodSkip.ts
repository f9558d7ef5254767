// A flood of plain lines reaches the widget faster than it can parse them. Lines that would scroll
// out of the whole buffer before the widget next settles change nothing it keeps, so they are not
// parsed at all: the buffer, the cursor and the screen end as they would have.
//
// Why that holds: plain text (printable characters, tab, carriage return, line feed) moves only
// the cursor and writes cells. The kept text starts on a line of its own; after its first carriage
// return the cursor's column is the same either way, after `rows` more line feeds the cursor is on
// the bottom row either way, and after `scrollback + rows` more every row written before is gone.
import type { Terminal as XTerm } from '@xterm/xterm';

// The characters that are not plain text: each moves more than the cursor, or changes more than a cell.
// eslint-disable-next-line no-control-regex -- the controls are what it looks for
const NOT_PLAIN = /[\x00-\x08\x0b\x0c\x0e-\x1f\x7f-\x9f]/;

// How many characters at the start of `text` can go unparsed, on a screen of `rows` rows that keeps
// `scrollback` lines above it: 0 unless enough plain lines follow them. Pass the rows the screen
// may have by the time the widget parses the text. A flood's text is megabytes: the searches are
// the engine's own, not a loop over its characters.
export function skippableLength(text: string, rows: number, scrollback: number): number {
  const notPlain = text.search(NOT_PLAIN);
  let at = notPlain < 0 ? text.length : notPlain;
  const needed = scrollback + 2 * rows;
  for (let lineFeeds = 0; lineFeeds < needed; lineFeeds++) {
    if (at === 0) return 0;
    at = text.lastIndexOf('\n', at - 1);
    if (at < 0) return 0;
  }
  if (at === 0) return 0;
  at = text.lastIndexOf('\r', at - 1) + 1;
  if (at === 0) return 0;
  return text.lastIndexOf('\n', at - 1) + 1;
}

// The widget keeps these to itself: whether its parser is between sequences, and the scroll region.
interface Internals {
  _core?: { _inputHandler?: { _parser?: { currentState?: unknown } }; buffer?: { scrollTop?: unknown; scrollBottom?: unknown } };
}

// Whether plain text written now goes onto a whole-screen scroll region from the parser's ground
// state: only then do the rows it pushes out land in the scrollback. Call when nothing is queued.
export function widgetSettled(term: XTerm): boolean {
  const core = (term as unknown as Internals)._core;
  return core?._inputHandler?._parser?.currentState === 0 && core.buffer?.scrollTop === 0 && core.buffer.scrollBottom === term.rows - 1;
}
