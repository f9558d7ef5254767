// Components take colours from these variable references, never fixed colours, so a theme
// change recolours everything without a re-render.
export const themeTokens = {
  colors: {
    background: 'var(--zeph-background)',
    backgroundTop: 'var(--zeph-background-top)',
    surface: 'var(--zeph-surface)',
    border: 'var(--zeph-border)',
    accent: 'var(--zeph-accent)',
    danger: 'var(--zeph-danger)',
    success: 'var(--zeph-success)',
    warning: 'var(--zeph-warning)',
    textPrimary: 'var(--zeph-text-primary)',
    textSecondary: 'var(--zeph-text-secondary)',
  },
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
