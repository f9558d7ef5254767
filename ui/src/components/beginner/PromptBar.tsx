// Beginner mode's way of talking to the assistant in the active terminal: a request in plain
// words (typed, dictated or a quick prompt) typed into the terminal with Enter. While shown it
// answers the assistant's approval questions itself and reloads the preview once the output
// after a request has settled.
import { useEffect, useRef, useState } from 'react';
import { Loader2, Mic, Send, X } from 'lucide-react';
import { invoke } from '../../lib/bridge';
import { microphoneError, openMicrophone } from '../../lib/microphone';
import { isSpeaking, stopSpeaking } from '../../lib/readAloud';
import { themeTokens } from '../../lib/theme';
import { quickPrompts, type QuickPrompt, type StarterType } from '../../stores/beginnerStore';
import StarterWizard from './StarterWizard';
import type { TerminalElement } from '../terminal/Terminal';

export const AUTO_APPROVE_QUIET_MS = 4200;
export const AUTO_APPROVE_DEBOUNCE_MS = 200;
export const AUTO_APPROVE_SPACING_MS = 800;
export const RELOAD_SETTLE_MS = 3000;
export const RELOAD_WINDOW_MS = 300_000;
const PASTE_ENTER_MS = 50;
const RAW_ENTER_MS = 350;

const approvalPhrases = [
  'do you want to proceed',
  'doyouwanttoproceed',
  'requires approval',
  'requiresapproval',
  'do you want to create',
  'doyouwanttocreate',
  'do you want to edit',
  'doyouwanttoedit',
  'esc to cancel',
  'esctocancel',
  'tab to amend',
  'tabtoamend',
];
const alwaysPhrases = ["don't ask", 'don\u2019t ask', "don'task", 'don\u2019task', 'allow all edits', 'allowalledits', 'askagainfor'];

export interface ApprovalPrompt {
  kind: 'yes' | 'option-2';
  keys: string;
  matchedPhrase: string;
}

// An approval question on screen, and the keys that answer it: Enter for the highlighted first
// option, or cursor down and Enter when the second one is "don't ask again".
export function detectApprovalPrompt(screen: string): ApprovalPrompt | null {
  const text = screen.toLowerCase();
  const matchedPhrase = approvalPhrases.find((p) => text.includes(p));
  if (!matchedPhrase) return null;
  if (!text.includes('1.') || !(text.includes('2.') || text.includes('yes'))) return null;
  if (alwaysPhrases.some((p) => text.includes(p))) return { kind: 'option-2', keys: '\x1b[B\r', matchedPhrase };
  return { kind: 'yes', keys: '\r', matchedPhrase };
}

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

export interface PromptBarProps {
  sessionId: string;
  toolId?: string;
}

export default function PromptBar({ sessionId, toolId }: PromptBarProps) {
  const [input, setInput] = useState('');
  const [starterType, setStarterType] = useState<StarterType | null>(null);
  const [recording, setRecording] = useState(false);
  const [transcribing, setTranscribing] = useState(false);
  const [voiceError, setVoiceError] = useState<string | null>(null);
  const lastSubmitAt = useRef(0);
  const field = useRef<HTMLInputElement>(null);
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

  useEffect(() => field.current?.focus(), []);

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

  const blank = !input.trim();
  return (
    <div data-testid="prompt-bar" className="shrink-0 px-3 pb-3 pt-2" style={{ borderTop: `1px solid ${themeTokens.colors.border}` }}>
      {/* The chips wrap onto a second line on a narrow window: each one stays in reach. */}
      <div data-quick-prompts className="mb-2 flex flex-wrap gap-1.5">
        {quickPrompts.map((chip) => (
          <button
            key={chip.label}
            data-chip={chip.label}
            className="shrink-0 whitespace-nowrap rounded-full px-3 py-1 text-xs hover:border-[var(--zeph-accent)]"
            style={{ background: themeTokens.colors.surface, border: `1px solid ${themeTokens.colors.border}` }}
            onClick={() => void choose(chip)}
          >
            {chip.emoji} {chip.label}
            {chip.starter && ' ▾'}
          </button>
        ))}
      </div>
      {voiceError && (
        <div
          role="alert"
          className="mb-2 flex items-center gap-2 rounded-lg px-3 py-1.5 text-xs"
          style={{ color: themeTokens.colors.danger, border: `1px solid ${themeTokens.colors.danger}` }}
        >
          <span className="flex-1">{voiceError}</span>
          <button aria-label="Dismiss" onClick={() => setVoiceError(null)}>
            <X size={12} />
          </button>
        </div>
      )}
      <div
        className="flex items-center gap-2 rounded-xl px-3 py-2"
        style={{ background: themeTokens.colors.surface, border: `1px solid ${themeTokens.colors.border}` }}
      >
        <input
          ref={field}
          value={input}
          placeholder="Tell the AI what to build..."
          className="min-w-0 flex-1 bg-transparent text-sm outline-none"
          onChange={(e) => setInput(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === 'Enter' && !e.shiftKey) {
              e.preventDefault();
              void submit();
            }
          }}
        />
        <button
          aria-label={transcribing ? 'Transcribing...' : recording ? 'Stop recording' : 'Voice input'}
          title={transcribing ? 'Transcribing...' : recording ? 'Stop recording' : 'Voice input'}
          disabled={transcribing}
          className="flex h-7 w-7 items-center justify-center rounded-lg"
          style={{ color: recording ? '#ef4444' : themeTokens.colors.textSecondary }}
          onClick={() => void toggleRecording()}
        >
          {transcribing ? <Loader2 size={16} className="animate-spin" /> : <Mic size={16} />}
        </button>
        <button
          aria-label="Send"
          disabled={blank}
          className="flex h-7 w-7 items-center justify-center rounded-lg disabled:opacity-40"
          style={{ background: themeTokens.colors.accent, color: themeTokens.colors.background }}
          onClick={() => void submit()}
        >
          <Send size={14} />
        </button>
      </div>
      {starterType && (
        <StarterWizard
          type={starterType}
          onClose={() => setStarterType(null)}
          onComplete={(prompt) => {
            setStarterType(null);
            putInField(prompt);
          }}
        />
      )}
    </div>
  );
}
