// The companion server's API for the user: "Docs", the routes by category, and "Test", which
// sends a real request to the running server with its token and shows the reply.
import { useState } from 'react';
import { CloseButton } from '../common/PanelParts';
import SidePanel from '../common/SidePanel';
import ApiDocsView from './ApiDocsView';
import ApiTestView from './ApiTestView';

export { MethodBadge } from './ApiParts';
export { sendApiRequest, STREAM_TEST_MS, type ApiTestResult } from './useApiTest';

export type ApiTab = 'docs' | 'test';

export default function ApiPanel({ onClose, initialTab = 'docs' }: { onClose: () => void; initialTab?: ApiTab }) {
  const [tab, setTab] = useState<ApiTab>(initialTab);
  return (
    <SidePanel onClose={onClose} width={600}>
      <div className="flex shrink-0 items-center gap-3 px-4 py-3 border-b border-b-zeph-border">
        <h2 className="text-sm font-semibold">API</h2>
        <div className="flex overflow-hidden rounded border border-zeph-border">
          {(['docs', 'test'] as const).map((name) => (
            <button
              key={name}
              className={`px-3 py-0.5 text-xs uppercase ${tab === name ? 'bg-zeph-accent text-zeph-background' : ''}`}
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
