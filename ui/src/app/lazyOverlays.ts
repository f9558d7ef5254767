// The script of the panels and dialogs (overlayViews): fetched once the first screen is drawn
// (preloadOverlays), or as soon as one of them opens before that, which then shows once it is in.
import { useEffect, useState } from 'react';

type OverlayViews = typeof import('./overlayViews');

let loaded: OverlayViews | null = null;
let loading: Promise<OverlayViews> | null = null;

export function preloadOverlays(): Promise<OverlayViews> {
  loading ??= import('./overlayViews').then(
    (views) => (loaded = views),
    (err: unknown) => {
      loading = null; // the next opening asks again
      throw err;
    },
  );
  return loading;
}

// The views once their script is in; while `wanted` (something is open), it is asked for.
export function useOverlayViews(wanted: boolean): OverlayViews | null {
  const [views, setViews] = useState(loaded);
  useEffect(() => {
    if (views || loaded || !wanted) return;
    let gone = false;
    preloadOverlays().then(
      (v) => !gone && setViews(v),
      (err: unknown) => console.error('[App] loading the panels and dialogs failed:', err),
    );
    return () => {
      gone = true;
    };
  }, [views, wanted]);
  return views ?? loaded;
}
