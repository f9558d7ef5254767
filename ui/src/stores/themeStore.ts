// The six colour themes: chrome colours as CSS variables on the root element, the terminal
// palette and the terminal font stack. The chosen id survives a restart in local storage.
import type { ITheme } from '@xterm/xterm';
import { createStore } from '../lib/store';
import { themeVariables, type ThemeColors } from '../lib/theme';
import { useSessionStore } from './sessionStore';

export type { ThemeColors };

export interface Theme {
  label: string;
  colors: ThemeColors;
  terminal: ITheme;
  terminalFont: string;
}

export const THEME_KEY = 'zeph-theme';

const sansMono = '"SF Mono", "Fira Code", "Cascadia Code", Menlo, monospace';

export const themes = {
  'zeph-dark': {
    label: 'Zeph Dark',
    colors: {
      background: '#0A0A0F',
      backgroundTop: '#1A1A23',
      surface: 'rgba(255, 255, 255, 0.05)',
      border: 'rgba(255, 255, 255, 0.1)',
      accent: '#26FE14',
      danger: '#FF4D4D',
      success: '#2DD4BF',
      warning: '#FBBF24',
      textPrimary: '#FFFFFF',
      textSecondary: 'rgba(255, 255, 255, 0.6)',
    },
    terminal: {
      background: '#0A0A0F',
      foreground: '#FFFFFF',
      cursor: '#26FE14',
      cursorAccent: '#0A0A0F',
      selectionBackground: 'rgba(38, 254, 20, 0.2)',
      black: '#1a1a2e',
      red: '#ff4d4d',
      green: '#26fe14',
      yellow: '#fbbf24',
      blue: '#60a5fa',
      magenta: '#c084fc',
      cyan: '#2dd4bf',
      white: '#e2e8f0',
      brightBlack: '#4a5568',
      brightRed: '#ff6b6b',
      brightGreen: '#4ade80',
      brightYellow: '#fcd34d',
      brightBlue: '#93c5fd',
      brightMagenta: '#d8b4fe',
      brightCyan: '#5eead4',
      brightWhite: '#f8fafc',
    },
    terminalFont: sansMono,
  },
  light: {
    label: 'Light',
    colors: {
      background: '#FAFAFA',
      backgroundTop: '#EDEDF0',
      surface: 'rgba(0, 0, 0, 0.05)',
      border: 'rgba(0, 0, 0, 0.12)',
      accent: '#16A34A',
      danger: '#DC2626',
      success: '#059669',
      warning: '#D97706',
      textPrimary: '#1A1A1A',
      textSecondary: 'rgba(0, 0, 0, 0.55)',
    },
    terminal: {
      background: '#FAFAFA',
      foreground: '#1A1A1A',
      cursor: '#16A34A',
      cursorAccent: '#FAFAFA',
      selectionBackground: 'rgba(22, 163, 74, 0.2)',
      black: '#1a1a1a',
      red: '#DC2626',
      green: '#16A34A',
      yellow: '#D97706',
      blue: '#2563EB',
      magenta: '#9333EA',
      cyan: '#0891B2',
      white: '#E5E5E5',
      brightBlack: '#737373',
      brightRed: '#EF4444',
      brightGreen: '#22C55E',
      brightYellow: '#F59E0B',
      brightBlue: '#3B82F6',
      brightMagenta: '#A855F7',
      brightCyan: '#06B6D4',
      brightWhite: '#FAFAFA',
    },
    terminalFont: sansMono,
  },
  midnight: {
    label: 'Midnight',
    colors: {
      background: '#0D1117',
      backgroundTop: '#161B22',
      surface: 'rgba(255, 255, 255, 0.04)',
      border: 'rgba(255, 255, 255, 0.1)',
      accent: '#58A6FF',
      danger: '#F85149',
      success: '#3FB950',
      warning: '#D29922',
      textPrimary: '#E6EDF3',
      textSecondary: 'rgba(230, 237, 243, 0.55)',
    },
    terminal: {
      background: '#0D1117',
      foreground: '#E6EDF3',
      cursor: '#58A6FF',
      cursorAccent: '#0D1117',
      selectionBackground: 'rgba(88, 166, 255, 0.2)',
      black: '#161B22',
      red: '#FF7B72',
      green: '#3FB950',
      yellow: '#D29922',
      blue: '#58A6FF',
      magenta: '#BC8CFF',
      cyan: '#39D2C0',
      white: '#C9D1D9',
      brightBlack: '#484F58',
      brightRed: '#FFA198',
      brightGreen: '#56D364',
      brightYellow: '#E3B341',
      brightBlue: '#79C0FF',
      brightMagenta: '#D2A8FF',
      brightCyan: '#56D4DD',
      brightWhite: '#F0F6FC',
    },
    terminalFont: sansMono,
  },
  retro: {
    label: 'Retro',
    colors: {
      background: '#0C0C0C',
      backgroundTop: '#1A1A1A',
      surface: 'rgba(255, 176, 0, 0.06)',
      border: 'rgba(255, 176, 0, 0.15)',
      accent: '#FFB000',
      danger: '#FF6B6B',
      success: '#FFB000',
      warning: '#FF8C00',
      textPrimary: '#FFB000',
      textSecondary: 'rgba(255, 176, 0, 0.55)',
    },
    terminal: {
      background: '#0C0C0C',
      foreground: '#FFB000',
      cursor: '#FFB000',
      cursorAccent: '#0C0C0C',
      selectionBackground: 'rgba(255, 176, 0, 0.2)',
      black: '#0C0C0C',
      red: '#FF6B6B',
      green: '#FFB000',
      yellow: '#FFD700',
      blue: '#CC8800',
      magenta: '#FF8C00',
      cyan: '#FFC04D',
      white: '#FFB000',
      brightBlack: '#665500',
      brightRed: '#FF8C8C',
      brightGreen: '#FFD700',
      brightYellow: '#FFE44D',
      brightBlue: '#DDAA00',
      brightMagenta: '#FFAA33',
      brightCyan: '#FFD06B',
      brightWhite: '#FFE0A0',
    },
    terminalFont: '"Courier New", "Lucida Console", "Consolas", monospace',
  },
  solarized: {
    label: 'Solarized',
    colors: {
      background: '#002B36',
      backgroundTop: '#073642',
      surface: 'rgba(255, 255, 255, 0.04)',
      border: 'rgba(255, 255, 255, 0.08)',
      accent: '#268BD2',
      danger: '#DC322F',
      success: '#859900',
      warning: '#B58900',
      textPrimary: '#93A1A1',
      textSecondary: 'rgba(147, 161, 161, 0.6)',
    },
    terminal: {
      background: '#002B36',
      foreground: '#839496',
      cursor: '#268BD2',
      cursorAccent: '#002B36',
      selectionBackground: 'rgba(38, 139, 210, 0.2)',
      black: '#073642',
      red: '#DC322F',
      green: '#859900',
      yellow: '#B58900',
      blue: '#268BD2',
      magenta: '#D33682',
      cyan: '#2AA198',
      white: '#EEE8D5',
      brightBlack: '#586E75',
      brightRed: '#CB4B16',
      brightGreen: '#586E75',
      brightYellow: '#657B83',
      brightBlue: '#839496',
      brightMagenta: '#6C71C4',
      brightCyan: '#93A1A1',
      brightWhite: '#FDF6E3',
    },
    terminalFont: '"Source Code Pro", "SF Mono", "Fira Code", Menlo, monospace',
  },
  kids: {
    label: 'Kids',
    colors: {
      background: '#1D1117',
      backgroundTop: '#2B1F2E',
      surface: 'rgba(138, 43, 226, 0.1)',
      border: 'rgba(138, 43, 226, 0.25)',
      accent: '#55FF55',
      danger: '#FF5555',
      success: '#55FF55',
      warning: '#FFAA00',
      textPrimary: '#FFFFFF',
      textSecondary: 'rgba(255, 255, 255, 0.65)',
    },
    terminal: {
      background: '#1D1117',
      foreground: '#FFFFFF',
      cursor: '#55FF55',
      cursorAccent: '#1D1117',
      selectionBackground: 'rgba(85, 255, 85, 0.25)',
      black: '#1D1117',
      red: '#FF5555',
      green: '#55FF55',
      yellow: '#FFAA00',
      blue: '#5555FF',
      magenta: '#FF55FF',
      cyan: '#55FFFF',
      white: '#FFFFFF',
      brightBlack: '#555555',
      brightRed: '#FF8888',
      brightGreen: '#88FF88',
      brightYellow: '#FFDD55',
      brightBlue: '#8888FF',
      brightMagenta: '#FF88FF',
      brightCyan: '#88FFFF',
      brightWhite: '#FFFFFF',
    },
    terminalFont: '"Press Start 2P", monospace',
  },
} satisfies Record<string, Theme>;

export type ThemeId = keyof typeof themes;

export const DEFAULT_THEME: ThemeId = 'zeph-dark';

export function isThemeId(id: unknown): id is ThemeId {
  return typeof id === 'string' && Object.prototype.hasOwnProperty.call(themes, id);
}

function writeToPage(id: ThemeId): void {
  const root = document.documentElement;
  const colors: ThemeColors = themes[id].colors;
  for (const key of Object.keys(themeVariables) as (keyof ThemeColors)[]) {
    root.style.setProperty(themeVariables[key], colors[key]);
  }
  root.setAttribute('data-theme', id);
}

function storedTheme(): ThemeId {
  try {
    const stored = localStorage.getItem(THEME_KEY);
    return isThemeId(stored) ? stored : DEFAULT_THEME;
  } catch {
    return DEFAULT_THEME;
  }
}

export interface ThemeState {
  themeName: ThemeId;
  theme: Theme;
  setTheme: (id: string) => void;
  applyTheme: () => void;
}

const initialTheme = storedTheme();

export const useThemeStore = createStore<ThemeState>((set, get) => ({
  themeName: initialTheme,
  theme: themes[initialTheme],
  setTheme: (id) => {
    if (!isThemeId(id)) return;
    writeToPage(id);
    try {
      localStorage.setItem(THEME_KEY, id);
    } catch {
      // Applied for this run only.
    }
    set({ themeName: id, theme: themes[id] });
    if (id === 'kids') {
      const sessions = useSessionStore.getState();
      sessions.setFontSize('xsmall');
      sessions.setLineHeight('spacious');
    }
  },
  applyTheme: () => writeToPage(get().themeName),
}));
