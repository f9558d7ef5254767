// The window's text font. The engine looks every family of a stack up again for each size and
// weight the page draws in, and a family that the system lacks costs a slow search each time
// (most of the first screen's paint on a system with none of them). So the stack is probed once
// at start-up and the page gets only the families the system has, in their order, before the
// generic one: the same text in the same font, without the searches.

export const UI_FONT_FAMILIES = ['-apple-system', 'BlinkMacSystemFont', 'Segoe UI', 'Roboto', 'Helvetica Neue', 'Arial'];
export const UI_FONT_GENERIC = 'sans-serif';
export const UI_FONT_PROPERTY = '--zeph-ui-font';

// Wide and narrow letters: a monospace font and a serif font measure it apart.
const PROBE = 'mmmmmmmmmmiiiiiiiiiilllWW';

// A family as CSS writes it: a plain identifier as it is (a keyword-like name keeps its form),
// anything else quoted.
export function cssFamily(name: string): string {
  return /^-?[A-Za-z_][A-Za-z0-9_-]*$/.test(name) ? name : `"${name.replace(/["\\]/g, '\\$&')}"`;
}

// The families that the system has: a family it has measures the same whatever follows it,
// a missing one falls through to what follows. `measure` gives the width of `text` in a CSS
// font shorthand. When the two fallbacks measure alike no family can be told apart, and all
// are kept.
export function installedFamilies(families: readonly string[], measure: (font: string, text: string) => number): string[] {
  if (measure('16px monospace', PROBE) === measure('16px serif', PROBE)) return [...families];
  return families.filter((family) => {
    const name = cssFamily(family);
    return measure(`16px ${name}, monospace`, PROBE) === measure(`16px ${name}, serif`, PROBE);
  });
}

export function uiFontStack(families: readonly string[]): string {
  return [...families.map(cssFamily), UI_FONT_GENERIC].join(', ');
}

function canvasContext(): CanvasRenderingContext2D | null {
  try {
    return document.createElement('canvas').getContext('2d');
  } catch {
    return null;
  }
}

// Sets the page's text font to the families this system has; without a canvas to measure with,
// to the whole stack.
export function applyUiFont(root: HTMLElement = document.documentElement): void {
  const canvas = canvasContext();
  const found = canvas
    ? installedFamilies(UI_FONT_FAMILIES, (font, text) => {
        canvas.font = font;
        return canvas.measureText(text).width;
      })
    : UI_FONT_FAMILIES;
  root.style.setProperty(UI_FONT_PROPERTY, uiFontStack(found));
}
