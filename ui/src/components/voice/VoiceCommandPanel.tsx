// A spoken wish into one command line: record, have it transcribed on this machine, translate
// it, show it with its safety rating, then send it to the active terminal or queue it.
import { useEffect, useRef, useState } from 'react';
import { AlertTriangle, Loader2, Mic, Square } from 'lucide-react';
import { invoke } from '../../lib/bridge';
import { microphoneError, openMicrophone } from '../../lib/microphone';
import { accentButtonStyle, fieldStyle, themeTokens } from '../../lib/theme';
import { translateVoiceCommand, VOICE_SUGGESTIONS, type VoiceTranslation } from '../../lib/voiceCommands';
import { PanelHeader } from '../common/PanelParts';
import SidePanel from '../common/SidePanel';

export interface VoiceCommandPanelProps {
  onConfirm: (command: string) => void;
  onQueue?: (command: string) => void;
  onClose: () => void;
}

type Status = 'ready' | 'recording' | 'processing' | 'done' | 'error' | 'confirm-folder';

const MIC_DENIED = 'Microphone access denied. Check System Settings > Privacy & Security > Microphone.';

const tint = (colour: string, percent: number) => `color-mix(in srgb, ${colour} ${percent}%, transparent)`;

// The rating's colour for the badge: blocked and the three known ratings; anything else reads "Safe".
function badgeLook(result: VoiceTranslation): { icon: string; label: string; colour: string } {
  if (result.blocked) return { icon: '✘', label: 'Blocked', colour: themeTokens.colors.danger };
  if (result.safety === 'dangerous') return { icon: '⚠', label: 'Dangerous', colour: themeTokens.colors.danger };
  if (result.safety === 'caution') return { icon: '⚠', label: 'Caution', colour: themeTokens.colors.warning };
  return { icon: '✔', label: 'Safe', colour: themeTokens.colors.success };
}

// The command field's border: an unknown rating is drawn as a danger, though it may be sent.
function borderColour(result: VoiceTranslation): string {
  if (result.blocked) return themeTokens.colors.danger;
  if (result.safety === 'safe') return themeTokens.colors.success;
  if (result.safety === 'caution') return themeTokens.colors.warning;
  return themeTokens.colors.danger;
}

export function SafetyBadge({ result }: { result: VoiceTranslation }) {
  const look = badgeLook(result);
  return (
    <span
      data-safety={look.label}
      className="inline-flex items-center gap-1 rounded-full px-2 py-0.5 text-xs font-semibold"
      style={{ color: look.colour, background: tint(look.colour, 15) }}
    >
      <span>{look.icon}</span>
      <span>{look.label}</span>
    </span>
  );
}

function failureText(err: unknown): string {
  return err instanceof Error ? err.message : String(err);
}

export default function VoiceCommandPanel({ onConfirm, onQueue, onClose }: VoiceCommandPanelProps) {
  const [status, setStatus] = useState<Status>('ready');
  const [transcript, setTranscript] = useState('');
  const [result, setResult] = useState<VoiceTranslation | null>(null);
  const [command, setCommand] = useState('');
  const [errorText, setErrorText] = useState('');
  const [processingLabel, setProcessingLabel] = useState('');
  // The recorder has started: before that a stop would find nothing to stop.
  const [listening, setListening] = useState(false);
  const recorder = useRef<MediaRecorder | null>(null);
  const stream = useRef<MediaStream | null>(null);
  const field = useRef<HTMLTextAreaElement>(null);

  const stopMicrophone = () => {
    if (recorder.current && recorder.current.state !== 'inactive') {
      recorder.current.onstop = null;
      recorder.current.stop();
    }
    recorder.current = null;
    stream.current?.getTracks().forEach((t) => t.stop());
    stream.current = null;
  };
  useEffect(() => stopMicrophone, []);

  // The field grows with its content, up to 200 px.
  useEffect(() => {
    const el = field.current;
    if (!el) return;
    el.style.height = 'auto';
    el.style.height = `${Math.min(el.scrollHeight, 200)}px`;
    el.style.overflowY = el.scrollHeight > 200 ? 'auto' : 'hidden';
  }, [command, status]);

  const fail = (message: string) => {
    setErrorText(message);
    setStatus('error');
  };

  const translate = async (text: string) => {
    setTranscript(text);
    setProcessingLabel('Translating command...');
    setStatus('processing');
    try {
      const translated = await translateVoiceCommand(text);
      setResult(translated);
      setCommand(translated.command);
      setStatus('done');
    } catch (err) {
      fail(err instanceof Error ? err.message : 'Translation failed');
    }
  };

  const transcribe = async (chunks: Blob[], type: string) => {
    const bytes = new Uint8Array(await new Blob(chunks, { type }).arrayBuffer());
    setProcessingLabel('Transcribing...');
    setStatus('processing');
    let text: string;
    try {
      text = await invoke<string>('transcribe_audio', { audioData: Array.from(bytes) });
    } catch (err) {
      fail(failureText(err));
      return;
    }
    if (typeof text !== 'string' || !text.trim()) {
      fail('No speech detected. Try again.');
      return;
    }
    await translate(text);
  };

  const startRecording = async () => {
    setStatus('recording');
    setListening(false);
    setErrorText('');
    setResult(null);
    setTranscript('');
    setCommand('');
    try {
      const media = await openMicrophone();
      stream.current = media;
      const rec = new MediaRecorder(media);
      const chunks: Blob[] = [];
      rec.ondataavailable = (e) => {
        if (e.data.size > 0) chunks.push(e.data);
      };
      rec.onstop = () => {
        stream.current?.getTracks().forEach((t) => t.stop());
        stream.current = null;
        recorder.current = null;
        if (chunks.length === 0) fail('No audio recorded. Try again.');
        else void transcribe(chunks, rec.mimeType);
      };
      rec.onstart = () => setListening(true);
      rec.start();
      recorder.current = rec;
    } catch (err) {
      stopMicrophone();
      fail(microphoneError(err, MIC_DENIED));
    }
  };

  const stopRecording = () => recorder.current?.stop();

  const reRecord = () => {
    stopMicrophone();
    setTranscript('');
    setResult(null);
    setCommand('');
    setErrorText('');
    setStatus('ready');
  };

  const close = () => {
    stopMicrophone();
    onClose();
  };

  const send = () => {
    const line = command.trim();
    if (!line || !result || result.blocked) return;
    if (result.creative) {
      setStatus('confirm-folder');
      return;
    }
    onConfirm(line);
    close();
  };
  const runHere = () => {
    onConfirm(command.trim());
    close();
  };
  const queue = () => {
    const line = command.trim();
    if (!line || !result || result.blocked || !onQueue) return;
    onQueue(line);
    close();
  };

  const idle = status === 'ready' || status === 'error';
  return (
    <SidePanel onClose={close}>
      <div data-testid="voice-panel" className="flex min-h-0 flex-1 flex-col">
        <PanelHeader title="Voice Command" onClose={close} />
        <div className="flex min-h-0 flex-1 flex-col items-center gap-4 overflow-y-auto px-5 py-6">
          {idle && (
            <>
              {status === 'error' ? (
                <p role="alert" className="flex items-center gap-2 text-sm" style={{ color: themeTokens.colors.danger }}>
                  <AlertTriangle size={16} />
                  <span data-voice-error>{errorText}</span>
                </p>
              ) : (
                <p className="text-sm" style={{ color: themeTokens.colors.textSecondary }}>
                  Tap to start recording
                </p>
              )}
              <button
                aria-label="Start recording"
                data-voice-record
                className="flex h-16 w-16 items-center justify-center rounded-full"
                style={{ background: themeTokens.colors.danger, color: '#fff' }}
                onClick={() => void startRecording()}
              >
                <Mic size={26} />
              </button>
              <div className="w-full">
                <h3 className="mb-2 text-xs font-semibold uppercase" style={{ color: themeTokens.colors.textSecondary }}>
                  Try saying
                </h3>
                <div className="flex flex-wrap gap-1.5">
                  {VOICE_SUGGESTIONS.map((s) => (
                    <button
                      key={s}
                      data-suggestion={s}
                      className="rounded-full px-3 py-1 text-xs hover:border-[var(--zeph-accent)]"
                      style={{ background: themeTokens.colors.surface, border: `1px solid ${themeTokens.colors.border}` }}
                      onClick={() => void translate(s)}
                    >
                      {s}
                    </button>
                  ))}
                </div>
              </div>
            </>
          )}
          {status === 'recording' && (
            <>
              <p className="text-sm">Listening...</p>
              <button
                aria-label="Stop recording"
                data-voice-stop
                disabled={!listening}
                className="flex h-16 w-16 animate-pulse items-center justify-center rounded-full disabled:opacity-60"
                style={{ background: themeTokens.colors.danger, color: '#fff' }}
                onClick={stopRecording}
              >
                <Square size={22} fill="currentColor" />
              </button>
            </>
          )}
          {status === 'processing' && (
            <div role="status" className="flex flex-col items-center gap-3 py-6">
              <Loader2 size={28} className="animate-spin" style={{ color: themeTokens.colors.accent }} />
              <p className="text-sm" style={{ color: themeTokens.colors.textSecondary }}>
                {processingLabel}
              </p>
            </div>
          )}
          {status === 'done' && result && (
            <div className="flex w-full flex-col gap-4">
              <div
                data-voice-result
                className="flex flex-col gap-3 rounded-xl p-4"
                style={{ background: themeTokens.colors.surface, border: `1px solid ${themeTokens.colors.border}` }}
              >
                <div>
                  <div className="text-xs font-semibold uppercase" style={{ color: themeTokens.colors.textSecondary }}>
                    You said
                  </div>
                  <div data-voice-transcript className="text-sm">
                    {transcript}
                  </div>
                </div>
                <div className="flex items-center gap-2">
                  <span className="text-xs font-semibold uppercase" style={{ color: themeTokens.colors.textSecondary }}>
                    Command
                  </span>
                  <SafetyBadge result={result} />
                </div>
                <textarea
                  ref={field}
                  rows={1}
                  aria-label="Command"
                  data-voice-command
                  value={command}
                  onChange={(e) => setCommand(e.target.value)}
                  className="w-full resize-none rounded-lg px-3 py-2 font-mono text-sm outline-none"
                  style={{
                    ...fieldStyle,
                    maxHeight: 200,
                    border: `1px solid ${tint(borderColour(result), 40)}`,
                    color: result.blocked ? themeTokens.colors.danger : themeTokens.colors.textPrimary,
                  }}
                />
                <p className="text-xs" style={{ color: themeTokens.colors.textSecondary }}>
                  {result.explanation}
                </p>
                {result.blocked && result.blockReason && (
                  <p
                    data-block-reason
                    className="rounded-lg px-3 py-2 text-xs"
                    style={{ color: themeTokens.colors.danger, background: tint(themeTokens.colors.danger, 10) }}
                  >
                    ⛔ {result.blockReason}
                  </p>
                )}
              </div>
              <div className="flex justify-end gap-2">
                <button className="rounded-lg px-3 py-1.5 text-sm" style={fieldStyle} onClick={reRecord}>
                  Re-record
                </button>
                {onQueue && (
                  <button className="rounded-lg px-3 py-1.5 text-sm" style={fieldStyle} onClick={queue}>
                    Queue
                  </button>
                )}
                <button
                  className="px-4 py-1.5 text-sm font-semibold disabled:opacity-40"
                  style={accentButtonStyle}
                  disabled={result.blocked}
                  onClick={send}
                >
                  Send
                </button>
              </div>
            </div>
          )}
          {status === 'confirm-folder' && (
            <div
              data-confirm-folder
              className="flex w-full flex-col gap-3 rounded-xl p-4"
              style={{ border: `1px solid ${tint(themeTokens.colors.warning, 27)}` }}
            >
              <p className="flex items-center gap-2 text-sm font-semibold" style={{ color: themeTokens.colors.warning }}>
                <AlertTriangle size={16} />
                This folder may not be empty
              </p>
              <p className="text-xs" style={{ color: themeTokens.colors.textSecondary }}>
                This command will create files in your current directory. For a clean workspace, navigate to an empty
                folder or run &quot;Go to ZephForge&quot; first.
              </p>
              <code className="break-all font-mono text-xs" style={{ color: themeTokens.colors.accent }}>
                {command.trim()}
              </code>
              <div className="flex justify-end gap-2">
                <button className="rounded-lg px-3 py-1.5 text-sm" style={fieldStyle} onClick={() => setStatus('done')}>
                  Go Back
                </button>
                <button className="px-4 py-1.5 text-sm font-semibold" style={accentButtonStyle} onClick={runHere}>
                  Run Here
                </button>
              </div>
            </div>
          )}
        </div>
      </div>
    </SidePanel>
  );
}
