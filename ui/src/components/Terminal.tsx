// One tab's terminal: the widget, its back-end terminal, output, input, size, clipboard and
// file drops. Mounted for as long as its tab exists, hidden or not.
import { useEffect, useRef } from 'react';
import { Terminal as XTerm } from '@xterm/xterm';
import { FitAddon } from '@xterm/addon-fit';
import { Unicode11Addon } from '@xterm/addon-unicode11';
import { WebLinksAddon } from '@xterm/addon-web-links';
import '@xterm/xterm/css/xterm.css';
import {
  DRAG_DROP_EVENT,
  DRAG_ENTER_EVENT,
  DRAG_LEAVE_EVENT,
  invoke,
  listen,
  type DragDropPayload,
  type UnlistenFn,
} from '../lib/bridge';
import { panelShortcut } from '../lib/panels';
import { activateTerminalLink, terminalLinkPattern } from '../lib/terminalLinks';
import { themeTokens } from '../lib/theme';
import { useMuxPreferenceStore } from '../stores/muxPreferenceStore';
import {
  fontFamilyOf,
  fontSizeOf,
  lineHeightOf,
  useSessionStore,
  type SshHost,
} from '../stores/sessionStore';
import { useThemeStore } from '../stores/themeStore';

export interface TerminalProps {
  sessionId: string;
  isVisible: boolean;
  isFocused: boolean;
  onFocus: () => void;
  title: string;
  initialDir?: string;
  sessionName: string;
  sshHost?: SshHost;
  restored?: boolean;
  toolId?: string;
}

// What a terminal's element offers other components, which find it by data-session-id.
export interface TerminalElement extends HTMLDivElement {
  sendCommand?: (text: string) => void;
  pasteText?: (text: string) => void;
  bracketedPasteEnabled?: () => boolean;
}

const FONT_WAIT_MS = 2000;
const IMAGE_PATH = /\.(png|jpg|jpeg|gif|webp|bmp|tiff|svg|heic)$/i;

export function isImagePath(path: string): boolean {
  return IMAGE_PATH.test(path);
}

// Each path in single quotes (a quote inside as '\''), joined with blanks, one blank after.
export function quoteDroppedPaths(paths: string[]): string {
  return paths.map((p) => `'${p.replace(/'/g, "'\\''")}'`).join(' ') + ' ';
}

export function sshCommand(host: SshHost): string {
  const port = host.port !== 22 ? ` -p ${host.port}` : '';
  return `ssh ${host.username}@${host.hostname}${port}\n`;
}

function logFailure(command: string) {
  return (err: unknown) => console.error(`[Terminal] ${command} failed:`, err);
}

function fontFamilyFor(preference: string): string {
  return fontFamilyOf(preference) ?? useThemeStore.getState().theme.terminalFont;
}

function pageFonts(): FontFaceSet | undefined {
  return (document as Document & { fonts?: FontFaceSet }).fonts;
}

// The page's fonts ready, the terminal's own among them (the browser loads a face only once
// something uses it), for at most FONT_WAIT_MS.
function waitForFonts(term: XTerm): Promise<void> {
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
function remeasure(term: XTerm): void {
  const size = term.options.fontSize ?? fontSizeOf('medium');
  term.options.fontSize = size + 1;
  term.options.fontSize = size;
}

// Copy on selection, the page's copy and paste events, and Ctrl/Cmd + C, V and A in the widget.
function installClipboardHandlers(term: XTerm, focused: () => boolean): () => void {
  const textToCopy = () => term.getSelection() || window.getSelection()?.toString() || '';
  const copyToClipboard = (text: string) => {
    if (text.trim() === '') return;
    invoke('write_clipboard', { text }).catch(logFailure('write_clipboard'));
  };
  const clearSelections = () => {
    term.clearSelection();
    window.getSelection()?.removeAllRanges();
  };
  const pasteFromClipboard = () =>
    invoke<string>('read_clipboard').then((text) => {
      if (text) term.paste(text);
    }, logFailure('read_clipboard'));

  const selection = term.onSelectionChange(() => {
    const text = term.getSelection();
    if (text) copyToClipboard(text);
  });
  let selectionTimer: ReturnType<typeof setTimeout> | undefined;
  const onSelectionChange = () => {
    clearTimeout(selectionTimer);
    selectionTimer = setTimeout(() => {
      if (focused()) copyToClipboard(textToCopy());
    }, 200);
  };
  const mouseUpTimers = new Set<ReturnType<typeof setTimeout>>();
  const onMouseUp = () => {
    const timer = setTimeout(() => {
      mouseUpTimers.delete(timer);
      if (focused()) copyToClipboard(textToCopy());
    }, 50);
    mouseUpTimers.add(timer);
  };
  const onCopy = (e: ClipboardEvent) => {
    const text = textToCopy();
    if (!focused() || !text) return;
    e.preventDefault();
    copyToClipboard(text);
    clearSelections();
  };
  const onPaste = (e: ClipboardEvent) => {
    if (!focused()) return;
    e.preventDefault();
    void pasteFromClipboard();
  };
  term.attachCustomKeyEventHandler((e) => {
    if (panelShortcut(e)) return false; // the window's, never the program's (Ctrl+D would end a shell)
    if (!(e.ctrlKey || e.metaKey) || (e.key !== 'c' && e.key !== 'v' && e.key !== 'a')) return true;
    const down = e.type === 'keydown';
    if (e.key === 'c') {
      const text = textToCopy();
      if (!text) return true; // an interrupt for the program
      // The webview's own copy would follow and put its private type on the clipboard in
      // place of the text.
      e.preventDefault();
      if (down) {
        copyToClipboard(text);
        clearSelections();
      }
      return false;
    }
    if (e.key === 'v') {
      if (down) {
        e.preventDefault();
        void pasteFromClipboard();
      }
      return false;
    }
    e.preventDefault();
    if (down) term.selectAll();
    return false;
  });
  document.addEventListener('selectionchange', onSelectionChange);
  document.addEventListener('mouseup', onMouseUp);
  document.addEventListener('copy', onCopy);
  document.addEventListener('paste', onPaste);
  return () => {
    selection.dispose();
    term.attachCustomKeyEventHandler(() => true);
    clearTimeout(selectionTimer);
    mouseUpTimers.forEach(clearTimeout);
    document.removeEventListener('selectionchange', onSelectionChange);
    document.removeEventListener('mouseup', onMouseUp);
    document.removeEventListener('copy', onCopy);
    document.removeEventListener('paste', onPaste);
  };
}

export default function Terminal(props: TerminalProps) {
  const { sessionId, isVisible, isFocused } = props;
  const elementRef = useRef<TerminalElement>(null);
  const termRef = useRef<XTerm | null>(null);
  const fitRef = useRef<FitAddon | null>(null);
  const lastSize = useRef({ cols: 0, rows: 0 });
  const created = useRef(false);
  const propsRef = useRef(props);
  propsRef.current = props;

  const fontSize = useSessionStore((s) => s.fontSize);
  const lineHeight = useSessionStore((s) => s.lineHeight);
  const fontFamily = useSessionStore((s) => s.fontFamily);

  // Fits the widget to its element and tells the back end when the size changed.
  const fitAndResize = (always = false) => {
    const term = termRef.current;
    const fit = fitRef.current;
    if (!term || !fit) return;
    fit.fit();
    term.refresh(0, term.rows - 1);
    const { cols, rows } = term;
    if (!always && cols === lastSize.current.cols && rows === lastSize.current.rows) return;
    lastSize.current = { cols, rows };
    // Before the back-end terminal exists its creation carries the size.
    if (created.current) invoke('resize_pty', { id: sessionId, rows, cols }).catch(logFailure('resize_pty'));
  };

  useEffect(() => {
    const element = elementRef.current!;
    const initial = useSessionStore.getState();
    const theme = useThemeStore.getState().theme;
    const term = new XTerm({
      cursorBlink: true,
      fontFamily: fontFamilyFor(initial.fontFamily),
      fontSize: fontSizeOf(initial.fontSize),
      lineHeight: lineHeightOf(initial.lineHeight),
      theme: theme.terminal,
      scrollback: 10000,
      macOptionClickForcesSelection: true,
      allowProposedApi: true,
      overviewRuler: { width: 0 },
    });
    const fit = new FitAddon();
    term.loadAddon(fit);
    term.loadAddon(
      new WebLinksAddon((event, uri) => void activateTerminalLink(event, uri), { urlRegex: terminalLinkPattern }),
    );
    term.loadAddon(new Unicode11Addon());
    term.unicode.activeVersion = '11';
    term.open(element);
    termRef.current = term;
    fitRef.current = fit;

    let gone = false;
    const focused = () => propsRef.current.isFocused;
    const removeClipboard = installClipboardHandlers(term, focused);
    const input = term.onData((data) => {
      invoke('write_pty', { id: sessionId, data }).catch(logFailure('write_pty'));
    });

    element.sendCommand = (text) => {
      invoke('write_pty', { id: sessionId, data: text }).catch(logFailure('write_pty'));
      setTimeout(() => invoke('write_pty', { id: sessionId, data: '\r' }).catch(logFailure('write_pty')), 50);
    };
    element.pasteText = (text) => term.paste(text);
    element.bracketedPasteEnabled = () => term.modes?.bracketedPasteMode ?? false;

    let firstChunk = true;
    let sshTyped = false;
    const onOutput = (text: string) => {
      term.write(text, () => {
        if (gone) return;
        const buffer = term.buffer.active;
        const lines: string[] = [];
        for (let row = buffer.viewportY; row < buffer.viewportY + term.rows && row < buffer.length; row++) {
          lines.push(buffer.getLine(row)?.translateToString(true) ?? '');
        }
        window.dispatchEvent(new CustomEvent('terminal-buffer', { detail: { sessionId, lines } }));
      });
      if (!firstChunk) return;
      firstChunk = false;
      requestAnimationFrame(() => !gone && fitAndResize());
      const host = propsRef.current.sshHost;
      if (host && !sshTyped) {
        sshTyped = true;
        invoke('write_pty', { id: sessionId, data: sshCommand(host) }).catch(logFailure('write_pty'));
      }
    };
    const onExit = () => term.write('\r\n\x1b[90m[Process exited]\x1b[0m\r\n');

    // A drop acts in the active tab's view only: the focused one, else (no view focused) the visible one.
    const acts = () => {
      const p = propsRef.current;
      if (p.isFocused) return true;
      return p.isVisible && !document.querySelector('[data-terminal-focused="true"]');
    };
    const onDragEnter = () => {
      if (focused()) {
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
        invoke('write_pty', { id: sessionId, data: text }).catch(logFailure('write_pty'));
      }
    };

    const unlistens: UnlistenFn[] = [];
    const dropUnlisten = (unlisten: UnlistenFn) =>
      unlisten().catch((err) => console.error('[Terminal] unlisten failed:', err));
    const subscriptions: [string, (payload: unknown) => void][] = [
      [`pty-data-${sessionId}`, (p) => onOutput(p as string)],
      [`pty-exit-${sessionId}`, onExit],
      [DRAG_ENTER_EVENT, onDragEnter],
      [DRAG_LEAVE_EVENT, clearOutline],
      [DRAG_DROP_EVENT, (p) => onDrop(p as DragDropPayload)],
    ];
    const subscribe = async () => {
      for (const [event, handler] of subscriptions) {
        const unlisten = await listen(event, (e) => handler(e.payload));
        if (gone) {
          void dropUnlisten(unlisten);
          return false;
        }
        unlistens.push(unlisten);
      }
      return true;
    };

    let resizeTimer: ReturnType<typeof setTimeout> | undefined;
    const observer = new ResizeObserver(() => {
      clearTimeout(resizeTimer);
      resizeTimer = setTimeout(() => !gone && fitAndResize(), 50);
    });
    observer.observe(element);
    // A font that arrives later (a new font preference) changes the cells, and so the size.
    const onFontsLoaded = () => {
      if (gone) return;
      remeasure(term);
      fitAndResize();
    };
    pageFonts()?.addEventListener('loadingdone', onFontsLoaded);

    const createBackend = async () => {
      fit.fit();
      const { cols, rows } = term;
      lastSize.current = { cols, rows };
      const p = propsRef.current;
      const toolId = useSessionStore.getState().sessions.find((s) => s.id === sessionId)?.toolId ?? p.toolId ?? null;
      console.log('[Terminal] create_pty', { sessionId, sessionName: p.sessionName, toolId, restored: p.restored });
      const useMuxDaemon = useMuxPreferenceStore.getState().useMuxDaemon;
      try {
        await invoke('create_pty', {
          id: sessionId,
          rows,
          cols,
          title: p.title || null,
          cwd: p.initialDir || null,
          persistentName: useMuxDaemon && p.sessionName ? p.sessionName : null,
          reattach: p.restored ?? false,
          toolId,
          autoApprove: false,
        });
      } catch (err) {
        if (!gone) term.write(`\r\n\x1b[31mFailed to create PTY: ${String(err)}\x1b[0m\r\n`);
        return;
      }
      if (gone) return;
      created.current = true;
      term.focus();
    };

    void (async () => {
      try {
        if (!(await subscribe())) return;
      } catch (err) {
        console.error('[Terminal] listen failed:', err);
      }
      await waitForFonts(term);
      if (gone) return;
      remeasure(term);
      await createBackend();
    })();

    return () => {
      gone = true;
      removeClipboard();
      input.dispose();
      clearTimeout(resizeTimer);
      observer.disconnect();
      pageFonts()?.removeEventListener('loadingdone', onFontsLoaded);
      unlistens.forEach((u) => void dropUnlisten(u));
      delete element.sendCommand;
      delete element.pasteText;
      delete element.bracketedPasteEnabled;
      term.dispose();
      termRef.current = null;
      fitRef.current = null;
      created.current = false;
      invoke('close_pty', { id: sessionId }).catch(logFailure('close_pty'));
    };
    // The view lives for one tab: its id never changes while mounted.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [sessionId]);

  // Coming into view: fit again, and tell the back end only when the size changed.
  const wasVisible = useRef(isVisible);
  useEffect(() => {
    const becameVisible = isVisible && !wasVisible.current;
    wasVisible.current = isVisible;
    if (!becameVisible) return;
    const frame = requestAnimationFrame(() => {
      fitAndResize();
      if (propsRef.current.isFocused) termRef.current?.focus();
    });
    return () => cancelAnimationFrame(frame);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [isVisible]);

  useEffect(() => {
    if (isFocused) termRef.current?.focus();
  }, [isFocused]);

  // Preference changes always send the size, changed or not.
  useEffect(() => {
    const term = termRef.current;
    if (!term) return;
    const wanted = { fontSize: fontSizeOf(fontSize), lineHeight: lineHeightOf(lineHeight), fontFamily: fontFamilyFor(fontFamily) };
    let changed = false;
    for (const key of ['fontSize', 'lineHeight', 'fontFamily'] as const) {
      if (term.options[key] !== wanted[key]) {
        (term.options as Record<string, unknown>)[key] = wanted[key];
        changed = true;
      }
    }
    if (changed) fitAndResize(true);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [fontSize, lineHeight, fontFamily]);

  // A new theme recolours the widget and may bring its own font; no resize is sent.
  useEffect(
    () =>
      useThemeStore.subscribe((state, previous) => {
        const term = termRef.current;
        if (!term || state.theme === previous.theme) return;
        term.options.theme = state.theme.terminal;
        term.options.fontFamily = fontFamilyOf(useSessionStore.getState().fontFamily) ?? state.theme.terminalFont;
        fitRef.current?.fit();
        term.refresh(0, term.rows - 1);
      }),
    [],
  );

  return (
    <div
      ref={elementRef}
      data-session-id={sessionId}
      data-terminal-focused={isFocused ? 'true' : 'false'}
      className="h-full w-full"
      style={{ background: themeTokens.colors.background }}
      onMouseDownCapture={() => props.onFocus()}
      onClick={() => termRef.current?.focus()}
      onContextMenu={(e) => e.preventDefault()}
      onDragOver={(e) => {
        e.preventDefault();
        e.dataTransfer.dropEffect = 'copy';
      }}
      onDrop={(e) => e.preventDefault()}
    />
  );
}
