// The microphone as the recorders ask for it: audio only. The webview records a source whose
// rate is left open (PulseAudio's, through GStreamer) as silence, so a rate is asked for; it is
// an ideal, never a condition.
export const MICROPHONE: MediaStreamConstraints = { audio: { sampleRate: 48000 } };

// The webview reports a machine without any microphone as a constraint it cannot meet: that is
// told as what it is, NotFoundError.
export async function openMicrophone(): Promise<MediaStream> {
  try {
    return await navigator.mediaDevices.getUserMedia(MICROPHONE);
  } catch (err) {
    if ((err as { name?: string } | null)?.name === 'OverconstrainedError' && !(await hasMicrophone())) {
      throw new DOMException('No microphone found', 'NotFoundError');
    }
    throw err;
  }
}

// What the user is told when a recorder cannot be had, the same in every place that records:
// refused access gets the caller's advice for where to allow it.
export function microphoneError(err: unknown, denied: string): string {
  const name = (err as { name?: string } | null)?.name;
  if (name === 'NotAllowedError' || name === 'SecurityError') return denied;
  if (name === 'NotFoundError') return 'No microphone found on this device.';
  if (err instanceof Error && err.message) return err.message;
  return 'Microphone unavailable.';
}

async function hasMicrophone(): Promise<boolean> {
  try {
    return (await navigator.mediaDevices.enumerateDevices()).some((d) => d.kind === 'audioinput');
  } catch {
    return true;
  }
}
