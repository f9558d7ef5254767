// The interface mode and the onboarding progress; the starter questionnaire's tables and the
// prompt bar's quick prompts.
import { loadOverDefaults } from './storage';
import { createStore } from '../lib/store';

export type Mode = 'beginner' | 'advanced';

export type OnboardingStep = 'project_select' | 'session_picker' | 'ai_model' | 'ready';

export const BEGINNER_PREFS_KEY = 'zeph-beginner-prefs';

export interface BeginnerPrefs {
  mode: Mode;
  hasCompletedOnboarding: boolean;
  selectedToolId: string | null;
}

const defaultPrefs: BeginnerPrefs = { mode: 'advanced', hasCompletedOnboarding: false, selectedToolId: null };

export function loadBeginnerPrefs(): BeginnerPrefs {
  return loadOverDefaults(BEGINNER_PREFS_KEY, defaultPrefs, { mode: (m) => m === 'beginner' || m === 'advanced' });
}

export interface BeginnerState extends BeginnerPrefs {
  hasChosenMode: boolean;
  onboardingStep: OnboardingStep;
  projectName: string;
  chooseMode: (mode: Mode) => void;
  toggleMode: () => void;
  setSelectedToolId: (id: string | null) => void;
  completeOnboarding: () => void;
  setOnboardingStep: (step: OnboardingStep) => void;
  setProjectName: (name: string) => void;
  resetOnboarding: () => void;
}

export const useBeginnerStore = createStore<BeginnerState>((set, get) => {
  // The new state stays in memory when the write fails; the failure goes to the caller.
  const save = (change: Partial<BeginnerState>) => {
    set(change);
    const { mode, hasCompletedOnboarding, selectedToolId } = get();
    localStorage.setItem(BEGINNER_PREFS_KEY, JSON.stringify({ mode, hasCompletedOnboarding, selectedToolId }));
  };
  return {
    ...loadBeginnerPrefs(),
    hasChosenMode: false,
    onboardingStep: 'project_select',
    projectName: '',
    chooseMode: (mode) => save({ mode, hasChosenMode: true }),
    toggleMode: () => save({ mode: get().mode === 'beginner' ? 'advanced' : 'beginner', hasChosenMode: true }),
    setSelectedToolId: (selectedToolId) => save({ selectedToolId }),
    completeOnboarding: () => save({ hasCompletedOnboarding: true }),
    setOnboardingStep: (onboardingStep) => set({ onboardingStep }),
    setProjectName: (projectName) => set({ projectName }),
    resetOnboarding: () => set({ onboardingStep: 'project_select', projectName: '' }),
  };
});

export type StarterType = 'website' | 'game';

export interface Choice {
  id: string;
  label: string;
  emoji: string;
  desc?: string;
}

export const websiteStyles: Choice[] = [
  { id: 'clean', label: 'Clean & Modern', emoji: '✨', desc: 'White space, minimal, professional' },
  { id: 'bold', label: 'Bold & Colorful', emoji: '🎨', desc: 'Strong colors, big typography' },
  { id: 'dark', label: 'Dark & Sleek', emoji: '🌙', desc: 'Dark theme, tech feel' },
  { id: 'classic', label: 'Classic & Trusted', emoji: '🏛️', desc: 'Traditional, corporate, reliable' },
];

export const gameTypes: Choice[] = [
  { id: 'snake', label: 'Snake', emoji: '🐍' },
  { id: 'platformer', label: 'Platformer', emoji: '🏃' },
  { id: 'quiz', label: 'Quiz', emoji: '🧠' },
  { id: 'shooter', label: 'Space Shooter', emoji: '🚀' },
  { id: 'memory', label: 'Memory Match', emoji: '🃏' },
  { id: 'tictactoe', label: 'Tic Tac Toe', emoji: '❌' },
  { id: 'drawing', label: 'Drawing App', emoji: '🎨' },
  { id: 'racing', label: 'Racing', emoji: '🏎️' },
  { id: 'custom', label: 'Custom', emoji: '✏️' },
];

export const gameAudiences: Choice[] = [
  { id: 'kids', label: 'Kids', emoji: '👶', desc: 'Colorful, big buttons, simple' },
  { id: 'everyone', label: 'Everyone', emoji: '👨👩👧👦', desc: 'Fun for all ages' },
  { id: 'teens', label: 'Teens', emoji: '🎮', desc: 'Cool, challenging, competitive' },
];

export interface QuickPrompt {
  label: string;
  emoji: string;
  prompt?: string;
  starter?: StarterType;
  action?: 'screenshot';
}

// The prompt texts go into the field exactly as written, trailing space included.
export const quickPrompts: QuickPrompt[] = [
  { label: 'Build a Website', emoji: '🌐', starter: 'website' },
  { label: 'Build a Game', emoji: '🎮', starter: 'game' },
  {
    label: 'Explain This',
    emoji: '💡',
    prompt:
      'Explain what this project does in simple terms. What technologies does it use? What does each important file do? Give me the big picture.',
  },
  {
    label: 'Fix Errors',
    emoji: '🔴',
    prompt:
      'Find and fix errors in this project. Check for syntax, type, and lint issues. If this is a web app, start the dev server if not running, open it in a headless browser, check the console for runtime errors, failed requests, and warnings, then fix everything you find.',
  },
  { label: 'Add a Feature', emoji: '➕', prompt: 'Add a new feature: ' },
  { label: 'Make it Pretty', emoji: '✨', prompt: 'Improve the styling and make the UI look modern and professional' },
  {
    label: 'Review Design',
    emoji: '👁️',
    action: 'screenshot',
    prompt:
      'Look at this screenshot of my website. Tell me what looks good and what needs improving. Focus on layout, spacing, colors, typography, and mobile responsiveness. Then fix the issues you find.',
  },
  {
    label: 'Find a Brand Name',
    emoji: '💎',
    prompt:
      "Help me find a unique, memorable brand name for my project. Search for available .com domains, check that the name isn't trademarked, make sure social media handles are open, and suggest 5 options that are short, easy to spell, and legally safe to use. For each option show the domain availability and any potential conflicts.",
  },
  {
    label: 'Check SEO',
    emoji: '📈',
    prompt:
      'Audit this project for SEO. Check meta tags, Open Graph data, structured markup, heading hierarchy, alt text, canonical URLs, sitemap, and robots.txt. Score each area, flag what is missing, and generate the exact code fixes.',
  },
  { label: 'What Files Exist?', emoji: '📁', prompt: 'List all the files in this project and explain what each one does' },
  { label: 'Deploy It', emoji: '🚀', prompt: 'Help me deploy this project so others can use it. Walk me through the steps.' },
  { label: 'Write Tests', emoji: '🧪', prompt: 'Write tests for this project' },
  { label: 'Create a README', emoji: '📝', prompt: 'Create a README.md for this project' },
  { label: 'Speed It Up', emoji: '⚡', prompt: 'Find performance issues and make the app faster' },
];

export interface WebsiteAnswers {
  description: string;
  existingUrl: string;
  referenceUrl: string;
  style: string;
}

export function websitePrompt(a: WebsiteAnswers): string {
  let prompt = `Build me a professional website for ${a.description}`;
  prompt +=
    '. Use Next.js with the App Router and Tailwind CSS so it deploys perfectly on Vercel. Make it production ready with proper folder structure.';
  if (a.existingUrl) {
    prompt += ` I have an existing website at ${a.existingUrl}. Look at it and use the same content, branding, and information but make the design much better.`;
  }
  if (a.referenceUrl) prompt += ` I like the design of ${a.referenceUrl}. Use it as inspiration for the layout and style.`;
  const style = websiteStyles.find((s) => s.id === a.style);
  if (style) prompt += ` Go for a ${style.label.toLowerCase()} style (${style.desc!.toLowerCase()}).`;
  return prompt + ' Include a homepage, services/about section, contact form, and make sure it looks great on mobile.';
}

export interface GameAnswers {
  type: string;
  audience: string;
  theme: string;
}

export function gamePrompt(a: GameAnswers): string {
  const type = gameTypes.find((t) => t.id === a.type);
  let prompt = `Build me a ${type?.label ?? ''} game that runs in the browser.`;
  const audience = gameAudiences.find((g) => g.id === a.audience);
  if (audience) prompt += ` It should be designed for ${audience.label.toLowerCase()} (${audience.desc!.toLowerCase()}).`;
  if (a.type === 'custom' && a.theme) prompt += ` The game should be: ${a.theme}.`;
  return (
    prompt +
    ' Use HTML canvas or a lightweight approach. Make it polished with a score counter, game over screen with restart, and sound effects if possible. Make it colorful and fun.'
  );
}
