// The command queue and its history: line commands up, reorder and edit them, send one or all
// into the active terminal, run earlier ones again.
import { useEffect, useRef, useState, type KeyboardEvent } from 'react';
import { fieldStyle, themeTokens } from '../../lib/theme';
import { sendAll, useCommandQueueStore, type QueueItem } from '../../stores/commandQueueStore';
import { useSessionStore } from '../../stores/sessionStore';
import SidePanel from '../common/SidePanel';

export interface CommandQueuePanelProps {
  onSend: (command: string) => void;
  onClose: () => void;
}

const isMac = () => /Mac/.test(navigator.userAgent);

// Sending needs a terminal to type into; without one nothing leaves the queue.
export const NO_TERMINAL_TIP = 'Open a terminal first: commands are sent to the active terminal';
// Ctrl, or Cmd on a Mac.
const commandKey = (e: KeyboardEvent) => (isMac() ? e.metaKey : e.ctrlKey);

interface Menu {
  id: string;
  x: number;
  y: number;
}

export default function CommandQueuePanel({ onSend, onClose }: CommandQueuePanelProps) {
  const queue = useCommandQueueStore((s) => s.queue);
  const history = useCommandQueueStore((s) => s.history);
  const store = useCommandQueueStore.getState();
  const canSend = useSessionStore((s) => s.sessions.some((session) => session.id === s.activeId));
  const [tab, setTab] = useState<'queue' | 'history'>('queue');
  const [draft, setDraft] = useState('');
  const [editing, setEditing] = useState<{ id: string; text: string } | null>(null);
  const [search, setSearch] = useState('');
  const [sent, setSent] = useState<Set<string>>(new Set());
  const [drag, setDrag] = useState<{ from: number | null; target: number | null }>({ from: null, target: null });
  const [menu, setMenu] = useState<Menu | null>(null);
  const field = useRef<HTMLTextAreaElement>(null);
  const frame = useRef<HTMLDivElement>(null);

  useEffect(() => field.current?.focus(), [tab]);
  useEffect(() => {
    if (!menu) return;
    const close = () => setMenu(null);
    window.addEventListener('click', close);
    return () => window.removeEventListener('click', close);
  }, [menu]);

  const close = () => {
    if (menu) setMenu(null);
    else if (editing) setEditing(null);
    else onClose();
  };
  const add = () => {
    const command = draft.trim();
    if (!command) return;
    store.addToQueue(command);
    setDraft('');
    field.current?.focus();
  };
  const sendNow = (item: QueueItem) => {
    if (!canSend) return;
    onSend(item.command);
    store.removeFromQueue(item.id);
  };
  const saveEdit = () => {
    if (editing && editing.text.trim()) store.editInQueue(editing.id, editing.text.trim());
    setEditing(null);
  };
  const startSendAll = () =>
    canSend &&
    sendAll(onSend, (id) => setSent((s) => (id === null ? new Set() : new Set(s).add(id))));
  const onDrop = (to: number) => {
    if (drag.from !== null && drag.from !== to) store.reorder(drag.from, to);
    setDrag({ from: null, target: null });
  };

  const tabButton = (id: 'queue' | 'history', label: string) => (
    <button
      className="rounded px-2 py-0.5 text-xs"
      style={tab === id ? { color: themeTokens.colors.accent, background: themeTokens.colors.border } : { color: themeTokens.colors.textSecondary }}
      onClick={() => setTab(id)}
    >
      {label}
    </button>
  );
  const footerButton = 'rounded px-3 py-1 text-xs hover:bg-[var(--zeph-surface)]';
  const term = search.toLowerCase();
  const matches = history.filter((c) => c.toLowerCase().includes(term));

  return (
    <SidePanel onClose={close}>
      <div
        ref={frame}
        data-testid="command-queue-panel"
        className="relative flex min-h-0 flex-1 flex-col"
        onKeyDownCapture={(e) => {
          if (e.key === 'Enter' && e.shiftKey && commandKey(e)) {
            e.preventDefault();
            startSendAll();
          }
        }}
        onClick={() => setMenu(null)}
      >
        <div className="flex items-center gap-2 px-4 py-3" style={{ borderBottom: `1px solid ${themeTokens.colors.border}` }}>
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
                    add();
                  }
                }}
              />
              <button
                className="rounded px-3 py-1 text-xs font-semibold"
                style={{ background: themeTokens.colors.accent, color: themeTokens.colors.background }}
                onClick={add}
              >
                Add
              </button>
            </div>
            <div className="min-h-0 flex-1 overflow-y-auto px-2">
              {queue.length === 0 ? (
                <p className="px-2 py-6 text-center text-sm" style={{ color: themeTokens.colors.textSecondary }}>
                  Queue is empty. Add commands above.
                </p>
              ) : (
                queue.map((item, index) => {
                  const target = drag.target === index && drag.from !== null && drag.from !== index;
                  const line = `2px solid ${themeTokens.colors.accent}`;
                  return (
                    <div
                      key={item.id}
                      data-queue-item={item.id}
                      className="group flex items-start gap-2 rounded px-2 py-1.5 hover:bg-[var(--zeph-surface)]"
                      style={{
                        opacity: drag.from === index ? 0.3 : undefined,
                        borderTop: target && drag.from! > index ? line : '2px solid transparent',
                        borderBottom: target && drag.from! < index ? line : '2px solid transparent',
                        ...(sent.has(item.id) && { animation: 'queue-item-sent 0.4s forwards', background: 'rgba(38, 254, 20, 0.12)' }),
                      }}
                      onDragOver={(e) => {
                        e.preventDefault();
                        if (drag.target !== index) setDrag((d) => ({ ...d, target: index }));
                      }}
                      onDragLeave={() => setDrag((d) => ({ ...d, target: null }))}
                      onDrop={(e) => {
                        e.preventDefault();
                        onDrop(index);
                      }}
                      onContextMenu={(e) => {
                        e.preventDefault();
                        const box = frame.current!.getBoundingClientRect();
                        setMenu({ id: item.id, x: e.clientX - box.left, y: e.clientY - box.top });
                      }}
                    >
                      <span className="w-6 shrink-0 text-right text-xs" style={{ color: themeTokens.colors.textSecondary }}>
                        {index + 1}.
                      </span>
                      <span
                        draggable
                        title="Drag to reorder"
                        className="shrink-0 cursor-grab select-none"
                        style={{ color: themeTokens.colors.textSecondary }}
                        onDragStart={(e) => {
                          const row = e.currentTarget.parentElement!;
                          e.dataTransfer.effectAllowed = 'move';
                          e.dataTransfer.setData('text/plain', item.id);
                          e.dataTransfer.setDragImage(row, 0, 0);
                          setDrag({ from: index, target: null });
                        }}
                        onDragEnd={() => setDrag({ from: null, target: null })}
                      >
                        ≡
                      </span>
                      {editing?.id === item.id ? (
                        <div className="flex flex-1 flex-col gap-1">
                          <textarea
                            autoFocus
                            rows={3}
                            value={editing.text}
                            spellCheck={false}
                            className="w-full rounded px-2 py-1 font-mono text-[13px] outline-none"
                            style={fieldStyle}
                            onChange={(e) => setEditing({ id: item.id, text: e.target.value })}
                            onKeyDown={(e) => {
                              if (e.key === 'Enter' && commandKey(e) && !e.shiftKey) {
                                e.preventDefault();
                                saveEdit();
                              }
                            }}
                          />
                          <div className="flex justify-end gap-1">
                            <button className={footerButton} onClick={() => setEditing(null)}>
                              Cancel
                            </button>
                            <button className={footerButton} style={{ color: themeTokens.colors.accent }} onClick={saveEdit}>
                              Save
                            </button>
                          </div>
                        </div>
                      ) : (
                        <>
                          <span data-command className="min-w-0 flex-1 whitespace-pre-wrap break-all font-mono text-[13px]">
                            {item.command}
                          </span>
                          <span className="flex shrink-0 gap-1 opacity-0 transition-opacity duration-150 group-hover:opacity-100">
                            <button title={canSend ? 'Send now' : NO_TERMINAL_TIP} disabled={!canSend} className="disabled:opacity-40" onClick={() => sendNow(item)}>
                              ▶
                            </button>
                            <button title="Edit" onClick={() => setEditing({ id: item.id, text: item.command })}>✎</button>
                            <button title="Remove" onClick={() => store.removeFromQueue(item.id)}>×</button>
                          </span>
                        </>
                      )}
                    </div>
                  );
                })
              )}
            </div>
            {queue.length > 0 && (
              <div className="flex gap-2 px-4 py-3" style={{ borderTop: `1px solid ${themeTokens.colors.border}` }}>
                <button
                  className={`${footerButton} disabled:opacity-40`}
                  disabled={!canSend}
                  title={canSend ? undefined : NO_TERMINAL_TIP}
                  onClick={() => {
                    const command = store.dequeueFirst();
                    if (command !== undefined) onSend(command);
                  }}
                >
                  Send Next
                </button>
                <button
                  className={`${footerButton} disabled:opacity-40`}
                  style={{ color: themeTokens.colors.accent }}
                  disabled={!canSend}
                  title={canSend ? (isMac() ? '⌘⇧Enter' : 'Ctrl+Shift+Enter') : NO_TERMINAL_TIP}
                  onClick={startSendAll}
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
                <p className="px-2 py-6 text-center text-sm" style={{ color: themeTokens.colors.textSecondary }}>
                  {history.length === 0 ? 'No command history yet.' : 'No matching commands.'}
                </p>
              ) : (
                matches.map((command) => (
                  <div key={command} data-history-item className="group flex items-start gap-2 rounded px-2 py-1.5 hover:bg-[var(--zeph-surface)]">
                    <span data-command className="min-w-0 flex-1 whitespace-pre-wrap break-all font-mono text-[13px]">
                      {command}
                    </span>
                    <span className="flex shrink-0 gap-1 opacity-0 transition-opacity duration-150 group-hover:opacity-100">
                      <button title="Add to queue" className="text-xs" onClick={() => store.addToQueue(command)}>+Q</button>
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
                <button className="m-2 text-xs" style={{ color: themeTokens.colors.danger }} onClick={() => store.clearHistory()}>
                  Clear History
                </button>
              )}
            </div>
          </>
        )}

        {menu && (
          <ContextMenu
            menu={menu}
            item={queue.find((q) => q.id === menu.id)}
            onPick={() => setMenu(null)}
            canSend={canSend}
            actions={{
              send: sendNow,
              edit: (item) => setEditing({ id: item.id, text: item.command }),
            }}
          />
        )}
      </div>
    </SidePanel>
  );
}

function ContextMenu({
  menu,
  item,
  onPick,
  actions,
  canSend,
}: {
  menu: Menu;
  item: QueueItem | undefined;
  onPick: () => void;
  canSend: boolean;
  actions: { send: (item: QueueItem) => void; edit: (item: QueueItem) => void };
}) {
  if (!item) return null;
  const store = useCommandQueueStore.getState();
  const entries: ({ label: string; hint?: string; danger?: boolean; off?: boolean; run: () => void } | null)[] = [
    { label: 'Send Now', hint: '▶', off: !canSend, run: () => actions.send(item) },
    { label: 'Edit', run: () => actions.edit(item) },
    { label: 'Duplicate', run: () => store.duplicateInQueue(item.id) },
    null,
    { label: 'Move to Top', run: () => store.moveToTop(item.id) },
    { label: 'Move to Bottom', run: () => store.moveToBottom(item.id) },
    null,
    { label: 'Remove', danger: true, run: () => store.removeFromQueue(item.id) },
  ];
  return (
    <div
      role="menu"
      className="absolute z-10 min-w-[160px] rounded-md py-1 text-xs shadow-lg"
      style={{ left: menu.x, top: menu.y, background: themeTokens.colors.backgroundTop, border: `1px solid ${themeTokens.colors.border}` }}
    >
      {entries.map((entry, i) =>
        entry ? (
          <button
            key={entry.label}
            role="menuitem"
            disabled={entry.off}
            title={entry.off ? NO_TERMINAL_TIP : undefined}
            className="flex w-full items-center justify-between px-3 py-1.5 text-left hover:bg-[var(--zeph-surface)] disabled:opacity-40"
            style={{ color: entry.danger ? themeTokens.colors.danger : undefined }}
            onClick={(e) => {
              e.stopPropagation();
              entry.run();
              onPick();
            }}
          >
            {entry.label}
            {entry.hint && <span style={{ color: themeTokens.colors.textSecondary }}>{entry.hint}</span>}
          </button>
        ) : (
          <div key={`sep-${i}`} className="my-1 h-px" style={{ background: themeTokens.colors.border }} />
        ),
      )}
    </div>
  );
}
