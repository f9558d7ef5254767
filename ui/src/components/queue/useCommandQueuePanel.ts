// The command queue panel's state: the tab, the draft, the row being edited, the history
// search, the rows Send All has sent, the drag and the context menu.
import { useEffect, useRef, useState, type KeyboardEvent } from 'react';
import { sendAll, useCommandQueueStore, type QueueItem } from '../../stores/commandQueueStore';
import { useSessionStore } from '../../stores/sessionStore';

export const isMac = () => /Mac/.test(navigator.userAgent);

// Sending needs a terminal to type into; without one nothing leaves the queue.
export const NO_TERMINAL_TIP = 'Open a terminal first: commands are sent to the active terminal';
// Ctrl, or Cmd on a Mac.
export const commandKey = (e: KeyboardEvent) => (isMac() ? e.metaKey : e.ctrlKey);

export interface Menu {
  id: string;
  x: number;
  y: number;
}

export interface Drag {
  from: number | null;
  target: number | null;
}

export function useCommandQueuePanel(onSend: (command: string) => void, onClose: () => void) {
  const queue = useCommandQueueStore((s) => s.queue);
  const history = useCommandQueueStore((s) => s.history);
  const store = useCommandQueueStore.getState();
  const canSend = useSessionStore((s) => s.sessions.some((session) => session.id === s.activeId));
  const [tab, setTab] = useState<'queue' | 'history'>('queue');
  const [draft, setDraft] = useState('');
  const [editing, setEditing] = useState<{ id: string; text: string } | null>(null);
  const [search, setSearch] = useState('');
  const [sent, setSent] = useState<Set<string>>(new Set());
  const [drag, setDrag] = useState<Drag>({ from: null, target: null });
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
  const startSendAll = () => canSend && sendAll(onSend, (id) => setSent((s) => (id === null ? new Set() : new Set(s).add(id))));
  // The context menu opens where the pointer is, in the panel's own coordinates.
  const openMenuAt = (id: string, clientX: number, clientY: number) => {
    const box = frame.current!.getBoundingClientRect();
    setMenu({ id, x: clientX - box.left, y: clientY - box.top });
  };
  const onDrop = (to: number) => {
    if (drag.from !== null && drag.from !== to) store.reorder(drag.from, to);
    setDrag({ from: null, target: null });
  };
  const sendNext = () => {
    const command = store.dequeueFirst();
    if (command !== undefined) onSend(command);
  };

  return {
    queue,
    history,
    store,
    canSend,
    tab,
    setTab,
    draft,
    setDraft,
    editing,
    setEditing,
    search,
    setSearch,
    sent,
    drag,
    setDrag,
    menu,
    setMenu,
    field,
    frame,
    close,
    add,
    sendNow,
    saveEdit,
    startSendAll,
    onDrop,
    sendNext,
    openMenuAt,
  };
}

export type CommandQueuePanelState = Omit<ReturnType<typeof useCommandQueuePanel>, 'field' | 'frame'>;
