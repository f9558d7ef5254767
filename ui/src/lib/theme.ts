// The theme's colours are CSS variables on the root element, written by the theme store. Classes
// take them through Tailwind's `zeph-*` colours (bg-zeph-surface, text-zeph-accent); a style
// computed at run time takes the variable references below. Either way no colour is fixed, so a
// theme change recolours everything without a re-render.
export const themeVariables = {
  background: '--zeph-background',
  backgroundTop: '--zeph-background-top',
  surface: '--zeph-surface',
  border: '--zeph-border',
  accent: '--zeph-accent',
  danger: '--zeph-danger',
  success: '--zeph-success',
  warning: '--zeph-warning',
  textPrimary: '--zeph-text-primary',
  textSecondary: '--zeph-text-secondary',
} as const;

export type ThemeColorName = keyof typeof themeVariables;
export type ThemeColors = Record<ThemeColorName, string>;

type ColorReferences = { readonly [K in ThemeColorName]: `var(${(typeof themeVariables)[K]})` };

function references(): ColorReferences {
  const out: Record<string, string> = {};
  for (const [name, variable] of Object.entries(themeVariables)) out[name] = `var(${variable})`;
  return out as ColorReferences;
}

// Tailwind's colours: `zeph-` and the variable's own name (`--zeph-background-top` gives
// bg-zeph-background-top).
export function tailwindThemeColors(): Record<string, string> {
  const out: Record<string, string> = {};
  for (const variable of Object.values(themeVariables)) out[variable.slice(2)] = `var(${variable})`;
  return out;
}

export const themeTokens = {
  colors: references(),
  radius: {
    input: '12px',
    button: '10px',
  },
} as const;

export const methodColors: Record<string, string> = {
  GET: themeTokens.colors.accent,
  POST: themeTokens.colors.warning,
  DELETE: themeTokens.colors.danger,
  PUT: themeTokens.colors.success,
  PATCH: themeTokens.colors.success,
  OPTIONS: themeTokens.colors.textSecondary,
  HEAD: themeTokens.colors.textSecondary,
};

// The field and button looks stay styles, not classes: as styles they outrank the kids theme's
// rules for fields and buttons (index.css), as they always have.

// The look of a text field on the panels and dialogs.
export const fieldStyle = {
  background: themeTokens.colors.surface,
  border: `1px solid ${themeTokens.colors.border}`,
  color: themeTokens.colors.textPrimary,
};

// The look of a main action button: accent fill, text in the page's background colour.
export const accentButtonStyle = {
  background: themeTokens.colors.accent,
  color: themeTokens.colors.background,
  borderRadius: themeTokens.radius.button,
};
