// Keeps the back-end terminal's size equal to the widget's grid: after the element's size
// changes, on coming into view, and after every change of the cell size (font preferences,
// a theme with another font, a font that finishes loading).
import { useCallback, useEffect, useMemo, useRef, type RefObject } from 'react';
import type { ITerminalOptions, Terminal as XTerm } from '@xterm/xterm';
import { invoke } from '../../lib/bridge';
import { fontSizeOf, lineHeightOf, useSessionStore } from '../../stores/sessionStore';
import { useThemeStore } from '../../stores/themeStore';
import { keyboardStayed } from './keyboard';
import { fontFamilyFor, pageFonts, remeasure } from './terminalFonts';
import { logFailure } from './terminalLog';
import type { Widget } from './useTerminalWidget';

export interface GridSize {
  rows: number;
  cols: number;
}

export interface Sizing {
  // Fits the widget and sends its size when it differs from the last one sent (or always).
  fitAndResize: (always?: boolean) => void;
  // Fits the widget for the creation, which carries the size itself.
  fitForCreation: () => GridSize;
  // The back-end terminal exists, made at `size`: a size fitted while it was pending goes now.
  created: (size: GridSize) => void;
}

const RESIZE_DEBOUNCE_MS = 50;

export function useTerminalSize(
  widget: Widget | null,
  sessionId: string,
  elementRef: RefObject<HTMLElement | null>,
  isVisible: boolean,
  isFocused: () => boolean,
): Sizing {
  const lastSize = useRef<GridSize>({ cols: 0, rows: 0 });
  const exists = useRef(false);

  const fitAndResize = useCallback(
    (always = false) => {
      if (!widget) return;
      const { term, fit } = widget;
      fit.fit();
      term.refresh(0, term.rows - 1);
      const { cols, rows } = term;
      if (!always && cols === lastSize.current.cols && rows === lastSize.current.rows) return;
      lastSize.current = { cols, rows };
      // Before the back-end terminal exists the size waits for its creation.
      if (exists.current) invoke('resize_pty', { id: sessionId, rows, cols }).catch(logFailure('resize_pty'));
    },
    [widget, sessionId],
  );

  const sizing = useMemo<Sizing>(
    () => ({
      fitAndResize,
      fitForCreation: () => {
        if (!widget) return { rows: 0, cols: 0 };
        widget.fit.fit();
        const { rows, cols } = widget.term;
        lastSize.current = { rows, cols };
        return { rows, cols };
      },
      created: (size) => {
        exists.current = true;
        const fitted = lastSize.current;
        lastSize.current = size;
        if (fitted.rows !== size.rows || fitted.cols !== size.cols) fitAndResize();
      },
    }),
    [widget, fitAndResize],
  );

  // The element's size, debounced; fonts that finish loading change the cells.
  useEffect(() => {
    const element = elementRef.current;
    if (!widget || !element) return;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const observer = new ResizeObserver(() => {
      clearTimeout(timer);
      timer = setTimeout(() => fitAndResize(), RESIZE_DEBOUNCE_MS);
    });
    observer.observe(element);
    const onFontsLoaded = () => {
      remeasure(widget.term);
      fitAndResize();
    };
    const fonts = pageFonts();
    fonts?.addEventListener('loadingdone', onFontsLoaded);
    return () => {
      clearTimeout(timer);
      observer.disconnect();
      fonts?.removeEventListener('loadingdone', onFontsLoaded);
    };
  }, [widget, elementRef, fitAndResize]);

  // Coming into view: fit again, and tell the back end only when the size changed.
  const wasVisible = useRef(isVisible);
  useEffect(() => {
    const becameVisible = isVisible && !wasVisible.current;
    wasVisible.current = isVisible;
    if (!becameVisible || !widget) return;
    // The focus comes back a frame later only if the keyboard has not moved on meanwhile (to the
    // next tab with the arrow keys, say).
    const before = document.activeElement;
    const frame = requestAnimationFrame(() => {
      fitAndResize();
      if (isFocused() && keyboardStayed(before, elementRef.current)) widget.term.focus();
    });
    return () => cancelAnimationFrame(frame);
  }, [isVisible, widget, fitAndResize, isFocused, elementRef]);

  // Preference changes always send the size, changed or not.
  const fontSize = useSessionStore((s) => s.fontSize);
  const lineHeight = useSessionStore((s) => s.lineHeight);
  const fontFamily = useSessionStore((s) => s.fontFamily);
  useEffect(() => {
    if (!widget) return;
    const { term } = widget;
    const wanted = {
      fontSize: fontSizeOf(fontSize),
      lineHeight: lineHeightOf(lineHeight),
      fontFamily: fontFamilyFor(fontFamily),
    };
    if (applyOptions(term, wanted)) fitAndResize(true);
  }, [widget, fontSize, lineHeight, fontFamily, fitAndResize]);

  // A new theme recolours the widget and may bring another font, and with it another grid.
  useEffect(() => {
    if (!widget) return;
    return useThemeStore.subscribe((state, previous) => {
      if (state.theme === previous.theme) return;
      const { term } = widget;
      term.options.theme = state.theme.terminal;
      term.options.fontFamily = fontFamilyFor(useSessionStore.getState().fontFamily);
      fitAndResize();
    });
  }, [widget, fitAndResize]);

  return sizing;
}

// Sets the widget's options that differ; true when one did.
function applyOptions(term: XTerm, wanted: Pick<ITerminalOptions, 'fontSize' | 'lineHeight' | 'fontFamily'>): boolean {
  let changed = false;
  for (const key of ['fontSize', 'lineHeight', 'fontFamily'] as const) {
    if (term.options[key] !== wanted[key]) {
      (term.options as Record<string, unknown>)[key] = wanted[key];
      changed = true;
    }
  }
  return changed;
}
