// The voice panel's state: record from the microphone, have the recording transcribed on this
// machine, translate the words into one command line, then send, queue or record again.
import { useEffect, useRef, useState } from 'react';
import { invoke } from '../../lib/bridge';
import { microphoneError, openMicrophone } from '../../lib/microphone';
import { translateVoiceCommand, type VoiceTranslation } from '../../lib/voiceCommands';

export type Status = 'ready' | 'recording' | 'processing' | 'done' | 'error' | 'confirm-folder';

const MIC_DENIED = 'Microphone access denied. Check System Settings > Privacy & Security > Microphone.';

function failureText(err: unknown): string {
  return err instanceof Error ? err.message : String(err);
}

export function useVoiceCommand({
  onConfirm,
  onQueue,
  onClose,
}: {
  onConfirm: (command: string) => void;
  onQueue?: (command: string) => void;
  onClose: () => void;
}) {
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

  return {
    status,
    setStatus,
    transcript,
    result,
    command,
    setCommand,
    errorText,
    processingLabel,
    listening,
    field,
    translate,
    startRecording,
    stopRecording,
    reRecord,
    close,
    send,
    runHere,
    queue,
  };
}
