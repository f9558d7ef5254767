// The camera's WebRTC (WHEP) playback from a local media server: connects while active, tries
// again after a failure or a drop, and takes the resource down when it ends.
import { useEffect, useRef, useState } from 'react';
import { useWebcamStore } from '../../stores/webcamStore';

export const WHEP_URL = 'http://localhost:8889/cam/whep';
const RETRY_AFTER_FAILURE_MS = 3000;
const RETRY_AFTER_DROP_MS = 2000;
const ICE_GATHER_MS = 3000;

// One WHEP playback: offer, wait for ICE (at most 3 s), post, take the answer.
async function connectWhep(pc: RTCPeerConnection): Promise<string | null> {
  pc.addTransceiver('video', { direction: 'recvonly' });
  pc.addTransceiver('audio', { direction: 'recvonly' });
  await pc.setLocalDescription(await pc.createOffer());
  await new Promise<void>((resolve) => {
    if (pc.iceGatheringState === 'complete') return resolve();
    const timer = setTimeout(resolve, ICE_GATHER_MS);
    pc.addEventListener('icegatheringstatechange', () => {
      if (pc.iceGatheringState === 'complete') {
        clearTimeout(timer);
        resolve();
      }
    });
  });
  const reply = await fetch(WHEP_URL, {
    method: 'POST',
    headers: { 'Content-Type': 'application/sdp' },
    body: pc.localDescription?.sdp ?? '',
  });
  if (!reply.ok) throw new Error(`WHEP answered ${reply.status}`);
  const location = reply.headers.get('Location');
  await pc.setRemoteDescription({ type: 'answer', sdp: await reply.text() });
  return location;
}

export function useWhep(active: boolean) {
  const [live, setLive] = useState(false);
  const [connecting, setConnecting] = useState(false);
  const videoRef = useRef<HTMLVideoElement>(null);
  const peer = useRef<RTCPeerConnection | null>(null);
  const resource = useRef<string | null>(null);
  const retry = useRef<ReturnType<typeof setTimeout> | null>(null);
  const [attempt, setAttempt] = useState(0);

  useEffect(() => {
    const cancelRetry = () => {
      if (retry.current) clearTimeout(retry.current);
      retry.current = null;
    };
    const teardown = () => {
      cancelRetry();
      const location = resource.current;
      resource.current = null;
      if (location)
        fetch(new URL(location, WHEP_URL).toString(), { method: 'DELETE' }).catch((err) =>
          console.error('[webcam] WHEP DELETE failed:', err),
        );
      peer.current?.close();
      peer.current = null;
    };
    // Stopped: the flags read false through `active` below.
    if (!active) return teardown;
    let gone = false;
    const again = (ms: number) => {
      cancelRetry();
      retry.current = setTimeout(() => !gone && setAttempt((n) => n + 1), ms);
    };
    peer.current?.close();
    void Promise.resolve().then(async () => {
      if (gone) return;
      setLive(false);
      setConnecting(true);
      try {
        if (typeof RTCPeerConnection === 'undefined') throw new Error('no WebRTC in this webview');
        const pc = new RTCPeerConnection();
        peer.current = pc;
        pc.ontrack = (e) => {
          const [stream] = e.streams;
          if (!stream || gone) return;
          if (videoRef.current) videoRef.current.srcObject = stream;
          setLive(true);
          setConnecting(false);
        };
        const dropped = () => {
          if (gone) return;
          setLive(false);
          again(RETRY_AFTER_DROP_MS);
        };
        pc.oniceconnectionstatechange = () => {
          if (pc.iceConnectionState === 'failed' || pc.iceConnectionState === 'disconnected') dropped();
        };
        pc.onconnectionstatechange = () => {
          if (pc.connectionState === 'failed') dropped();
        };
        resource.current = await connectWhep(pc);
      } catch {
        if (gone) return;
        setConnecting(false);
        setLive(false);
        const { running, settings } = useWebcamStore.getState();
        if (running && settings.source_type === 'camera') again(RETRY_AFTER_FAILURE_MS);
      }
    });
    return () => {
      gone = true;
      teardown();
    };
  }, [active, attempt]);

  return { live: active && live, connecting: active && connecting, videoRef };
}
