// Terminal output as plain text: control sequences, OS commands, charset and keypad
// switches removed, then every control character but tab, line feed and carriage return.
/* eslint-disable no-control-regex -- control characters are what these patterns match */
const CSI = /\x1b\[[0-9;?]*[A-Za-z]/g;
const OSC = /\x1b\][^\x07\x1b]*(?:\x07|\x1b\\)/g;
const CHARSET = /\x1b[()][AB012]/g;
const SHORT = /\x1b[=>NOMDEHc78]/g;
const CONTROL = /[\x00-\x08\x0b\x0c\x0e-\x1f\x7f]/g;
// Every pattern above starts with a character of this set: text without one is already plain.
const ANY_CONTROL = /[\x00-\x08\x0b\x0c\x0e-\x1f\x7f]/;

export function stripAnsi(text: string): string {
  if (!ANY_CONTROL.test(text)) return text;
  return text.replace(CSI, '').replace(OSC, '').replace(CHARSET, '').replace(SHORT, '').replace(CONTROL, '');
}
