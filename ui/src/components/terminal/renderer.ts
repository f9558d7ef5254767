// How the widget draws: on the GPU where the webview gives a WebGL2 context, else with the
// widget's own DOM renderer. A context that is lost later (a GPU reset, or the webview taking it
// back for a newer one) hands the widget back to the DOM renderer; the theme and fonts are
// options of the widget, so both renderers draw them alike.
import { WebglAddon } from '@xterm/addon-webgl';
import type { Terminal as XTerm } from '@xterm/xterm';

let webgl2: boolean | undefined;

// Asked once a page: each probe holds a context until it is collected.
export function webglAvailable(): boolean {
  if (webgl2 === undefined) {
    try {
      webgl2 = !!document.createElement('canvas').getContext('webgl2');
    } catch {
      webgl2 = false;
    }
  }
  return webgl2;
}

// Gives whether the GPU renderer draws the widget now; call after the widget is open.
export function loadGpuRenderer(term: XTerm): boolean {
  if (!webglAvailable()) return false;
  try {
    const addon = new WebglAddon();
    addon.onContextLoss(() => {
      console.warn('[Terminal] WebGL context lost: drawing with the DOM renderer');
      addon.dispose();
    });
    term.loadAddon(addon);
    return true;
  } catch (err) {
    console.warn('[Terminal] WebGL renderer unavailable, drawing with the DOM renderer:', err);
    return false;
  }
}
