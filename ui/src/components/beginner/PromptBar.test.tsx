import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, createElement } from 'react';
import { createRoot, type Root } from 'react-dom/client';

const invoke = vi.fn();
vi.mock('../../lib/bridge', () => ({ invoke: (...args: unknown[]) => invoke(...args) }));

import { onTerminalLines, setReadAloudEnabled } from '../../lib/readAloud';
import { installFakeMicrophone } from '../../test/fakeMicrophone';
import PromptBar, { deniedAdvice, detectApprovalPrompt } from './PromptBar';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
// jsdom has no CSS.escape; the ids here need none.
globalThis.CSS ??= { escape: (s: string) => s } as typeof CSS;

const approval = ['Do you want to proceed?', '❯ 1. Yes', '  2. No', 'Esc to cancel'];
const always = ['Do you want to edit file.txt?', '❯ 1. Yes', "  2. Yes, and don't ask again this session", '  3. No'];

describe('detectApprovalPrompt', () => {
  it.each<[string, string, string | null]>([
    ['a question with 1. and 2.', approval.join('\n'), '\r'],
    ['the same with an always phrase', always.join('\n'), '\x1b[B\r'],
    ['an always phrase with a curly apostrophe', 'Do you want to create x?\n1. Yes\n2. Yes, don’t ask again', '\x1b[B\r'],
    ['squashed words', 'doyouwanttoproceed\n1.yes', '\r'],
    ['"allow all edits"', 'Requires approval\n1. Yes\n2. Yes, allow all edits during this session', '\x1b[B\r'],
    ['2. without 1.', 'Do you want to proceed?\n2. No', null],
    ['1. and yes without a question', '1. Yes\n2. No', null],
    ['a question without options', 'Do you want to proceed?', null],
  ])('%s', (_name, screen, keys) => {
    expect(detectApprovalPrompt(screen)?.keys ?? null).toBe(keys);
  });
});

describe('deniedAdvice', () => {
  it.each([
    [
      'Mozilla/5.0 (X11; Linux x86_64)',
      'Microphone access denied. Open Settings → Privacy & security → Microphone and allow it for this app.',
    ],
    ['Mozilla/5.0 (Macintosh)', 'Microphone access denied. Open System Settings → Privacy & Security → Microphone.'],
  ])('%s', (agent, text) => expect(deniedAdvice(agent)).toBe(text));
});

let root: Root;
let host: HTMLDivElement;
const writes = () => invoke.mock.calls.filter(([cmd]) => cmd === 'write_pty').map(([, args]) => args.data);

function mount(sessionId = 'session-1', toolId?: string) {
  act(() => root.render(createElement(PromptBar, { sessionId, toolId })));
}
function output(lines: string[], sessionId = 'session-1') {
  act(() => void window.dispatchEvent(new CustomEvent('terminal-buffer', { detail: { sessionId, lines } })));
}
async function advance(ms: number) {
  await act(async () => void (await vi.advanceTimersByTimeAsync(ms)));
}
function typeAndEnter(text: string) {
  const input = host.querySelector('input')!;
  act(() => {
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!.call(input, text);
    input.dispatchEvent(new Event('input', { bubbles: true }));
  });
  act(() => void input.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true })));
}
function terminalElement(paste: boolean | undefined) {
  const el = document.createElement('div') as HTMLDivElement & Record<string, unknown>;
  el.dataset.sessionId = 'session-1';
  if (paste !== undefined) {
    el.bracketedPasteEnabled = () => paste;
    el.pasteText = vi.fn();
  }
  document.body.append(el);
  return el;
}

beforeEach(() => {
  vi.useFakeTimers();
  invoke.mockReset();
  invoke.mockResolvedValue(null);
  host = document.createElement('div');
  document.body.append(host);
  root = createRoot(host);
});
afterEach(() => {
  act(() => root.unmount());
  document.body.innerHTML = '';
  vi.useRealTimers();
});

describe('auto-approve', () => {
  it('stays quiet 4.2 s after a mount, then answers the last screen of a burst, 800 ms apart at least', async () => {
    mount();
    output(approval);
    await advance(3000);
    expect(writes()).toEqual([]);
    output(['working...']);
    await advance(100);
    output(approval); // replaces the pending detection
    await advance(1000); // t = 4100: its timer fired at 3300, still quiet
    expect(writes()).toEqual([]);
    output(approval);
    await advance(200); // fires at 4300
    expect(writes()).toEqual(['\r']);
    await advance(300);
    output(always);
    await advance(200); // 500 ms after the answer
    expect(writes()).toEqual(['\r']);
    await advance(100);
    output(always);
    await advance(200); // 800 ms after
    expect(writes()).toEqual(['\r', '\x1b[B\r']);
    expect(invoke).toHaveBeenCalledWith('write_pty', { id: 'session-1', data: '\r' });
  });

  it('starts the quiet period again on a session change and ignores other sessions', async () => {
    mount('session-1');
    await advance(5000);
    mount('session-2');
    output(approval, 'session-2');
    await advance(200);
    output(approval, 'session-1');
    await advance(4200);
    expect(writes()).toEqual([]);
    output(approval, 'session-2');
    await advance(200);
    expect(invoke.mock.calls).toEqual([['write_pty', { id: 'session-2', data: '\r' }]]);
  });
});

describe('submitting', () => {
  it('pastes into a terminal with bracketed paste on, Enter 50 ms later, and clears the field', async () => {
    const el = terminalElement(true);
    mount();
    typeAndEnter('  build me a site  ');
    expect(el.pasteText).toHaveBeenCalledWith('build me a site');
    expect(host.querySelector('input')!.value).toBe('');
    await advance(49);
    expect(writes()).toEqual([]);
    await advance(1);
    expect(writes()).toEqual(['\r']);
  });

  it.each<[string, boolean | undefined, string | undefined, number]>([
    ['bracketed paste off', false, undefined, 350],
    ['codex, even with paste on', true, 'codex', 350],
    ['no terminal element', undefined, undefined, 50],
  ])('types the text raw with %s', async (_name, paste, toolId, enterAfter) => {
    if (paste !== undefined) terminalElement(paste);
    mount('session-1', toolId);
    typeAndEnter('fix it');
    await advance(0);
    expect(writes()).toEqual(['fix it']);
    await advance(enterAfter - 1);
    expect(writes()).toEqual(['fix it']);
    await advance(1);
    expect(writes()).toEqual(['fix it', '\r']);
  });

  it('sends no Enter when the text could not be written', async () => {
    invoke.mockRejectedValueOnce('gone');
    mount();
    typeAndEnter('x');
    await advance(1000);
    expect(writes()).toEqual(['x']);
  });

  it('submits a request for its own session only, leaving the field alone', async () => {
    mount();
    typeAndEnter(''); // nothing
    const input = host.querySelector('input')!;
    act(() => {
      Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!.call(input, 'draft');
      input.dispatchEvent(new Event('input', { bubbles: true }));
    });
    act(() => void window.dispatchEvent(new CustomEvent('zeph-submit-prompt', { detail: { sessionId: 'session-9', text: 'run app' } })));
    act(() => void window.dispatchEvent(new CustomEvent('zeph-submit-prompt', { detail: { sessionId: 'session-1', text: 'run app' } })));
    await advance(100);
    expect(writes()).toEqual(['run app', '\r']);
    expect(input.value).toBe('draft');
  });
});

describe('the preview reload', () => {
  const reloads = () => invoke.mock.calls.filter(([cmd]) => cmd === 'preview_reload').length;

  it('comes 3 s after the last output that follows a submit, once', async () => {
    mount();
    typeAndEnter('make it blue');
    await advance(1000);
    output(['thinking']);
    await advance(2000);
    output(['done']); // postpones
    await advance(2999);
    expect(reloads()).toBe(0);
    await advance(1);
    expect(reloads()).toBe(1);
    output(['more']);
    await advance(5000);
    expect(reloads()).toBe(1);
  });

  it('is not armed by a blank submit, nor by output more than 5 minutes later', async () => {
    mount();
    typeAndEnter('   ');
    output(['x']);
    await advance(5000);
    expect(invoke).not.toHaveBeenCalled();
    typeAndEnter('go');
    await advance(300_001);
    output(['late']);
    await advance(5000);
    expect(reloads()).toBe(0);
  });
});

describe('voice input', () => {
  const micButton = () => host.querySelector<HTMLButtonElement>('button[title="Voice input"], button[title="Stop recording"]')!;
  async function press() {
    await act(async () => micButton().click());
    await advance(0);
  }

  it('records, transcribes and appends what was said; read-aloud speech takes the first press', async () => {
    const mic = installFakeMicrophone();
    invoke.mockImplementation((cmd: string) =>
      cmd === 'tts_speak' ? new Promise(() => {}) : Promise.resolve(cmd === 'transcribe_audio' ? ' make it blue ' : null),
    );
    try {
      setReadAloudEnabled(true);
      onTerminalLines(['> question', 'The assistant answers', '❯']);
      mount();
      await advance(500);
      await press();
      expect(invoke).toHaveBeenLastCalledWith('tts_stop');
      expect(mic.recorders).toHaveLength(0);

      await press();
      expect(micButton().title).toBe('Stop recording');
      await press();
      // jsdom reads the clip through a FileReader, on its timers.
      for (let i = 0; i < 5; i++) await advance(10);
      expect(invoke).toHaveBeenCalledWith('transcribe_audio', { audioData: [1, 2, 3] });
      expect(mic.tracksStopped()).toBe(true);
      expect(host.querySelector('input')!.value).toBe('make it blue');
    } finally {
      setReadAloudEnabled(false);
      mic.remove();
    }
  });

  it('says when there is no microphone', async () => {
    const mic = installFakeMicrophone({ name: 'NotFoundError' });
    try {
      mount();
      await press();
      expect(host.querySelector('[role=alert]')?.textContent).toBe('No microphone found on this device.');
    } finally {
      mic.remove();
    }
  });
});
