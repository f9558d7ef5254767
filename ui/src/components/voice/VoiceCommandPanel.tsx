// A spoken wish into one command line: record, have it transcribed on this machine, translate
// it, show it with its safety rating, then send it to the active terminal or queue it.
import { Loader2, Square } from 'lucide-react';
import { PanelHeader } from '../common/PanelParts';
import SidePanel from '../common/SidePanel';
import { useVoiceCommand } from './useVoiceCommand';
import { ConfirmFolder, VoiceResult, VoiceStart } from './VoiceParts';

export { SafetyBadge } from './VoiceParts';

export interface VoiceCommandPanelProps {
  onConfirm: (command: string) => void;
  onQueue?: (command: string) => void;
  onClose: () => void;
}

export default function VoiceCommandPanel({ onConfirm, onQueue, onClose }: VoiceCommandPanelProps) {
  const voice = useVoiceCommand({ onConfirm, onQueue, onClose });
  const { status, result, command, close } = voice;
  const idle = status === 'ready' || status === 'error';
  return (
    <SidePanel onClose={close}>
      <div data-testid="voice-panel" className="flex min-h-0 flex-1 flex-col">
        <PanelHeader title="Voice Command" onClose={close} />
        <div className="flex min-h-0 flex-1 flex-col items-center gap-4 overflow-y-auto px-5 py-6">
          {idle && (
            <VoiceStart
              failed={status === 'error'}
              errorText={voice.errorText}
              onRecord={() => void voice.startRecording()}
              onSuggestion={(s) => void voice.translate(s)}
            />
          )}
          {status === 'recording' && (
            <>
              <p className="text-sm">Listening...</p>
              <button
                aria-label="Stop recording"
                data-voice-stop
                disabled={!voice.listening}
                className="flex h-16 w-16 animate-pulse items-center justify-center rounded-full bg-zeph-danger [color:#fff] disabled:opacity-60"
                onClick={voice.stopRecording}
              >
                <Square size={22} fill="currentColor" />
              </button>
            </>
          )}
          {status === 'processing' && (
            <div role="status" className="flex flex-col items-center gap-3 py-6">
              <Loader2 size={28} className="animate-spin text-zeph-accent" />
              <p className="text-sm text-zeph-text-secondary">{voice.processingLabel}</p>
            </div>
          )}
          {status === 'done' && result && (
            <VoiceResult
              result={result}
              transcript={voice.transcript}
              command={command}
              field={voice.field}
              setCommand={voice.setCommand}
              onReRecord={voice.reRecord}
              onQueue={onQueue && voice.queue}
              onSend={voice.send}
            />
          )}
          {status === 'confirm-folder' && (
            <ConfirmFolder command={command} onBack={() => voice.setStatus('done')} onRunHere={voice.runHere} />
          )}
        </div>
      </div>
    </SidePanel>
  );
}
