// The API panel's tester: one request to the companion server on localhost with the running
// server's token (a stream is let go after a few seconds), and the test view's state.
import { useEffect, useRef, useState } from 'react';
import { isStreamingRoute, isUploadRoute, type ApiRoute } from '../../lib/apiRoutes';
import { useWebcamStore } from '../../stores/webcamStore';

export interface ApiTestResult {
  status: number;
  statusText: string;
  headers: Record<string, string>;
  body: string;
  timeMs: number;
}

export const STREAM_TEST_MS = 3000;

export const pretty = (value: unknown) => JSON.stringify(value, null, 2);

// One request to the companion server on localhost, as the test view sends it.
export async function sendApiRequest(route: ApiRoute, bodyText: string, controller: AbortController): Promise<ApiTestResult> {
  const { serverPort } = useWebcamStore.getState();
  let { token } = useWebcamStore.getState();
  if (!token) {
    await useWebcamStore.getState().fetchStatus();
    token = useWebcamStore.getState().token;
  }
  const port = useWebcamStore.getState().serverPort || serverPort;
  const url = `http://localhost:${port}${route.path}`;
  const streaming = isStreamingRoute(route);
  let timer: ReturnType<typeof setTimeout> | undefined;
  if (streaming) timer = setTimeout(() => controller.abort(), STREAM_TEST_MS);
  const start = performance.now();
  const elapsed = () => Math.round(performance.now() - start);
  const headers: Record<string, string> = {};
  if (route.auth) headers.Authorization = `Bearer ${token}`;
  let body: string | undefined;
  if (route.method === 'POST' && !isUploadRoute(route) && bodyText.trim()) {
    headers['Content-Type'] = 'application/json';
    body = bodyText;
  }
  try {
    const response = await fetch(url, { method: route.method, headers, body, signal: controller.signal });
    const timeMs = elapsed();
    const received: Record<string, string> = {};
    response.headers.forEach((value, name) => (received[name] = value));
    const type = response.headers.get('content-type') ?? '';
    let text: string;
    if (type.includes('text/event-stream') || type.includes('multipart/x-mixed-replace')) {
      text = `[Streaming response - connected for ${timeMs}ms]\nContent-Type: ${type}`;
    } else {
      text = await response.text();
      try {
        text = pretty(JSON.parse(text));
      } catch {
        // Plain text stays as it came.
      }
    }
    return { status: response.status, statusText: response.statusText, headers: received, body: text, timeMs };
  } catch (err) {
    clearTimeout(timer);
    const timeMs = elapsed();
    const aborted = err instanceof DOMException && err.name === 'AbortError';
    if (aborted && streaming)
      return {
        status: 0,
        statusText: 'Stream Closed',
        headers: {},
        body: `[Streaming endpoint - auto-disconnected after ~3s (${timeMs}ms)]`,
        timeMs,
      };
    if (aborted) return { status: 0, statusText: 'Aborted', headers: {}, body: 'Request was aborted', timeMs };
    return { status: 0, statusText: 'Error', headers: {}, body: String(err instanceof Error ? err.message : err), timeMs };
  }
}

export function useApiTest() {
  const [selected, setSelected] = useState<ApiRoute | null>(null);
  const [bodyText, setBodyText] = useState('');
  const [result, setResult] = useState<ApiTestResult | null>(null);
  const [sending, setSending] = useState(false);
  const [headersOpen, setHeadersOpen] = useState(false);
  const inFlight = useRef<AbortController | null>(null);
  useEffect(() => () => inFlight.current?.abort(), []);

  const select = (route: ApiRoute) => {
    setSelected(route);
    setResult(null);
    setHeadersOpen(false);
    setBodyText(route.requestBody ? pretty(route.requestBody.example) : '');
  };

  const send = async () => {
    if (!selected) return;
    setSending(true);
    setResult(null);
    inFlight.current?.abort();
    const controller = new AbortController();
    inFlight.current = controller;
    const outcome = await sendApiRequest(selected, bodyText, controller);
    if (inFlight.current === controller) {
      setResult(outcome);
      setSending(false);
    }
  };

  return { selected, bodyText, setBodyText, result, sending, headersOpen, setHeadersOpen, select, send };
}
