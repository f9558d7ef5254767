// Text typed into a POSIX shell as one word, whatever it holds: single quotes, and each quote
// inside closed, escaped and reopened.
export function posixWord(text: string): string {
  return `'${text.replace(/'/g, `'\\''`)}'`;
}
