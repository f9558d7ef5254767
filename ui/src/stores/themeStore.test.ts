import { beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../lib/bridge', () => ({ invoke: vi.fn(() => Promise.resolve(null)) }));

// A fresh page: local storage as given, then the stores' scripts load.
async function load(stored: string | null) {
  localStorage.clear();
  if (stored !== null) localStorage.setItem('zeph-theme', stored);
  vi.resetModules();
  const theme = await import('./themeStore');
  const sessions = await import('./sessionStore');
  return { ...theme, sessionStore: sessions.useSessionStore };
}

const rootVar = (name: string) => document.documentElement.style.getPropertyValue(name);

beforeEach(() => {
  document.documentElement.removeAttribute('style');
  document.documentElement.removeAttribute('data-theme');
});

describe('the starting theme', () => {
  it.each([
    { stored: null, want: 'zeph-dark' },
    { stored: 'midnight', want: 'midnight' },
    { stored: 'Midnight', want: 'zeph-dark' },
    { stored: '"light"', want: 'zeph-dark' },
    { stored: 'ocean', want: 'zeph-dark' },
  ])('stored $stored gives $want, and the stored value stays', async ({ stored, want }) => {
    const { useThemeStore } = await load(stored);
    expect(useThemeStore.getState().themeName).toBe(want);
    expect(localStorage.getItem('zeph-theme')).toBe(stored);
  });

  it('unreadable storage gives zeph-dark', async () => {
    const spy = vi.spyOn(Storage.prototype, 'getItem').mockImplementation(() => {
      throw new Error('denied');
    });
    try {
      vi.resetModules();
      const { useThemeStore } = await import('./themeStore');
      expect(useThemeStore.getState().themeName).toBe('zeph-dark');
    } finally {
      spy.mockRestore();
    }
  });
});

describe('choosing a theme', () => {
  it('writes the ten variables and data-theme, stores the bare id and replaces the state', async () => {
    const { useThemeStore, themes } = await load(null);
    useThemeStore.getState().setTheme('solarized');
    expect(rootVar('--zeph-background')).toBe('#002B36');
    expect(rootVar('--zeph-text-secondary')).toBe('rgba(147, 161, 161, 0.6)');
    expect(document.documentElement.getAttribute('data-theme')).toBe('solarized');
    expect(localStorage.getItem('zeph-theme')).toBe('solarized');
    expect(useThemeStore.getState().theme).toBe(themes.solarized);
  });

  it('an unknown id changes nothing', async () => {
    const { useThemeStore } = await load('retro');
    const before = useThemeStore.getState();
    for (const id of ['', 'Retro', 'nope']) useThemeStore.getState().setTheme(id);
    expect(useThemeStore.getState()).toBe(before);
    expect(localStorage.getItem('zeph-theme')).toBe('retro');
    expect(document.documentElement.getAttribute('data-theme')).toBeNull();
  });

  it('kids sets the small font and spacious lines each time; another theme keeps them', async () => {
    const { useThemeStore, sessionStore } = await load(null);
    const seen: string[] = [];
    sessionStore.subscribe((s, p) => s.fontSize !== p.fontSize && seen.push(s.fontSize));
    useThemeStore.getState().setTheme('kids');
    sessionStore.getState().setFontSize('large');
    useThemeStore.getState().setTheme('kids');
    useThemeStore.getState().setTheme('light');
    expect(seen).toEqual(['xsmall', 'large', 'xsmall']);
    expect([sessionStore.getState().fontSize, sessionStore.getState().lineHeight]).toEqual(['xsmall', 'spacious']);
    expect(JSON.parse(localStorage.getItem('terminal-preferences')!)).toMatchObject({ fontSize: 'xsmall', lineHeight: 'spacious' });
  });

  it('applyTheme writes the current theme without storing it', async () => {
    const { useThemeStore } = await load('light');
    localStorage.removeItem('zeph-theme');
    useThemeStore.getState().applyTheme();
    expect(rootVar('--zeph-accent')).toBe('#16A34A');
    expect(document.documentElement.getAttribute('data-theme')).toBe('light');
    expect(localStorage.getItem('zeph-theme')).toBeNull();
  });
});
