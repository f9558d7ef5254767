// The prompt bar's state: the request typed into the active terminal, quick prompts, dictation,
// and the watch on the session's screens that answers approval questions and reloads the preview.
import { useEffect, useRef, useState, type RefObject } from 'react';
import { invoke } from '../../lib/bridge';
import { microphoneError, openMicrophone } from '../../lib/microphone';
import { isSpeaking, stopSpeaking } from '../../lib/readAloud';
import type { QuickPrompt, StarterType } from '../../stores/beginnerStore';
import type { TerminalElement } from '../terminal/Terminal';
import { detectApprovalPrompt } from './approvalPrompt';

export const AUTO_APPROVE_QUIET_MS = 4200;
export const AUTO_APPROVE_DEBOUNCE_MS = 200;
export const AUTO_APPROVE_SPACING_MS = 800;
export const RELOAD_SETTLE_MS = 3000;
export const RELOAD_WINDOW_MS = 300_000;
const PASTE_ENTER_MS = 50;
const RAW_ENTER_MS = 350;

// The refused-access advice: the system settings path of the desktops that have one like it.
export function deniedAdvice(userAgent: string): string {
  return /Windows|Linux/.test(userAgent)
    ? 'Microphone access denied. Open Settings → Privacy & security → Microphone and allow it for this app.'
    : 'Microphone access denied. Open System Settings → Privacy & Security → Microphone.';
}

interface TerminalBufferDetail {
  sessionId: string;
  lines: string[];
}

function logFailure(command: string) {
  return (err: unknown) => console.error(`[PromptBar] ${command} failed:`, err);
}

// The field is the view's: the hook focuses it after a quick prompt or dictation.
export function usePromptBar(sessionId: string, toolId: string | undefined, field: RefObject<HTMLInputElement | null>) {
  const [input, setInput] = useState('');
  const [starterType, setStarterType] = useState<StarterType | null>(null);
  const [recording, setRecording] = useState(false);
  const [transcribing, setTranscribing] = useState(false);
  const [voiceError, setVoiceError] = useState<string | null>(null);
  const lastSubmitAt = useRef(0);
  const recorder = useRef<MediaRecorder | null>(null);
  const latest = useRef({ sessionId, toolId, input });
  useEffect(() => {
    latest.current = { sessionId, toolId, input };
  });

  const submit = async (given?: string) => {
    const { sessionId: id, toolId: tool, input: typed } = latest.current;
    const text = (given ?? typed).trim();
    if (!text) return;
    if (given === undefined) setInput('');
    lastSubmitAt.current = Date.now();
    const element = document.querySelector<TerminalElement>(`[data-session-id="${CSS.escape(id)}"]`);
    let usePaste = element?.bracketedPasteEnabled ? element.bracketedPasteEnabled() : true;
    // That assistant takes a paste as a paste and never as a request: it gets the keys.
    if (tool === 'codex') usePaste = false;
    try {
      if (usePaste && element?.pasteText) element.pasteText(text);
      else await invoke('write_pty', { id, data: text });
    } catch (err) {
      logFailure('write_pty')(err);
      return;
    }
    setTimeout(() => invoke('write_pty', { id, data: '\r' }).catch(logFailure('write_pty')), usePaste ? PASTE_ENTER_MS : RAW_ENTER_MS);
  };

  useEffect(() => field.current?.focus(), [field]);

  // One subscription to the session's screens, made anew for each session. Auto-approve stays
  // quiet for a while after a mount or a session change, then reads the last screen of a burst
  // of output, and its answers stay apart. The preview reloads once per request, when the
  // output after it has settled.
  useEffect(() => {
    const quietUntil = Date.now() + AUTO_APPROVE_QUIET_MS;
    let lastSent = 0;
    let approveTimer: ReturnType<typeof setTimeout> | undefined;
    let reloadTimer: ReturnType<typeof setTimeout> | undefined;
    const approve = (lines: string[]) => {
      const now = Date.now();
      if (now < quietUntil || now - lastSent < AUTO_APPROVE_SPACING_MS) return;
      const found = detectApprovalPrompt(lines.join('\n'));
      if (!found) return;
      lastSent = now;
      invoke('write_pty', { id: sessionId, data: found.keys }).catch(logFailure('write_pty'));
    };
    const onBuffer = (e: Event) => {
      const { sessionId: from, lines } = (e as CustomEvent<TerminalBufferDetail>).detail;
      if (from !== sessionId) return;
      clearTimeout(approveTimer);
      approveTimer = setTimeout(() => approve(lines), AUTO_APPROVE_DEBOUNCE_MS);
      if (lastSubmitAt.current === 0) return;
      if (Date.now() - lastSubmitAt.current > RELOAD_WINDOW_MS) {
        lastSubmitAt.current = 0;
        return;
      }
      clearTimeout(reloadTimer);
      reloadTimer = setTimeout(() => {
        lastSubmitAt.current = 0;
        invoke('preview_reload').catch(() => {});
      }, RELOAD_SETTLE_MS);
    };
    window.addEventListener('terminal-buffer', onBuffer);
    return () => {
      window.removeEventListener('terminal-buffer', onBuffer);
      clearTimeout(approveTimer);
      clearTimeout(reloadTimer);
    };
  }, [sessionId]);

  useEffect(() => {
    const onSubmit = (e: Event) => {
      const detail = (e as CustomEvent<{ sessionId: string; text: string }>).detail;
      if (detail?.sessionId === latest.current.sessionId) void submit(detail.text);
    };
    window.addEventListener('zeph-submit-prompt', onSubmit);
    return () => window.removeEventListener('zeph-submit-prompt', onSubmit);
  }, []);

  const putInField = (text: string) => {
    setInput(text);
    field.current?.focus();
  };
  const choose = async (chip: QuickPrompt) => {
    if (chip.starter) {
      setStarterType(chip.starter);
      return;
    }
    if (chip.action === 'screenshot') await invoke('preview_screenshot_and_send', {}).catch(logFailure('preview_screenshot_and_send'));
    putInField(chip.prompt ?? '');
  };

  const transcribe = async (chunks: Blob[], type: string) => {
    const bytes = new Uint8Array(await new Blob(chunks, { type }).arrayBuffer());
    setTranscribing(true);
    try {
      const text = await invoke<string>('transcribe_audio', { audioData: Array.from(bytes) });
      const heard = typeof text === 'string' ? text.trim() : '';
      if (!heard) setVoiceError('No speech detected. Try again.');
      else {
        setInput((current) => (current ? `${current} ${heard}` : heard));
        field.current?.focus();
      }
    } catch (err) {
      setVoiceError(err instanceof Error ? err.message : 'Transcription failed');
    } finally {
      setTranscribing(false);
    }
  };

  const toggleRecording = async () => {
    // Read-aloud talking takes the first press: it is stopped, nothing recorded.
    if (isSpeaking()) {
      stopSpeaking();
      return;
    }
    if (recorder.current) {
      recorder.current.stop();
      recorder.current = null;
      setRecording(false);
      return;
    }
    setVoiceError(null);
    try {
      const stream = await openMicrophone();
      const media = new MediaRecorder(stream);
      const chunks: Blob[] = [];
      media.ondataavailable = (e) => {
        if (e.data.size > 0) chunks.push(e.data);
      };
      media.onstop = () => {
        stream.getTracks().forEach((t) => t.stop());
        recorder.current = null;
        setRecording(false);
        if (chunks.length > 0) void transcribe(chunks, media.mimeType);
      };
      media.start();
      recorder.current = media;
      setRecording(true);
    } catch (err) {
      setVoiceError(microphoneError(err, deniedAdvice(navigator.userAgent)));
    }
  };

  return {
    input,
    setInput,
    starterType,
    setStarterType,
    recording,
    transcribing,
    voiceError,
    setVoiceError,
    submit,
    choose,
    putInField,
    toggleRecording,
  };
}
