import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

const invoke = vi.fn();
vi.mock('./bridge', () => ({ invoke: (...args: unknown[]) => invoke(...args) }));

import {
  cleanForSpeech,
  isSpeaking,
  onTerminalLines,
  replyText,
  setReadAloudEnabled,
  stopSpeaking,
  subscribeReadAloudFailure,
  subscribeSpeaking,
} from './readAloud';

// The screen of an assistant after a reply: its banner and status rows above, the prompt the
// user typed, the reply with a code fence and a diff, the status rows and a bare prompt below.
const screen = [
  '╭──────────────────────────╮',
  '│ ✻ Welcome to Claude Code │',
  '╰──────────────────────────╯',
  'Opus 4 · 12% context)',
  '> add a greeting to the page',
  '⏺ I added a **friendly** greeting to `index.html`.',
  '  ⎿  Read 2 files (ctrl+o to expand)',
  '```html',
  '<h1>Hello</h1>',
  '```',
  '--- a/index.html',
  '+++ b/index.html',
  '@@ -1,3 +1,4 @@',
  'const greeting = "hi";',
  '}',
  '## Next steps',
  '- Open the [preview](http://localhost:5173) to see it.',
  '1. Tell me what to change — I’m ready…',
  'ok',
  '',
  '? for shortcuts',
  'Updated 3 files',
  '❯',
];

const spoken = () => invoke.mock.calls.filter(([cmd]) => cmd === 'tts_speak').map(([, args]) => (args as { text: string }).text);

// The speech command completes when the test says so.
let finishSpeech: () => void = () => {};
beforeEach(() => {
  vi.useFakeTimers();
  invoke.mockReset();
  invoke.mockImplementation((cmd: string) =>
    cmd === 'tts_speak' ? new Promise<void>((resolve) => (finishSpeech = resolve)) : Promise.resolve(null),
  );
  setReadAloudEnabled(false);
  invoke.mockClear();
  setReadAloudEnabled(true);
});
afterEach(() => {
  setReadAloudEnabled(false);
  vi.clearAllTimers();
  vi.useRealTimers();
});

async function speechEnds() {
  finishSpeech();
  await vi.advanceTimersByTimeAsync(0);
}

describe('replyText', () => {
  it('reads the reply between the prompt echo and the status rows, without code, diffs and marks', () => {
    expect(replyText(screen)).toBe(
      "I added a friendly greeting to index.html.. Next steps. Open the preview to see it.. Tell me what to change , I'm ready...",
    );
  });

  it('takes the last 20 useful lines when no prompt echo bounds the reply', () => {
    const lines = Array.from({ length: 25 }, (_, i) => `Line number ${i + 1}`);
    expect(replyText(lines)).toBe(lines.slice(5).join('. '));
  });

  it('drops lines shorter than 3 characters and says nothing when only those are left', () => {
    expect(replyText(['> question', 'ok', '✔ a', '❯'])).toBeNull();
  });

  it('cleans symbols, emoji, dashes and quotes', () => {
    expect(cleanForSpeech('→ Done ✅ 🎉  “quoted” – yes… ●')).toBe('Done "quoted" , yes...');
  });
});

describe('read-aloud', () => {
  it('speaks 500 ms after output that ends on a bare prompt, else 3 s after the last chunk', async () => {
    onTerminalLines(screen);
    await vi.advanceTimersByTimeAsync(499);
    expect(spoken()).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(spoken()).toHaveLength(1);
    await speechEnds();

    const working = ['> next question', 'Thinking about the answer now'];
    onTerminalLines(working);
    await vi.advanceTimersByTimeAsync(2000);
    onTerminalLines(working); // any further chunk restarts the wait
    await vi.advanceTimersByTimeAsync(2999);
    expect(spoken()).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(spoken()).toEqual([expect.any(String), 'Thinking about the answer now']);
  });

  it('cuts a text of 1,001 characters to 1,000 and "..."', async () => {
    const long = 'a'.repeat(1001);
    onTerminalLines(['> tell me', long, '❯']);
    await vi.advanceTimersByTimeAsync(500);
    expect(spoken()).toEqual(['a'.repeat(1000) + '...']);
  });

  it('speaks the same text once in a row, and again after switching off and on', async () => {
    onTerminalLines(screen);
    await vi.advanceTimersByTimeAsync(500);
    await speechEnds();
    onTerminalLines(screen);
    await vi.advanceTimersByTimeAsync(500);
    expect(spoken()).toHaveLength(1);

    setReadAloudEnabled(false);
    expect(invoke).toHaveBeenCalledWith('tts_stop');
    setReadAloudEnabled(true);
    onTerminalLines(screen);
    await vi.advanceTimersByTimeAsync(500);
    expect(spoken()).toHaveLength(2);
  });

  it('tells a failing speech once while on, and again after switching off and on', async () => {
    invoke.mockImplementation((cmd: string) =>
      cmd === 'tts_speak' ? Promise.reject('TTS failed: no sound was played (No such file or directory)') : Promise.resolve(null),
    );
    const told: string[] = [];
    const unsubscribe = subscribeReadAloudFailure((reason) => told.push(reason));
    for (const reply of ['The first answer', 'The second answer']) {
      onTerminalLines(['> ask', reply, '❯']);
      await vi.advanceTimersByTimeAsync(500);
    }
    expect(spoken()).toHaveLength(2);
    expect(told).toEqual(['TTS failed: no sound was played (No such file or directory)']);
    expect(isSpeaking()).toBe(false);

    setReadAloudEnabled(false);
    setReadAloudEnabled(true);
    onTerminalLines(['> ask', 'A third answer', '❯']);
    await vi.advanceTimersByTimeAsync(500);
    expect(told).toHaveLength(2);
    unsubscribe();
  });

  it('does not speak a reply that completes while another is spoken', async () => {
    onTerminalLines(['> one', 'The first answer', '❯']);
    await vi.advanceTimersByTimeAsync(500);
    onTerminalLines(['> two', 'The second answer', '❯']);
    await vi.advanceTimersByTimeAsync(500);
    await speechEnds();
    expect(spoken()).toEqual(['The first answer']);
  });

  it('starts no timer while off, and a pending one does nothing once switched off', async () => {
    setReadAloudEnabled(false);
    onTerminalLines(screen);
    expect(vi.getTimerCount()).toBe(0);

    setReadAloudEnabled(true);
    onTerminalLines(screen);
    setReadAloudEnabled(false);
    await vi.advanceTimersByTimeAsync(3000);
    expect(spoken()).toEqual([]);
  });

  it('tells listeners of speaking and stops at once on stopSpeaking', async () => {
    const heard: boolean[] = [];
    const unsubscribe = subscribeSpeaking((s) => heard.push(s));
    onTerminalLines(screen);
    await vi.advanceTimersByTimeAsync(500);
    expect(isSpeaking()).toBe(true);
    stopSpeaking();
    expect(isSpeaking()).toBe(false);
    expect(invoke).toHaveBeenLastCalledWith('tts_stop');
    await speechEnds();
    unsubscribe();
    expect(heard).toEqual([true, false, false]);
  });
});
