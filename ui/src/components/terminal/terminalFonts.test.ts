import { describe, expect, it } from 'vitest';
import { fontFamilies } from '../../stores/sessionStore';
import { themes, useThemeStore, type ThemeId } from '../../stores/themeStore';
import { fontFamilyFor } from './terminalFonts';

describe('fontFamilyFor', () => {
  const choices = [...Object.keys(fontFamilies), 'not-a-font'];
  const cases = (Object.keys(themes) as ThemeId[]).flatMap((theme) => choices.map((choice) => [theme, choice]));

  it.each(cases)('%s theme, %s: the chosen font first, then the CJK fallback, then monospace', (theme, choice) => {
    useThemeStore.setState({ theme: themes[theme as ThemeId] });
    const chosen = fontFamilies[choice as keyof typeof fontFamilies] ?? themes[theme as ThemeId].terminalFont;
    const stack = fontFamilyFor(choice);
    expect(stack.startsWith(chosen.replace(/,\s*monospace$/, ''))).toBe(true);
    expect(stack).toMatch(/, "WenQuanYi Micro Hei", monospace$/);
    expect(stack.match(/WenQuanYi/g)).toHaveLength(1);
  });
});
