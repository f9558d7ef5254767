// The API panel's "Docs": the routes by category, each with its description, body and example.
import { useState } from 'react';
import { routeKey } from '../../lib/apiRoutes';
import { byCategory, MethodBadge } from './ApiParts';
import { pretty } from './useApiTest';

export default function ApiDocsView() {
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
            <span className="text-zeph-text-secondary">({routes.length})</span>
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
                      {route.notes && <p className="text-zeph-warning">Note: {route.notes}</p>}
                      {route.requestBody && (
                        <div>
                          <p className="font-semibold">Request Body</p>
                          {route.requestBody.fields.map((field) => (
                            <p key={field.name} className="font-mono">
                              {field.name} : {field.type}
                              {field.required && <span className="text-zeph-danger"> *</span>}{' '}
                              <span className="text-zeph-text-secondary">{field.description}</span>
                            </p>
                          ))}
                        </div>
                      )}
                      <p className="font-semibold">Response Example</p>
                      <pre className="whitespace-pre-wrap rounded bg-zeph-surface p-2 font-mono">{pretty(route.responseExample)}</pre>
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
