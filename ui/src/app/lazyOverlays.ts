// The script of the panels and dialogs (overlayViews): fetched once the first screen is drawn
// (preloadOverlays), or as soon as one of them opens before that, which then shows once it is in.
import { lazyScript, useLazyScript } from '../lib/lazyScript';

const overlays = lazyScript(() => import('./overlayViews'));

export function preloadOverlays() {
  return overlays.preload();
}

// The views once their script is in; while `wanted` (something is open), it is asked for.
export function useOverlayViews(wanted: boolean) {
  return useLazyScript(overlays, wanted, '[App] loading the panels and dialogs failed:');
}
