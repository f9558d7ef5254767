// Clickable links in the terminal: web addresses and bare host names. Local addresses open in
// the preview window, everything else in the system's browser.
import { invoke, openExternal } from '../../lib/bridge';
import { usePreviewStore } from '../../stores/previewStore';

const pathRun = String.raw`[^\s"'!*(){}|\\^<>\x60]*`;
const pathEnd = String.raw`[^\s"':,.!?{}|\\^~\[\]\x60()<>]`;

export const terminalLinkPattern = new RegExp(
  String.raw`https?:\/\/${pathRun}${pathEnd}` + '|' + String.raw`[a-zA-Z0-9_][a-zA-Z0-9_.-]*\.[a-zA-Z0-9_]{2,6}(?:\/${pathRun}${pathEnd})?`,
);

const localAddress = /^https?:\/\/(localhost|127\.0\.0\.1)(:\d+)?(\/|$)/;

export async function activateTerminalLink(_event: MouseEvent, text: string): Promise<void> {
  const url = /^https?:\/\//.test(text) ? text : `https://${text}`;
  const openOutside = () => openExternal(url).catch((err) => console.error('[Terminal] opening a link failed:', err));
  if (!localAddress.test(url)) return openOutside();
  usePreviewStore.getState().setUrl(url);
  try {
    await invoke('preview_navigate', { url });
  } catch {
    await openOutside();
  }
}
