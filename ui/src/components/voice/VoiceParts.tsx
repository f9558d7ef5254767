// The voice panel's views: the start with its suggestions, the command with its safety
// rating, and the warning before a command that creates files runs here.
import type { RefObject } from 'react';
import { AlertTriangle, Mic } from 'lucide-react';
import { accentButtonStyle, fieldStyle, themeTokens } from '../../lib/theme';
import { VOICE_SUGGESTIONS, type VoiceTranslation } from '../../lib/voiceCommands';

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

export function VoiceStart({
  failed,
  errorText,
  onRecord,
  onSuggestion,
}: {
  failed: boolean;
  errorText: string;
  onRecord: () => void;
  onSuggestion: (text: string) => void;
}) {
  return (
    <>
      {failed ? (
        <p role="alert" className="flex items-center gap-2 text-sm text-zeph-danger">
          <AlertTriangle size={16} />
          <span data-voice-error>{errorText}</span>
        </p>
      ) : (
        <p className="text-sm text-zeph-text-secondary">Tap to start recording</p>
      )}
      <button
        aria-label="Start recording"
        data-voice-record
        className="flex h-16 w-16 items-center justify-center rounded-full bg-zeph-danger [color:#fff]"
        onClick={onRecord}
      >
        <Mic size={26} />
      </button>
      <div className="w-full">
        <h3 className="mb-2 text-xs font-semibold uppercase text-zeph-text-secondary">Try saying</h3>
        <div className="flex flex-wrap gap-1.5">
          {VOICE_SUGGESTIONS.map((s) => (
            <button
              key={s}
              data-suggestion={s}
              className="rounded-full bg-zeph-surface px-3 py-1 text-xs hover:border-[var(--zeph-accent)]"
              style={{ border: `1px solid ${themeTokens.colors.border}` }}
              onClick={() => onSuggestion(s)}
            >
              {s}
            </button>
          ))}
        </div>
      </div>
    </>
  );
}

export interface VoiceResultProps {
  result: VoiceTranslation;
  transcript: string;
  command: string;
  field: RefObject<HTMLTextAreaElement>;
  setCommand: (command: string) => void;
  onReRecord: () => void;
  onQueue?: () => void;
  onSend: () => void;
}

export function VoiceResult({ result, transcript, command, field, setCommand, onReRecord, onQueue, onSend }: VoiceResultProps) {
  return (
    <div className="flex w-full flex-col gap-4">
      <div data-voice-result className="flex flex-col gap-3 rounded-xl border border-zeph-border bg-zeph-surface p-4">
        <div>
          <div className="text-xs font-semibold uppercase text-zeph-text-secondary">You said</div>
          <div data-voice-transcript className="text-sm">
            {transcript}
          </div>
        </div>
        <div className="flex items-center gap-2">
          <span className="text-xs font-semibold uppercase text-zeph-text-secondary">Command</span>
          <SafetyBadge result={result} />
        </div>
        <textarea
          ref={field}
          rows={1}
          aria-label="Command"
          data-voice-command
          value={command}
          onChange={(e) => setCommand(e.target.value)}
          className="max-h-[200px] w-full resize-none rounded-lg px-3 py-2 font-mono text-sm outline-none"
          style={{
            ...fieldStyle,
            border: `1px solid ${tint(borderColour(result), 40)}`,
            color: result.blocked ? themeTokens.colors.danger : themeTokens.colors.textPrimary,
          }}
        />
        <p className="text-xs text-zeph-text-secondary">{result.explanation}</p>
        {result.blocked && result.blockReason && (
          <p
            data-block-reason
            className="rounded-lg px-3 py-2 text-xs text-zeph-danger"
            style={{ background: tint(themeTokens.colors.danger, 10) }}
          >
            ⛔ {result.blockReason}
          </p>
        )}
      </div>
      <div className="flex justify-end gap-2">
        <button className="rounded-lg px-3 py-1.5 text-sm" style={fieldStyle} onClick={onReRecord}>
          Re-record
        </button>
        {onQueue && (
          <button className="rounded-lg px-3 py-1.5 text-sm" style={fieldStyle} onClick={onQueue}>
            Queue
          </button>
        )}
        <button
          className="px-4 py-1.5 text-sm font-semibold disabled:opacity-40"
          style={accentButtonStyle}
          disabled={result.blocked}
          onClick={onSend}
        >
          Send
        </button>
      </div>
    </div>
  );
}

export function ConfirmFolder({ command, onBack, onRunHere }: { command: string; onBack: () => void; onRunHere: () => void }) {
  return (
    <div
      data-confirm-folder
      className="flex w-full flex-col gap-3 rounded-xl p-4"
      style={{ border: `1px solid ${tint(themeTokens.colors.warning, 27)}` }}
    >
      <p className="flex items-center gap-2 text-sm font-semibold text-zeph-warning">
        <AlertTriangle size={16} />
        This folder may not be empty
      </p>
      <p className="text-xs text-zeph-text-secondary">
        This command will create files in your current directory. For a clean workspace, navigate to an empty folder or run &quot;Go to
        ZephForge&quot; first.
      </p>
      <code className="break-all font-mono text-xs text-zeph-accent">{command.trim()}</code>
      <div className="flex justify-end gap-2">
        <button className="rounded-lg px-3 py-1.5 text-sm" style={fieldStyle} onClick={onBack}>
          Go Back
        </button>
        <button className="px-4 py-1.5 text-sm font-semibold" style={accentButtonStyle} onClick={onRunHere}>
          Run Here
        </button>
      </div>
    </div>
  );
}
