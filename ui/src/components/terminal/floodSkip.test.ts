import { Terminal } from '@xterm/xterm';
import { describe, expect, it } from 'vitest';
import { skippableLength, widgetSettled } from './floodSkip';

const ROWS = 6;
const COLS = 20;
const SCROLLBACK = 30;
// Line feeds a flood must keep after its first carriage return.
const NEEDED = SCROLLBACK + 2 * ROWS;

function widget(): Terminal {
  return new Terminal({ rows: ROWS, cols: COLS, scrollback: SCROLLBACK, allowProposedApi: true });
}

function written(term: Terminal, text: string): Promise<void> {
  return new Promise((resolve) => term.write(text, resolve));
}

// Everything the widget keeps of its output: each line with its wrap flag and first cell's colour,
// the cursor, the view's place, which buffer is active.
function state(term: Terminal) {
  const buffer = term.buffer.active;
  const lines = [];
  for (let row = 0; row < buffer.length; row++) {
    const line = buffer.getLine(row)!;
    lines.push([line.translateToString(), line.isWrapped, line.getCell(0)?.getFgColor(), line.getCell(0)?.getBgColor()]);
  }
  return { lines, x: buffer.cursorX, y: buffer.cursorY, base: buffer.baseY, view: buffer.viewportY, type: buffer.type };
}

// A seeded generator, so that a failure repeats.
function random(seed: number): () => number {
  return () => {
    seed = (seed * 1103515245 + 12345) & 0x7fffffff;
    return seed / 0x7fffffff;
  };
}

function lines(count: number, longest: number, next: () => number, ending: () => string): string {
  const alphabet = 'abcdefghij KLMNOP-0123456789\tå漢';
  let text = '';
  for (let i = 0; i < count; i++) {
    const length = Math.floor(next() * longest);
    for (let c = 0; c < length; c++) text += alphabet[Math.floor(next() * alphabet.length)];
    text += ending();
  }
  return text;
}

describe('skippableLength', () => {
  it.each([
    ['too few lines', 'x\r\n'.repeat(NEEDED - 1), 0],
    ['just enough lines, none before them', 'x\r\n'.repeat(NEEDED), 0],
    ['one line more than enough', 'x\r\n'.repeat(NEEDED + 1), 3],
    ['line feeds without a carriage return', 'x\n'.repeat(NEEDED + 5), 0],
    ['a sequence within the lines that must stay', 'x\r\n'.repeat(10) + '\x1b[31m' + 'x\r\n'.repeat(NEEDED - 1), 0],
    ['a bell', 'x\r\n'.repeat(5) + '\x07' + 'x\r\n'.repeat(NEEDED), 0],
    ['a sequence after enough lines', 'x\r\n'.repeat(NEEDED + 2) + '\x1b[2J', 6],
  ])('%s', (_name, text, skipped) => {
    expect(skippableLength(text, ROWS, SCROLLBACK)).toBe(skipped);
  });

  it('keeps the last carriage return before the lines it needs, with its line', () => {
    const text = 'a\r\n'.repeat(4) + 'progress 1\rprogress 2' + '\n'.repeat(NEEDED);
    expect(text.slice(skippableLength(text, ROWS, SCROLLBACK))).toBe('progress 1\rprogress 2' + '\n'.repeat(NEEDED));
  });
});

describe('a flood written with its skippable start left out', () => {
  // Each case: what the widget had before (its state, its colours, where its cursor was) and the
  // flood that follows; the widget must end the same whether the flood's start is parsed or not.
  const before: [string, string][] = [
    ['a fresh widget', ''],
    ['the cursor mid-line in colour', 'some text\r\n\x1b[44;33mhalf a line'],
    ['a cleared screen with the cursor at the top', 'x\r\n'.repeat(50) + '\x1b[2J\x1b[H'],
    ['the cursor at the top of a full screen', `${'z'.repeat(COLS)}\r\n`.repeat(50) + '\x1b[H'],
    ['a line at its last column', 'y'.repeat(COLS)],
    ['the other screen', '\x1b[?1049hon the other screen\r\n'],
    ['insert mode', '\x1b[4habc\r\n'],
  ];
  // Short lines never wrap, so only their line feeds move the cursor.
  const floods: [string, number, (next: () => number) => string][] = [
    ['short lines', COLS / 2, () => '\r\n'],
    ['wrapping lines', 2.5 * COLS, () => '\r\n'],
    ['mixed endings', 2.5 * COLS, (next) => ['\r\n', '\n', '\r', '\r\n\r\n'][Math.floor(next() * 4)] ?? '\n'],
  ];
  for (const [name, start] of before)
    for (const [shape, longest, end] of floods)
      it(`after ${name}, in ${shape}`, async () => {
        const next = random(name.length * 31 + shape.length);
        const flood = lines(NEEDED + 400, longest, next, () => end(next)) + '\x1b[32mtail\x1b[0m';
        const whole = widget();
        const skipping = widget();
        await written(whole, start);
        await written(skipping, start);
        expect(widgetSettled(skipping)).toBe(true);
        const skipped = skippableLength(flood, ROWS, SCROLLBACK);
        expect(skipped).toBeGreaterThan(0);
        await written(whole, flood);
        await written(skipping, flood.slice(skipped));
        expect(state(skipping)).toEqual(state(whole));
      });
});

describe('widgetSettled', () => {
  it.each([
    ['nothing written', '', true],
    ['a whole sequence', '\x1b[31mred', true],
    ['a sequence cut off', '\x1b[3', false],
    ['a title not yet ended', '\x1b]0;title', false],
    ['a scroll region', '\x1b[2;4r', false],
    ['the scroll region reset', '\x1b[2;4r\x1b[r', true],
  ])('%s', async (_name, text, settled) => {
    const term = widget();
    await written(term, text);
    expect(widgetSettled(term)).toBe(settled);
  });
});
