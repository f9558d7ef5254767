import type { Config } from 'tailwindcss';
import { tailwindThemeColors, themeTokens } from './src/lib/theme';

// The theme's colours as classes (bg-zeph-surface, border-zeph-border, text-zeph-text-primary),
// each the CSS variable the theme store writes, and the field and button corners.
export default {
  content: ['./index.html', './src/**/*.{ts,tsx}'],
  theme: {
    extend: {
      colors: tailwindThemeColors(),
      borderRadius: { 'zeph-input': themeTokens.radius.input, 'zeph-button': themeTokens.radius.button },
    },
  },
  plugins: [],
} satisfies Config;
