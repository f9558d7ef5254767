// The window's menus: each item's id goes to the back end as "menu-action", where the
// native menu's handler acts on it; two labels are placeholders the menu bar fills in.
export type Item = { kind: 'item'; label: string; id: string; hint?: string };
export type Entry = Item | { kind: 'separator' } | { kind: 'submenu'; label: string; items: Item[] };

const item = (label: string, id: string, hint?: string): Item => ({ kind: 'item', label, id, hint });
const separator: Entry = { kind: 'separator' };
const submenu = (label: string, items: [string, string][]): Entry => ({
  kind: 'submenu',
  label,
  items: items.map(([id, text]) => item(text, id)),
});

export const MUX_PLACEHOLDER = 'MUX_DAEMON_PLACEHOLDER';
export const TTS_PLACEHOLDER = 'TTS_PLACEHOLDER';

export const menus: { label: string; entries: Entry[] }[] = [
  {
    label: 'ZephForge',
    entries: [item(MUX_PLACEHOLDER, 'toggle-mux-daemon'), separator, item('Quit ZephForge', 'app-quit')],
  },
  {
    label: 'View',
    entries: [
      item('Toggle Fullscreen', 'toggle-fullscreen'),
      separator,
      submenu('Font Family', [
        ['font-family-default', 'Theme Default'],
        ['font-family-fira-code', 'Fira Code'],
        ['font-family-jetbrains-mono', 'JetBrains Mono'],
        ['font-family-press-start-2p', 'Press Start 2P'],
      ]),
      submenu('Font Size', [
        ['font-size-xsmall', 'XSmall'],
        ['font-size-small', 'Small'],
        ['font-size-medium', 'Medium'],
        ['font-size-large', 'Large'],
      ]),
      submenu('Line Height', [
        ['line-height-normal', 'Normal (1.2)'],
        ['line-height-relaxed', 'Relaxed (1.4)'],
        ['line-height-spacious', 'Spacious (1.6)'],
      ]),
      submenu('Theme', [
        ['theme-zeph-dark', 'Zeph Dark'],
        ['theme-light', 'Light'],
        ['theme-midnight', 'Midnight'],
        ['theme-retro', 'Retro'],
        ['theme-solarized', 'Solarized'],
        ['theme-kids', 'Kids'],
      ]),
      submenu('Screen Size', [
        ['screen-size-default', 'Default (1200 x 800)'],
        ['screen-size-hd', 'HD (1280 x 720)'],
        ['screen-size-fhd', 'Full HD (1920 x 1080)'],
        ['screen-size-qhd', 'QHD (2560 x 1440)'],
      ]),
      separator,
      item('Device Info', 'show-device-info', 'Ctrl+Shift+I'),
      separator,
      item(TTS_PLACEHOLDER, 'toggle-tts'),
    ],
  },
  {
    label: 'Window',
    entries: [item('Minimize', 'window-minimize'), separator, item('Close', 'window-close')],
  },
  {
    label: 'Help',
    entries: [item('API Documentation', 'show-api-docs', 'Ctrl+Shift+A'), item('API Test Suite', 'show-api-test')],
  },
];

// The items of one menu, its submenus' items left out.
export function itemsOf(menu: Element): HTMLElement[] {
  return Array.from(menu.querySelectorAll<HTMLElement>('[role="menuitem"]')).filter((item) => item.closest('[role="menu"]') === menu);
}
