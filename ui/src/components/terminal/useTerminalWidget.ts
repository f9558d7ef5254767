// The widget of one view: made with its add-ons when the view mounts, disposed when it goes.
import { useEffect, useState, type RefObject } from 'react';
import { Terminal as XTerm } from '@xterm/xterm';
import { FitAddon } from '@xterm/addon-fit';
import { Unicode11Addon } from '@xterm/addon-unicode11';
import { WebLinksAddon } from '@xterm/addon-web-links';
import { activateTerminalLink, terminalLinkPattern } from './terminalLinks';
import { fontSizeOf, lineHeightOf, useSessionStore } from '../../stores/sessionStore';
import { useThemeStore } from '../../stores/themeStore';
import { loadGpuRenderer } from './renderer';
import { fontFamilyFor } from './terminalFonts';

export interface Widget {
  term: XTerm;
  fit: FitAddon;
}

export function useTerminalWidget(elementRef: RefObject<HTMLElement | null>): Widget | null {
  const [widget, setWidget] = useState<Widget | null>(null);
  useEffect(() => {
    const element = elementRef.current;
    if (!element) return;
    const preferences = useSessionStore.getState();
    const term = new XTerm({
      cursorBlink: true,
      fontFamily: fontFamilyFor(preferences.fontFamily),
      fontSize: fontSizeOf(preferences.fontSize),
      lineHeight: lineHeightOf(preferences.lineHeight),
      theme: useThemeStore.getState().theme.terminal,
      scrollback: 10000,
      macOptionClickForcesSelection: true,
      allowProposedApi: true,
      overviewRuler: { width: 0 },
    });
    const fit = new FitAddon();
    term.loadAddon(fit);
    term.loadAddon(new WebLinksAddon((event, uri) => void activateTerminalLink(event, uri), { urlRegex: terminalLinkPattern }));
    term.loadAddon(new Unicode11Addon());
    term.unicode.activeVersion = '11';
    term.open(element);
    loadGpuRenderer(term);
    setWidget({ term, fit });
    return () => {
      setWidget(null);
      term.dispose();
    };
  }, [elementRef]);
  return widget;
}
