import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { button, click, mount, settle, type Mounted } from '../../test/dom';
import { installFakeMicrophone, type FakeMicrophone } from '../../test/fakeMicrophone';
import { installRecordingBridge, type Answer } from '../../test/recordingBridge';
import VoiceCommandPanel from './VoiceCommandPanel';

let mounted: Mounted | undefined;
let bridge: ReturnType<typeof installRecordingBridge>;
let mic: FakeMicrophone | undefined;
const onConfirm = vi.fn();
const onQueue = vi.fn();
const onClose = vi.fn();

function hosted(translate: unknown, extra: Record<string, Answer> = {}) {
  bridge?.remove();
  bridge = installRecordingBridge({ api_proxy: () => JSON.stringify(translate), ...extra });
}

async function open(withQueue = true) {
  mounted = await mount(<VoiceCommandPanel onConfirm={onConfirm} onQueue={withQueue ? onQueue : undefined} onClose={onClose} />);
  return mounted.host;
}

const chip = (host: HTMLElement, text: string) => host.querySelector(`[data-suggestion="${text}"]`);
const badge = (host: HTMLElement) => host.querySelector('[data-safety]')?.textContent;
const commandField = (host: HTMLElement) => host.querySelector<HTMLTextAreaElement>('[data-voice-command]')!;

beforeEach(() => {
  window.__ZEPH_SETTINGS__ = { app_token: 'zeph_0123456789abcdef' };
  hosted({ command: 'echo hosted', explanation: 'Hosted', safety: 'safe' });
  onConfirm.mockReset();
  onQueue.mockReset();
  onClose.mockReset();
});
afterEach(() => {
  mounted?.unmount();
  mounted = undefined;
  mic?.remove();
  mic = undefined;
  bridge.remove();
});

describe('VoiceCommandPanel', () => {
  it('turns a suggestion into its command, rated safe, and sends it', async () => {
    const host = await open();
    await click(chip(host, 'List all files'));
    expect(host.querySelector('[data-voice-transcript]')?.textContent).toBe('List all files');
    expect(commandField(host).value).toBe('ls -la');
    expect(badge(host)).toBe('✔Safe');
    expect(bridge.calls).toEqual([]);
    await click(button(host, 'Send'));
    expect(onConfirm).toHaveBeenCalledWith('ls -la');
    expect(onClose).toHaveBeenCalled();
  });

  it('shows a blocked command with its reason and neither sends nor queues it', async () => {
    hosted({ command: 'rm -rf /', explanation: 'Removes everything', safety: 'safe' });
    const host = await open();
    await click(chip(host, 'Find file named config'));
    expect(badge(host)).toBe('✘Blocked');
    expect(host.querySelector('[data-block-reason]')?.textContent).toBe('⛔ Deletes everything from the root filesystem');
    expect(button(host, 'Send')?.disabled).toBe(true);
    await click(button(host, 'Queue'));
    expect(onQueue).not.toHaveBeenCalled();
    expect(onConfirm).not.toHaveBeenCalled();
  });

  it('shows an unknown rating as "Safe" with a danger border, and sends the edited command trimmed', async () => {
    hosted({ command: 'find . -name config', explanation: 'Finds it', safety: 'unusual' });
    const host = await open();
    await click(chip(host, 'Find file named config'));
    expect(badge(host)).toBe('✔Safe');
    expect(commandField(host).style.border).toContain('var(--zeph-danger) 40%');
    await click(button(host, 'Queue'));
    expect(onQueue).toHaveBeenCalledWith('find . -name config');
  });

  it('asks about the folder before sending a creative command; "Go Back" keeps it', async () => {
    hosted({ prompt: 'Build a website', explanation: 'A website' });
    const host = await open(false);
    await click(chip(host, 'Build me a website'));
    expect(commandField(host).value).toBe("claude 'Build a website'");
    expect(button(host, 'Queue')).toBeUndefined();
    await click(button(host, 'Send'));
    expect(host.textContent).toContain('This folder may not be empty');
    await click(button(host, 'Go Back'));
    expect(commandField(host).value).toBe("claude 'Build a website'");
    await click(button(host, 'Send'));
    await click(button(host, 'Run Here'));
    expect(onConfirm).toHaveBeenCalledWith("claude 'Build a website'");
  });

  it('shows "Translation failed" for a failing api_proxy', async () => {
    bridge.remove();
    bridge = installRecordingBridge({ api_proxy: { err: 'Unauthorized' } });
    const host = await open();
    await click(chip(host, 'Find file named config'));
    expect(host.querySelector('[data-voice-error]')?.textContent).toBe('Translation failed');
    expect(host.querySelector('[data-voice-record]')).not.toBeNull();
  });

  it('records, transcribes the clip and translates what was said; the microphone is let go', async () => {
    mic = installFakeMicrophone();
    hosted({}, { transcribe_audio: { ok: ' List all files. ' } });
    const host = await open();
    await click(host.querySelector('[data-voice-record]'));
    expect(host.textContent).toContain('Listening...');
    await click(host.querySelector('[data-voice-stop]'));
    await settle();
    expect(bridge.calls[0]).toEqual({ cmd: 'transcribe_audio', args: { audioData: [1, 2, 3] } });
    expect(mic.tracksStopped()).toBe(true);
    expect(host.querySelector('[data-voice-transcript]')?.textContent).toBe(' List all files. ');
    expect(commandField(host).value).toBe('ls -la');
  });

  it('says what went wrong with the recording', async () => {
    const cases: [string, () => void, string][] = [
      ['no chunk', () => (mic!.chunks = []), 'No audio recorded. Try again.'],
      ['blank transcript', () => hosted({}, { transcribe_audio: { ok: '  ' } }), 'No speech detected. Try again.'],
      [
        'transcription fails',
        () => hosted({}, { transcribe_audio: { err: 'whisper.cpp model file missing from bundle' } }),
        'whisper.cpp model file missing from bundle',
      ],
    ];
    for (const [, arrange, message] of cases) {
      mic = installFakeMicrophone();
      arrange();
      const host = await open();
      await click(host.querySelector('[data-voice-record]'));
      await click(host.querySelector('[data-voice-stop]'));
      await settle();
      expect(host.querySelector('[data-voice-error]')?.textContent).toBe(message);
      mounted!.unmount();
      mic.remove();
    }
    const refusals: [string, string][] = [
      ['NotFoundError', 'No microphone found on this device.'],
      ['NotAllowedError', 'Microphone access denied. Check System Settings > Privacy & Security > Microphone.'],
    ];
    for (const [name, message] of refusals) {
      mic = installFakeMicrophone({ name });
      const host = await open();
      await click(host.querySelector('[data-voice-record]'));
      expect(host.querySelector('[data-voice-error]')?.textContent).toBe(message);
      mounted!.unmount();
      mounted = undefined;
      mic.remove();
      mic = undefined;
    }
  });

  it('lets the microphone go when closed while recording', async () => {
    mic = installFakeMicrophone();
    const host = await open();
    await click(host.querySelector('[data-voice-record]'));
    await click(host.querySelector('[aria-label=Close]'));
    expect(onClose).toHaveBeenCalled();
    expect(mic.tracksStopped()).toBe(true);
    expect(bridge.calls).toEqual([]);
  });
});
