import { describe, expect, it } from 'vitest';
import { stripAnsi } from './stripAnsi';

describe('stripAnsi', () => {
  it.each([
    ['colours and cursor moves', '\x1b[1;32mok\x1b[0m \x1b[?25lgo\x1b[2K', 'ok go'],
    ['an OS command ended by BEL', '\x1b]0;title\x07prompt$ ', 'prompt$ '],
    ['an OS command ended by ESC backslash', '\x1b]8;;https://x.org\x1b\\link\x1b]8;;\x1b\\', 'link'],
    ['charset and keypad switches', '\x1b(Ba\x1b)0b\x1b=c\x1b>d\x1b7e\x1b8', 'abcde'],
    ['left-over control characters', 'a\x00b\x08c\x7fd\x1b', 'abcd'],
    ['tab, line feed and carriage return stay', 'a\tb\r\nc', 'a\tb\r\nc'],
    ['plain text is untouched', 'npm run dev → http://localhost:5173', 'npm run dev → http://localhost:5173'],
  ])('%s', (_name, input, expected) => {
    expect(stripAnsi(input)).toBe(expected);
  });
});
