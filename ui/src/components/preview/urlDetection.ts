// Addresses of development servers announced in terminal output: each one found opens in the
// preview window, the first time it turns up in any tab.
import { useEffect, useRef } from 'react';
import { invoke, listen, type UnlistenFn } from '../../lib/bridge';
import { stripAnsi } from '../../lib/stripAnsi';
import { usePreviewStore } from '../../stores/previewStore';

export const ignoredPorts = new Set([22, 80, 443, 8889]);

export const urlPatterns: RegExp[] = [
  /Local:\s+(https?:\/\/\S+)/,
  /(?:ready|started|running|listening|available)\s+(?:on|at)\s+(https?:\/\/\S+)/i,
  /\bhttps?:\/\/(?:localhost|127\.0\.0\.1|0\.0\.0\.0):\d+\b/,
];

export const portPatterns: RegExp[] = [/(?:listening|running|started|serving)\s+(?:on\s+)?port\s+(\d+)/i, /\bport\s+(\d+)\b/i];

// Every address pattern holds "://" and every port pattern the word "port": a chunk with
// neither is not searched (most of a flood of output).
const PORT_WORD = /port/i;

// The address as the preview opens it: origin and path (no query or fragment), 0.0.0.0 as
// localhost; nothing for text that is no URL or an address on an ignored port.
export function normalizeDetectedUrl(text: string): string | null {
  let url: URL;
  try {
    url = new URL(text);
  } catch {
    return null;
  }
  if (url.hostname === '0.0.0.0') url.hostname = 'localhost';
  if (ignoredPorts.has(url.port === '' ? 0 : Number(url.port))) return null;
  return url.pathname === '/' ? url.origin : url.origin + url.pathname;
}

// What one chunk of a tab's output announces, in the order the patterns find it.
export function detectedAddresses(chunk: string): string[] {
  const text = stripAnsi(chunk);
  const found: string[] = [];
  if (!text.includes('://') && !PORT_WORD.test(text)) return found;
  for (const pattern of urlPatterns) {
    const match = pattern.exec(text);
    const url = match && normalizeDetectedUrl(match[1] ?? match[0]);
    if (url) found.push(url);
  }
  for (const pattern of portPatterns) {
    const match = pattern.exec(text);
    if (!match) continue;
    const port = Number(match[1]);
    if (!ignoredPorts.has(port)) found.push(`http://localhost:${port}`);
  }
  return found;
}

// Commands run side by side in the back end: each address waits for the one before it, so the
// preview ends on the last one asked for.
let navigating: Promise<unknown> = Promise.resolve();
function navigatePreview(url: string): void {
  navigating = navigating
    .then(() => invoke('preview_navigate', { url }))
    .catch((err) => console.error('[preview] preview_navigate failed:', err));
}

// Listens to every open tab's output beside its terminal view; the addresses handled are kept
// for as long as the caller lives, across tabs and re-subscriptions.
export function useUrlDetection(tabIds: string[]): void {
  const handled = useRef(new Set<string>());
  const key = tabIds.join('\n');
  useEffect(() => {
    let gone = false;
    const unlistens: Promise<UnlistenFn | undefined>[] = [];
    for (const id of key ? key.split('\n') : []) {
      const onChunk = (chunk: unknown) => {
        if (gone || typeof chunk !== 'string') return;
        for (const url of detectedAddresses(chunk)) {
          if (handled.current.has(url)) continue;
          handled.current.add(url);
          usePreviewStore.getState().addDetectedUrl(url, id);
          navigatePreview(url);
        }
      };
      unlistens.push(
        listen<string>(`pty-data-${id}`, (e) => onChunk(e.payload)).catch((err) => {
          console.error(`[preview] listen pty-data-${id} failed:`, err);
          return undefined;
        }),
      );
    }
    return () => {
      gone = true;
      for (const pending of unlistens)
        void pending.then((unlisten) => unlisten?.().catch((err) => console.error('[preview] unlisten failed:', err)));
    };
  }, [key]);
}

export const RUN_APP_INTERVAL_MS = 3_000;

// The sidebar's preview button: the active tab's address (else the store's, else a blank page)
// into the preview window, and at most every 3 s the prompt bar asked to run the app. Gives the
// time of the last such request.
export function togglePreview(activeId: string | null, lastRunApp: number, now = Date.now()): number {
  const { detectedUrls, url: stored } = usePreviewStore.getState();
  const mine = activeId ? detectedUrls.find((d) => d.sessionId === activeId)?.url : undefined;
  const url = mine || stored || 'about:blank';
  navigatePreview(url);
  if (now - lastRunApp < RUN_APP_INTERVAL_MS) return lastRunApp;
  if (activeId) window.dispatchEvent(new CustomEvent('zeph-submit-prompt', { detail: { sessionId: activeId, text: 'run app' } }));
  return now;
}
