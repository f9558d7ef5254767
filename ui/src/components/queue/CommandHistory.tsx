// The history tab: earlier commands, searched, each queued again or run again.
import { fieldStyle } from '../../lib/theme';
import { NO_TERMINAL_TIP, type CommandQueuePanelState } from './useCommandQueuePanel';

export default function CommandHistory({ state, onSend }: { state: CommandQueuePanelState; onSend: (command: string) => void }) {
  const { history, search, setSearch, canSend, store } = state;
  const term = search.toLowerCase();
  const matches = history.filter((c) => c.toLowerCase().includes(term));
  return (
    <>
      <div className="px-4 py-3">
        <input
          autoFocus
          value={search}
          placeholder="Search history..."
          spellCheck={false}
          className="w-full rounded px-2 py-1 text-sm outline-none"
          style={fieldStyle}
          onChange={(e) => setSearch(e.target.value)}
        />
      </div>
      <div className="min-h-0 flex-1 overflow-y-auto px-2" data-testid="command-history">
        {history.length === 0 || matches.length === 0 ? (
          <p className="px-2 py-6 text-center text-sm text-zeph-text-secondary">
            {history.length === 0 ? 'No command history yet.' : 'No matching commands.'}
          </p>
        ) : (
          matches.map((command) => (
            <div
              key={command}
              data-history-item
              className="group flex items-start gap-2 rounded px-2 py-1.5 hover:bg-[var(--zeph-surface)]"
            >
              <span data-command className="min-w-0 flex-1 whitespace-pre-wrap break-all font-mono text-[13px]">
                {command}
              </span>
              <span className="flex shrink-0 gap-1 opacity-0 transition-opacity duration-150 group-hover:opacity-100">
                <button title="Add to queue" className="text-xs" onClick={() => store.addToQueue(command)}>
                  +Q
                </button>
                <button
                  title={canSend ? 'Run again' : NO_TERMINAL_TIP}
                  disabled={!canSend}
                  className="disabled:opacity-40"
                  onClick={() => onSend(command)}
                >
                  ▶
                </button>
              </span>
            </div>
          ))
        )}
        {history.length > 0 && (
          <button className="m-2 text-xs text-zeph-danger" onClick={() => store.clearHistory()}>
            Clear History
          </button>
        )}
      </div>
    </>
  );
}
