// What goes into the terminal: keystrokes and pastes from the widget, the operations other
// components call on the view's element, and files dropped on the window.
import { useEffect, type RefObject } from 'react';
import { DRAG_DROP_EVENT, DRAG_ENTER_EVENT, DRAG_LEAVE_EVENT, invoke, type DragDropPayload, type UnlistenFn } from '../../lib/bridge';
import { themeTokens } from '../../lib/theme';
import { commandSender } from './commandSender';
import { dropUnlisten, subscribeInOrder } from './subscriptions';
import { logFailure } from './terminalLog';
import type { Widget } from './useTerminalWidget';

// What a terminal's element offers other components, which find it by data-session-id.
export interface TerminalElement extends HTMLDivElement {
  sendCommand?: (text: string) => void;
  pasteText?: (text: string) => void;
  bracketedPasteEnabled?: () => boolean;
}

export interface ViewState {
  isVisible: boolean;
  isFocused: boolean;
}

const IMAGE_PATH = /\.(png|jpg|jpeg|gif|webp|bmp|tiff|svg|heic)$/i;

export function isImagePath(path: string): boolean {
  return IMAGE_PATH.test(path);
}

// Each path in single quotes (a quote inside as '\''), joined with blanks, one blank after.
export function quoteDroppedPaths(paths: string[]): string {
  return paths.map((p) => `'${p.replace(/'/g, "'\\''")}'`).join(' ') + ' ';
}

export function useTerminalInput(
  widget: Widget | null,
  sessionId: string,
  elementRef: RefObject<TerminalElement | null>,
  viewRef: RefObject<ViewState>,
): void {
  useEffect(() => {
    const element = elementRef.current;
    if (!widget || !element) return;
    const { term } = widget;
    let gone = false;
    const write = (data: string) => invoke('write_pty', { id: sessionId, data }).catch(logFailure('write_pty'));
    const input = term.onData((data) => void write(data));

    element.sendCommand = commandSender(write);
    element.pasteText = (text) => term.paste(text);
    element.bracketedPasteEnabled = () => term.modes?.bracketedPasteMode ?? false;

    // A drop acts in the active tab's view only: the focused one, else (no view focused) the visible one.
    const acts = () => {
      const view = viewRef.current!;
      if (view.isFocused) return true;
      return view.isVisible && !document.querySelector('[data-terminal-focused="true"]');
    };
    const onDragEnter = () => {
      if (viewRef.current!.isFocused) {
        element.style.outline = `2px solid ${themeTokens.colors.accent}`;
        element.style.outlineOffset = '-2px';
      }
    };
    const clearOutline = () => {
      element.style.outline = '';
      element.style.outlineOffset = '';
    };
    const onDrop = (payload: DragDropPayload) => {
      clearOutline();
      if (!acts() || !payload?.paths?.length) return;
      const text = quoteDroppedPaths(payload.paths);
      const images = payload.paths.filter(isImagePath);
      if (images.length > 0) {
        invoke('copy_image_to_clipboard', { path: images[images.length - 1] })
          .catch(() => undefined)
          .then(() => !gone && term.paste(text));
      } else {
        void write(text);
      }
    };
    const unlistens: UnlistenFn[] = [];
    void subscribeInOrder(
      [
        [DRAG_ENTER_EVENT, onDragEnter],
        [DRAG_LEAVE_EVENT, clearOutline],
        [DRAG_DROP_EVENT, (p) => onDrop(p as DragDropPayload)],
      ],
      () => gone,
      unlistens,
    );

    return () => {
      gone = true;
      input.dispose();
      unlistens.forEach((u) => void dropUnlisten(u));
      delete element.sendCommand;
      delete element.pasteText;
      delete element.bracketedPasteEnabled;
    };
  }, [widget, sessionId, elementRef, viewRef]);
}
