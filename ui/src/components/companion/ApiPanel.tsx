// The companion server's API for the user: "Docs", the routes by category, and "Test", which
// sends a real request to the running server with its token and shows the reply.
import { useEffect, useRef, useState } from 'react';
import { apiCategories, apiRoutes, isStreamingRoute, isUploadRoute, routeKey, UPLOAD_CURL, type ApiRoute } from '../../lib/apiRoutes';
import { fieldStyle, methodColors, themeTokens } from '../../lib/theme';
import { useWebcamStore } from '../../stores/webcamStore';
import { CloseButton } from '../common/PanelParts';
import SidePanel from '../common/SidePanel';

export type ApiTab = 'docs' | 'test';

export interface ApiTestResult {
  status: number;
  statusText: string;
  headers: Record<string, string>;
  body: string;
  timeMs: number;
}

export const STREAM_TEST_MS = 3000;

const pretty = (value: unknown) => JSON.stringify(value, null, 2);
const byCategory = apiCategories
  .map((category) => ({ category, routes: apiRoutes.filter((r) => r.category === category) }))
  .filter((group) => group.routes.length > 0);

export function MethodBadge({ method, small = false }: { method: string; small?: boolean }) {
  return (
    <span
      className={`shrink-0 rounded font-bold uppercase ${small ? 'px-1 text-[9px]' : 'px-1.5 py-0.5 text-[10px]'}`}
      style={{ color: themeTokens.colors.background, background: methodColors[method] ?? themeTokens.colors.textSecondary }}
    >
      {method}
    </span>
  );
}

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
      return { status: 0, statusText: 'Stream Closed', headers: {}, body: `[Streaming endpoint - auto-disconnected after ~3s (${timeMs}ms)]`, timeMs };
    if (aborted) return { status: 0, statusText: 'Aborted', headers: {}, body: 'Request was aborted', timeMs };
    return { status: 0, statusText: 'Error', headers: {}, body: String(err instanceof Error ? err.message : err), timeMs };
  }
}

function ApiDocsView() {
  const [expanded, setExpanded] = useState<Set<string>>(() => new Set(['Auth']));
  const [openRoute, setOpenRoute] = useState<string | null>(null);
  const toggle = (category: string) =>
    setExpanded((before) => {
      const next = new Set(before);
      if (next.has(category)) next.delete(category);
      else next.add(category);
      return next;
    });
  return (
    <div className="p-3" data-api-docs>
      {byCategory.map(({ category, routes }) => (
        <div key={category} className="mb-2">
          <button className="flex w-full items-center gap-2 py-1 text-left text-sm font-semibold" onClick={() => toggle(category)}>
            <span className="text-xs">{expanded.has(category) ? '▼' : '▶'}</span>
            {category}
            <span style={{ color: themeTokens.colors.textSecondary }}>({routes.length})</span>
          </button>
          {expanded.has(category) &&
            routes.map((route) => {
              const key = routeKey(route);
              const open = openRoute === key;
              return (
                <div key={key} className="ml-4">
                  <button
                    data-route={key}
                    className="flex w-full items-center gap-2 py-1 text-left font-mono text-xs"
                    onClick={() => setOpenRoute(open ? null : key)}
                  >
                    <MethodBadge method={route.method} />
                    <span className="truncate">{route.path}</span>
                    {route.auth && <span title="Requires authentication">🔒</span>}
                  </button>
                  {open && (
                    <div className="mb-2 ml-2 flex flex-col gap-2 text-xs" data-route-details>
                      <p>{route.description}</p>
                      {route.notes && <p style={{ color: themeTokens.colors.warning }}>Note: {route.notes}</p>}
                      {route.requestBody && (
                        <div>
                          <p className="font-semibold">Request Body</p>
                          {route.requestBody.fields.map((field) => (
                            <p key={field.name} className="font-mono">
                              {field.name} : {field.type}
                              {field.required && <span style={{ color: themeTokens.colors.danger }}> *</span>}{' '}
                              <span style={{ color: themeTokens.colors.textSecondary }}>{field.description}</span>
                            </p>
                          ))}
                        </div>
                      )}
                      <p className="font-semibold">Response Example</p>
                      <pre className="whitespace-pre-wrap rounded p-2 font-mono" style={{ background: themeTokens.colors.surface }}>
                        {pretty(route.responseExample)}
                      </pre>
                    </div>
                  )}
                </div>
              );
            })}
        </div>
      ))}
    </div>
  );
}

function statusColor(status: number) {
  if (status >= 200 && status <= 299) return themeTokens.colors.accent;
  return status === 0 ? themeTokens.colors.warning : themeTokens.colors.danger;
}

function ApiTestView() {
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

  return (
    <div className="flex min-h-0 flex-1" data-api-test>
      <div className="w-[220px] shrink-0 overflow-y-auto p-2" style={{ borderRight: `1px solid ${themeTokens.colors.border}` }}>
        {byCategory.map(({ category, routes }) => (
          <div key={category} className="mb-2">
            <p className="px-1 text-[10px] uppercase tracking-wider" style={{ color: themeTokens.colors.textSecondary }}>
              {category}
            </p>
            {routes.map((route) => {
              const key = routeKey(route);
              const chosen = selected !== null && routeKey(selected) === key;
              return (
                <button
                  key={key}
                  data-route={key}
                  data-selected={chosen ? '' : undefined}
                  className="flex w-full items-center gap-1.5 rounded px-1 py-1 text-left font-mono text-[11px]"
                  style={{ background: chosen ? themeTokens.colors.border : undefined }}
                  onClick={() => select(route)}
                >
                  <MethodBadge method={route.method} small />
                  <span className="truncate">{route.path}</span>
                </button>
              );
            })}
          </div>
        ))}
      </div>
      <div className="min-w-0 flex-1 overflow-y-auto p-3 text-xs">
        {!selected ? (
          <p style={{ color: themeTokens.colors.textSecondary }}>Select an endpoint to test</p>
        ) : (
          <div className="flex flex-col gap-2">
            <div className="flex items-center gap-2 font-mono">
              <MethodBadge method={selected.method} />
              <span>{selected.path}</span>
              {selected.auth && <span>🔒 Auth</span>}
            </div>
            <p>{selected.description}</p>
            {isStreamingRoute(selected) && (
              <p style={{ color: themeTokens.colors.warning }}>Streaming endpoint: test will auto-disconnect after ~3 seconds.</p>
            )}
            {isUploadRoute(selected) && (
              <p style={{ color: themeTokens.colors.warning }}>
                Multipart upload not testable from this panel. Use curl:
                <br />
                <code className="font-mono">{UPLOAD_CURL}</code>
              </p>
            )}
            {selected.method === 'POST' && selected.requestBody && !isUploadRoute(selected) && (
              <>
                <p className="font-semibold">Request Body</p>
                <textarea
                  className="min-h-[80px] resize-y rounded p-2 font-mono outline-none"
                  style={fieldStyle}
                  spellCheck={false}
                  value={bodyText}
                  onChange={(event) => setBodyText(event.target.value)}
                />
              </>
            )}
            {!isUploadRoute(selected) && (
              <button
                className="self-start rounded px-3 py-1 font-semibold disabled:opacity-50"
                style={{ background: themeTokens.colors.accent, color: themeTokens.colors.background }}
                disabled={sending}
                onClick={() => void send()}
              >
                {sending ? 'Sending...' : 'Send'}
              </button>
            )}
            {result && (
              <div className="flex flex-col gap-1" data-api-result>
                <p>
                  <span data-status style={{ color: statusColor(result.status) }}>
                    {result.status === 0 ? '---' : result.status} {result.statusText}
                  </span>{' '}
                  <span style={{ color: themeTokens.colors.textSecondary }}>{result.timeMs}ms</span>
                </p>
                {Object.keys(result.headers).length > 0 && (
                  <>
                    <button className="self-start" onClick={() => setHeadersOpen((open) => !open)}>
                      {headersOpen ? '▼' : '▶'} Headers ({Object.keys(result.headers).length})
                    </button>
                    {headersOpen &&
                      Object.entries(result.headers).map(([name, value]) => (
                        <p key={name} className="font-mono">
                          <span style={{ color: themeTokens.colors.accent }}>{name}</span>: {value}
                        </p>
                      ))}
                  </>
                )}
                <p className="font-semibold">Body</p>
                <pre
                  data-api-body
                  className="max-h-[300px] overflow-auto whitespace-pre-wrap rounded p-2 font-mono"
                  style={{ background: themeTokens.colors.surface }}
                >
                  {result.body}
                </pre>
              </div>
            )}
          </div>
        )}
      </div>
    </div>
  );
}

export default function ApiPanel({ onClose, initialTab = 'docs' }: { onClose: () => void; initialTab?: ApiTab }) {
  const [tab, setTab] = useState<ApiTab>(initialTab);
  return (
    <SidePanel onClose={onClose} width={600}>
      <div className="flex shrink-0 items-center gap-3 px-4 py-3" style={{ borderBottom: `1px solid ${themeTokens.colors.border}` }}>
        <h2 className="text-sm font-semibold">API</h2>
        <div className="flex overflow-hidden rounded" style={{ border: `1px solid ${themeTokens.colors.border}` }}>
          {(['docs', 'test'] as const).map((name) => (
            <button
              key={name}
              className="px-3 py-0.5 text-xs uppercase"
              style={{ background: tab === name ? themeTokens.colors.accent : undefined, color: tab === name ? themeTokens.colors.background : undefined }}
              onClick={() => setTab(name)}
            >
              {name === 'docs' ? 'Docs' : 'Test'}
            </button>
          ))}
        </div>
        <div className="flex-1" />
        <CloseButton onClose={onClose} />
      </div>
      <div className="flex min-h-0 flex-1 flex-col overflow-y-auto">{tab === 'docs' ? <ApiDocsView /> : <ApiTestView />}</div>
    </SidePanel>
  );
}
