import { describe, expect, it } from 'vitest';
import { cssFamily, installedFamilies, uiFontStack, UI_FONT_FAMILIES } from './uiFont';

// A system with `fonts` (name -> width of the probe): a font shorthand measures in its first
// family that the system has.
function systemWith(fonts: Record<string, number>) {
  const generic: Record<string, number> = { monospace: 250, serif: 180, ...fonts };
  return (font: string): number => {
    const families = font.replace(/^16px /, '').split(', ');
    for (const family of families) {
      const name = family.replace(/^"(.*)"$/, '$1');
      const width = generic[name];
      if (width !== undefined) return width;
    }
    throw new Error(`no family of ${font}`);
  };
}

describe('the window font', () => {
  it.each([
    ['none of the families', {}, []],
    ['one in the middle', { Roboto: 200 }, ['Roboto']],
    ['several, in the stack order', { Arial: 190, 'Segoe UI': 200 }, ['Segoe UI', 'Arial']],
    ['one as wide as a fallback', { 'Helvetica Neue': 250 }, ['Helvetica Neue']],
    ['every one', Object.fromEntries(UI_FONT_FAMILIES.map((f) => [f, 210])), UI_FONT_FAMILIES],
  ])('keeps the families the system has: %s', (_name, fonts, kept) => {
    expect(installedFamilies(UI_FONT_FAMILIES, systemWith(fonts))).toEqual(kept);
  });

  it('keeps every family when the fallbacks cannot tell one apart', () => {
    expect(installedFamilies(UI_FONT_FAMILIES, systemWith({ serif: 250 }))).toEqual(UI_FONT_FAMILIES);
  });

  it('writes the stack as CSS reads it, with the generic family last', () => {
    expect(uiFontStack([])).toBe('sans-serif');
    expect(uiFontStack(['-apple-system', 'Segoe UI', 'Roboto'])).toBe('-apple-system, "Segoe UI", Roboto, sans-serif');
    expect(cssFamily('Odd "Name"\\')).toBe('"Odd \\"Name\\"\\\\"');
  });
});
