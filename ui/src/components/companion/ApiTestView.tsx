// The API panel's "Test": pick a route, edit its body, send it and read the reply.
import { isStreamingRoute, isUploadRoute, routeKey, UPLOAD_CURL } from '../../lib/apiRoutes';
import { fieldStyle, themeTokens } from '../../lib/theme';
import { byCategory, MethodBadge } from './ApiParts';
import { useApiTest } from './useApiTest';

function statusColor(status: number) {
  if (status >= 200 && status <= 299) return themeTokens.colors.accent;
  return status === 0 ? themeTokens.colors.warning : themeTokens.colors.danger;
}

export default function ApiTestView() {
  const { selected, bodyText, setBodyText, result, sending, headersOpen, setHeadersOpen, select, send } = useApiTest();

  return (
    <div className="flex min-h-0 flex-1" data-api-test>
      <div className="w-[220px] shrink-0 overflow-y-auto border-r border-r-zeph-border p-2">
        {byCategory.map(({ category, routes }) => (
          <div key={category} className="mb-2">
            <p className="px-1 text-[10px] uppercase tracking-wider text-zeph-text-secondary">{category}</p>
            {routes.map((route) => {
              const key = routeKey(route);
              const chosen = selected !== null && routeKey(selected) === key;
              return (
                <button
                  key={key}
                  data-route={key}
                  data-selected={chosen ? '' : undefined}
                  className={`flex w-full items-center gap-1.5 rounded px-1 py-1 text-left font-mono text-[11px] ${chosen ? 'bg-zeph-border' : ''}`}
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
          <p className="text-zeph-text-secondary">Select an endpoint to test</p>
        ) : (
          <div className="flex flex-col gap-2">
            <div className="flex items-center gap-2 font-mono">
              <MethodBadge method={selected.method} />
              <span>{selected.path}</span>
              {selected.auth && <span>🔒 Auth</span>}
            </div>
            <p>{selected.description}</p>
            {isStreamingRoute(selected) && (
              <p className="text-zeph-warning">Streaming endpoint: test will auto-disconnect after ~3 seconds.</p>
            )}
            {isUploadRoute(selected) && (
              <p className="text-zeph-warning">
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
                className="self-start rounded bg-zeph-accent px-3 py-1 font-semibold text-zeph-background disabled:opacity-50"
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
                  <span className="text-zeph-text-secondary">{result.timeMs}ms</span>
                </p>
                {Object.keys(result.headers).length > 0 && (
                  <>
                    <button className="self-start" onClick={() => setHeadersOpen((open) => !open)}>
                      {headersOpen ? '▼' : '▶'} Headers ({Object.keys(result.headers).length})
                    </button>
                    {headersOpen &&
                      Object.entries(result.headers).map(([name, value]) => (
                        <p key={name} className="font-mono">
                          <span className="text-zeph-accent">{name}</span>: {value}
                        </p>
                      ))}
                  </>
                )}
                <p className="font-semibold">Body</p>
                <pre data-api-body className="max-h-[300px] overflow-auto whitespace-pre-wrap rounded bg-zeph-surface p-2 font-mono">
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
