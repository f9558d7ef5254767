import { beforeEach, describe, expect, it, vi } from 'vitest';
import { BEGINNER_PREFS_KEY, gamePrompt, quickPrompts, websitePrompt } from './beginnerStore';

async function freshStore() {
  vi.resetModules();
  return (await import('./beginnerStore')).useBeginnerStore;
}

beforeEach(() => localStorage.clear());

describe('beginnerStore', () => {
  it('starts in advanced mode with the chooser due when nothing is stored', async () => {
    const store = await freshStore();
    expect(store.getState()).toMatchObject({ mode: 'advanced', hasChosenMode: false, hasCompletedOnboarding: false, selectedToolId: null });
  });

  it('lays a stored {"mode":"beginner"} over the defaults', async () => {
    localStorage.setItem(BEGINNER_PREFS_KEY, '{"mode":"beginner"}');
    const store = await freshStore();
    expect(store.getState()).toMatchObject({ mode: 'beginner', hasCompletedOnboarding: false, selectedToolId: null });
  });

  it.each(['{oops', '[1]', 'null'])('takes the defaults over an unreadable %s', async (text) => {
    localStorage.setItem(BEGINNER_PREFS_KEY, text);
    expect((await freshStore()).getState().mode).toBe('advanced');
  });

  it('saves all three fields on a mode change, and a new start asks again', async () => {
    let store = await freshStore();
    store.getState().setSelectedToolId('claude');
    store.getState().toggleMode();
    expect(store.getState().hasChosenMode).toBe(true);
    expect(JSON.parse(localStorage.getItem(BEGINNER_PREFS_KEY)!)).toEqual({
      mode: 'beginner',
      hasCompletedOnboarding: false,
      selectedToolId: 'claude',
    });
    store.getState().setProjectName('site');
    store.getState().resetOnboarding();
    expect(store.getState()).toMatchObject({ projectName: '', onboardingStep: 'project_select', selectedToolId: 'claude' });
    store = await freshStore();
    expect(store.getState()).toMatchObject({ mode: 'beginner', hasChosenMode: false });
  });

  it('keeps the new state and raises when the write fails', async () => {
    const store = await freshStore();
    const setItem = vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new Error('quota');
    });
    expect(() => store.getState().chooseMode('beginner')).toThrow('quota');
    setItem.mockRestore();
    expect(store.getState()).toMatchObject({ mode: 'beginner', hasChosenMode: true });
  });
});

describe('the starter prompts', () => {
  it('builds the website prompt; "Skip" keeps what was typed', () => {
    expect(websitePrompt({ description: 'pizza place', existingUrl: '', referenceUrl: '', style: 'dark' })).toBe(
      'Build me a professional website for pizza place. Use Next.js with the App Router and Tailwind CSS so it deploys perfectly on Vercel. Make it production ready with proper folder structure. Go for a dark & sleek style (dark theme, tech feel). Include a homepage, services/about section, contact form, and make sure it looks great on mobile.',
    );
    const skipped = websitePrompt({ description: 'a shop', existingUrl: 'https://my.shop', referenceUrl: 'https://nice.site', style: '' });
    expect(skipped).toContain(' I have an existing website at https://my.shop. Look at it');
    expect(skipped).toContain(' I like the design of https://nice.site. Use it as inspiration for the layout and style.');
    expect(skipped).not.toContain('Go for');
  });

  it('builds the game prompts, a custom game named by its label', () => {
    expect(gamePrompt({ type: 'snake', audience: 'kids', theme: '' })).toBe(
      'Build me a Snake game that runs in the browser. It should be designed for kids (colorful, big buttons, simple). Use HTML canvas or a lightweight approach. Make it polished with a score counter, game over screen with restart, and sound effects if possible. Make it colorful and fun.',
    );
    expect(gamePrompt({ type: 'custom', audience: 'teens', theme: 'cats in space' })).toBe(
      'Build me a Custom game that runs in the browser. It should be designed for teens (cool, challenging, competitive). The game should be: cats in space. Use HTML canvas or a lightweight approach. Make it polished with a score counter, game over screen with restart, and sound effects if possible. Make it colorful and fun.',
    );
  });

  it('carries the quick prompts in order, with their texts exactly', () => {
    expect(quickPrompts.map((q) => q.label)).toEqual([
      'Build a Website',
      'Build a Game',
      'Explain This',
      'Fix Errors',
      'Add a Feature',
      'Make it Pretty',
      'Review Design',
      'Find a Brand Name',
      'Check SEO',
      'What Files Exist?',
      'Deploy It',
      'Write Tests',
      'Create a README',
      'Speed It Up',
    ]);
    const prompt = (label: string) => quickPrompts.find((q) => q.label === label)?.prompt;
    expect(prompt('Add a Feature')).toBe('Add a new feature: ');
    expect(prompt('Explain This')).toBe(
      'Explain what this project does in simple terms. What technologies does it use? What does each important file do? Give me the big picture.',
    );
    expect(prompt('Find a Brand Name')).toBe(
      "Help me find a unique, memorable brand name for my project. Search for available .com domains, check that the name isn't trademarked, make sure social media handles are open, and suggest 5 options that are short, easy to spell, and legally safe to use. For each option show the domain availability and any potential conflicts.",
    );
    expect(quickPrompts.find((q) => q.label === 'Review Design')?.action).toBe('screenshot');
  });
});
