// The terminal's font and how its cells are measured again.
import type { Terminal as XTerm } from '@xterm/xterm';
import { fontFamilyOf, fontSizeOf } from '../../stores/sessionStore';
import { useThemeStore } from '../../stores/themeStore';

const FONT_WAIT_MS = 2000;

// The CJK font the machine is given: the chosen fonts have no CJK glyphs, and without it the
// browser's generic monospace shows them as boxes.
export const CJK_FALLBACK = '"WenQuanYi Micro Hei"';

// The family of the font preference, else the active theme's terminal font, falling back to the
// CJK font before the generic one.
export function fontFamilyFor(preference: string): string {
  const chosen = fontFamilyOf(preference) ?? useThemeStore.getState().theme.terminalFont;
  return `${chosen.replace(/,\s*monospace\s*$/, '')}, ${CJK_FALLBACK}, monospace`;
}

export function pageFonts(): FontFaceSet | undefined {
  return (document as Document & { fonts?: FontFaceSet }).fonts;
}

// The page's fonts ready, the terminal's own among them (the browser loads a face only once
// something uses it), for at most FONT_WAIT_MS.
export function waitForFonts(term: XTerm): Promise<void> {
  const fonts = pageFonts();
  if (!fonts?.ready) return Promise.resolve();
  const own = fonts.load(`${term.options.fontSize}px ${term.options.fontFamily}`).catch(() => []);
  return Promise.race([
    Promise.all([own, fonts.ready]).then(() => undefined),
    new Promise<void>((resolve) => setTimeout(resolve, FONT_WAIT_MS)),
  ]);
}

// The widget measures its cells when its font options change, not when a font finishes
// loading: nudge it to measure again.
export function remeasure(term: XTerm): void {
  const size = term.options.fontSize ?? fontSizeOf('medium');
  term.options.fontSize = size + 1;
  term.options.fontSize = size;
}
