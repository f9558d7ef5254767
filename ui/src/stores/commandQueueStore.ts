// Commands lined up for the active terminal, and the ones sent before; both lists live in
// local storage so they survive a restart.
import { loadList, noteDropped } from './storage';
import { createStore } from '../lib/store';

export interface QueueItem {
  id: string;
  command: string;
}

export const QUEUE_KEY = 'zeph-cmd-queue';
export const HISTORY_KEY = 'zeph-cmd-history';
export const MAX_HISTORY = 50;

function writeList(key: string, list: unknown[]): void {
  try {
    localStorage.setItem(key, JSON.stringify(list));
  } catch (err) {
    console.error(`[commandQueueStore] saving ${key} failed:`, err);
  }
}

const isItem = (v: unknown): v is QueueItem =>
  typeof v === 'object' && v !== null && typeof (v as QueueItem).id === 'string' && typeof (v as QueueItem).command === 'string';
const isText = (v: unknown): v is string => typeof v === 'string';

// Ids tell the items apart: a second item under an id already seen is dropped.
function uniqueIds(queue: QueueItem[]): QueueItem[] {
  const seen = new Set<string>();
  return queue.filter((item) => {
    if (!seen.has(item.id)) return seen.add(item.id);
    noteDropped(QUEUE_KEY, `a second item with the id ${item.id}`);
    return false;
  });
}

export interface CommandQueueState {
  queue: QueueItem[];
  history: string[];
  addToQueue: (command: string) => void;
  removeFromQueue: (id: string) => void;
  editInQueue: (id: string, command: string) => void;
  reorder: (from: number, to: number) => void;
  duplicateInQueue: (id: string) => void;
  moveToTop: (id: string) => void;
  moveToBottom: (id: string) => void;
  dequeueFirst: () => string | undefined;
  dequeueAll: () => string[];
  clearQueue: () => void;
  addToHistory: (command: string) => void;
  clearHistory: () => void;
}

// Counts from 1 at every load, stepping over the ids the stored queue already has.
let idCounter = 0;
function freshId(queue: QueueItem[]): string {
  let id: string;
  do {
    idCounter += 1;
    id = `q-${idCounter}`;
  } while (queue.some((item) => item.id === id));
  return id;
}

export const useCommandQueueStore = createStore<CommandQueueState>((set, get) => {
  const setQueue = (queue: QueueItem[]) => {
    set({ queue });
    writeList(QUEUE_KEY, queue);
  };
  const setHistory = (history: string[]) => {
    set({ history });
    writeList(HISTORY_KEY, history);
  };
  return {
    queue: uniqueIds(loadList(QUEUE_KEY, isItem)),
    history: loadList(HISTORY_KEY, isText),
    addToQueue: (command) => setQueue([...get().queue, { id: freshId(get().queue), command }]),
    removeFromQueue: (id) => setQueue(get().queue.filter((item) => item.id !== id)),
    editInQueue: (id, command) => setQueue(get().queue.map((item) => (item.id === id ? { ...item, command } : item))),
    reorder: (from, to) => {
      const queue = [...get().queue];
      const [moved] = queue.splice(from, 1);
      if (moved === undefined) return;
      queue.splice(to, 0, moved);
      setQueue(queue);
    },
    duplicateInQueue: (id) => {
      const queue = get().queue;
      const at = queue.findIndex((item) => item.id === id);
      if (at < 0) return;
      const copy = { id: freshId(queue), command: queue[at]!.command };
      setQueue([...queue.slice(0, at + 1), copy, ...queue.slice(at + 1)]);
    },
    moveToTop: (id) => {
      const queue = get().queue;
      const at = queue.findIndex((item) => item.id === id);
      if (at <= 0) return;
      setQueue([queue[at]!, ...queue.filter((_, i) => i !== at)]);
    },
    moveToBottom: (id) => {
      const queue = get().queue;
      const at = queue.findIndex((item) => item.id === id);
      if (at < 0 || at === queue.length - 1) return;
      setQueue([...queue.filter((_, i) => i !== at), queue[at]!]);
    },
    dequeueFirst: () => {
      const [first, ...rest] = get().queue;
      if (!first) return undefined;
      setQueue(rest);
      return first.command;
    },
    dequeueAll: () => {
      const commands = get().queue.map((item) => item.command);
      setQueue([]);
      return commands;
    },
    clearQueue: () => setQueue([]),
    addToHistory: (command) => setHistory([command, ...get().history.filter((c) => c !== command)].slice(0, MAX_HISTORY)),
    clearHistory: () => setHistory([]),
  };
});

export const SEND_ALL_MARK_MS = 120;
export const SEND_ALL_SETTLE_MS = 400;
export const SEND_ALL_SPACING_MS = 500;

// Marks the queued items as sent one by one, then takes the queue as it stands by then and sends
// its commands half a second apart. Goes on when the panel that started it closes.
export function sendAll(onSend: (command: string) => void, onMark: (id: string | null) => void): void {
  const items = useCommandQueueStore.getState().queue;
  if (items.length === 0) return;
  items.forEach((item, i) => setTimeout(() => onMark(item.id), i * SEND_ALL_MARK_MS));
  setTimeout(
    () => {
      const commands = useCommandQueueStore.getState().dequeueAll();
      onMark(null);
      commands.forEach((command, j) => {
        if (j === 0) onSend(command);
        else setTimeout(() => onSend(command), j * SEND_ALL_SPACING_MS);
      });
    },
    items.length * SEND_ALL_MARK_MS + SEND_ALL_SETTLE_MS,
  );
}
