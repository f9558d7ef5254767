// The command queue and its history: line commands up, reorder and edit them, send one or all
// into the active terminal, run earlier ones again. The state is in useCommandQueuePanel.
import { fieldStyle } from '../../lib/theme';
import SidePanel from '../common/SidePanel';
import CommandHistory from './CommandHistory';
import QueueContextMenu from './QueueContextMenu';
import QueueRow, { footerButton } from './QueueRow';
import { commandKey, isMac, NO_TERMINAL_TIP, useCommandQueuePanel } from './useCommandQueuePanel';

export { NO_TERMINAL_TIP } from './useCommandQueuePanel';

export interface CommandQueuePanelProps {
  onSend: (command: string) => void;
  onClose: () => void;
}

export default function CommandQueuePanel({ onSend, onClose }: CommandQueuePanelProps) {
  const { field, frame, ...state } = useCommandQueuePanel(onSend, onClose);
  const { queue, history, store, canSend, tab, setTab, draft, setDraft, menu, setMenu } = state;

  const tabButton = (id: 'queue' | 'history', label: string) => (
    <button
      className={`rounded px-2 py-0.5 text-xs ${tab === id ? 'bg-zeph-border text-zeph-accent' : 'text-zeph-text-secondary'}`}
      onClick={() => setTab(id)}
    >
      {label}
    </button>
  );

  return (
    <SidePanel onClose={state.close}>
      <div
        ref={frame}
        data-testid="command-queue-panel"
        className="relative flex min-h-0 flex-1 flex-col"
        onKeyDownCapture={(e) => {
          if (e.key === 'Enter' && e.shiftKey && commandKey(e)) {
            e.preventDefault();
            state.startSendAll();
          }
        }}
        onClick={() => setMenu(null)}
      >
        <div className="flex items-center gap-2 border-b border-zeph-border px-4 py-3">
          <span className="font-mono text-[13px] font-bold">QUEUE</span>
          {tabButton('queue', `Queue (${queue.length})`)}
          {tabButton('history', `History (${history.length})`)}
          <button className="ml-auto rounded px-2 text-sm" aria-label="Close" onClick={onClose}>
            ×
          </button>
        </div>

        {tab === 'queue' ? (
          <>
            <div className="flex items-start gap-2 px-4 py-3">
              <textarea
                ref={field}
                rows={2}
                value={draft}
                placeholder="Type a command..."
                spellCheck={false}
                className="min-h-[40px] max-h-[120px] flex-1 resize-y rounded px-2 py-1 font-mono text-[13px] outline-none"
                style={fieldStyle}
                onChange={(e) => setDraft(e.target.value)}
                onKeyDown={(e) => {
                  if (e.key === 'Enter' && commandKey(e) && !e.shiftKey) {
                    e.preventDefault();
                    state.add();
                  }
                }}
              />
              <button className="rounded bg-zeph-accent px-3 py-1 text-xs font-semibold text-zeph-background" onClick={state.add}>
                Add
              </button>
            </div>
            <div className="min-h-0 flex-1 overflow-y-auto px-2">
              {queue.length === 0 ? (
                <p className="px-2 py-6 text-center text-sm text-zeph-text-secondary">Queue is empty. Add commands above.</p>
              ) : (
                queue.map((item, index) => <QueueRow key={item.id} state={state} item={item} index={index} />)
              )}
            </div>
            {queue.length > 0 && (
              <div className="flex gap-2 border-t border-zeph-border px-4 py-3">
                <button
                  className={`${footerButton} disabled:opacity-40`}
                  disabled={!canSend}
                  title={canSend ? undefined : NO_TERMINAL_TIP}
                  onClick={state.sendNext}
                >
                  Send Next
                </button>
                <button
                  className={`${footerButton} text-zeph-accent disabled:opacity-40`}
                  disabled={!canSend}
                  title={canSend ? (isMac() ? '⌘⇧Enter' : 'Ctrl+Shift+Enter') : NO_TERMINAL_TIP}
                  onClick={state.startSendAll}
                >
                  Send All
                </button>
                <button className={`${footerButton} ml-auto`} onClick={() => store.clearQueue()}>
                  Clear
                </button>
              </div>
            )}
          </>
        ) : (
          <CommandHistory state={state} onSend={onSend} />
        )}

        {menu && (
          <QueueContextMenu
            menu={menu}
            item={queue.find((q) => q.id === menu.id)}
            onPick={() => setMenu(null)}
            canSend={canSend}
            actions={{
              send: state.sendNow,
              edit: (item) => state.setEditing({ id: item.id, text: item.command }),
            }}
          />
        )}
      </div>
    </SidePanel>
  );
}
