// Beginner mode's way of talking to the assistant in the active terminal: a request in plain
// words (typed, dictated or a quick prompt) typed into the terminal with Enter. While shown it
// answers the assistant's approval questions itself and reloads the preview once the output
// after a request has settled.
import { useRef } from 'react';
import { Loader2, Mic, Send, X } from 'lucide-react';
import { themeTokens } from '../../lib/theme';
import { quickPrompts } from '../../stores/beginnerStore';
import StarterWizard from './StarterWizard';
import { usePromptBar } from './usePromptBar';

export { detectApprovalPrompt, type ApprovalPrompt } from './approvalPrompt';
export { deniedAdvice } from './usePromptBar';

export interface PromptBarProps {
  sessionId: string;
  toolId?: string;
}

export default function PromptBar({ sessionId, toolId }: PromptBarProps) {
  const field = useRef<HTMLInputElement>(null);
  const bar = usePromptBar(sessionId, toolId, field);

  const blank = !bar.input.trim();
  return (
    <div data-testid="prompt-bar" className="shrink-0 px-3 pb-3 pt-2 border-t border-t-zeph-border">
      {/* The chips wrap onto a second line on a narrow window: each one stays in reach. */}
      <div data-quick-prompts className="mb-2 flex flex-wrap gap-1.5">
        {quickPrompts.map((chip) => (
          <button
            key={chip.label}
            data-chip={chip.label}
            className="shrink-0 whitespace-nowrap rounded-full px-3 py-1 text-xs hover:border-[var(--zeph-accent)] bg-zeph-surface"
            style={{ border: `1px solid ${themeTokens.colors.border}` }}
            onClick={() => void bar.choose(chip)}
          >
            {chip.emoji} {chip.label}
            {chip.starter && ' ▾'}
          </button>
        ))}
      </div>
      {bar.voiceError && (
        <div
          role="alert"
          className="mb-2 flex items-center gap-2 rounded-lg border border-zeph-danger px-3 py-1.5 text-xs text-zeph-danger"
        >
          <span className="flex-1">{bar.voiceError}</span>
          <button aria-label="Dismiss" onClick={() => bar.setVoiceError(null)}>
            <X size={12} />
          </button>
        </div>
      )}
      <div className="flex items-center gap-2 rounded-xl border border-zeph-border bg-zeph-surface px-3 py-2">
        <input
          ref={field}
          value={bar.input}
          placeholder="Tell the AI what to build..."
          className="min-w-0 flex-1 bg-transparent text-sm outline-none"
          onChange={(e) => bar.setInput(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === 'Enter' && !e.shiftKey) {
              e.preventDefault();
              void bar.submit();
            }
          }}
        />
        <button
          aria-label={bar.transcribing ? 'Transcribing...' : bar.recording ? 'Stop recording' : 'Voice input'}
          title={bar.transcribing ? 'Transcribing...' : bar.recording ? 'Stop recording' : 'Voice input'}
          disabled={bar.transcribing}
          className={`flex h-7 w-7 items-center justify-center rounded-lg ${bar.recording ? '[color:#ef4444]' : 'text-zeph-text-secondary'}`}
          onClick={() => void bar.toggleRecording()}
        >
          {bar.transcribing ? <Loader2 size={16} className="animate-spin" /> : <Mic size={16} />}
        </button>
        <button
          aria-label="Send"
          disabled={blank}
          className="flex h-7 w-7 items-center justify-center rounded-lg bg-zeph-accent text-zeph-background disabled:opacity-40"
          onClick={() => void bar.submit()}
        >
          <Send size={14} />
        </button>
      </div>
      {bar.starterType && (
        <StarterWizard
          type={bar.starterType}
          onClose={() => bar.setStarterType(null)}
          onComplete={(prompt) => {
            bar.setStarterType(null);
            bar.putInField(prompt);
          }}
        />
      )}
    </div>
  );
}
