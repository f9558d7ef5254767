// The right-click menu of a queued command.
import { useCommandQueueStore, type QueueItem } from '../../stores/commandQueueStore';
import { NO_TERMINAL_TIP, type Menu } from './useCommandQueuePanel';

export default function QueueContextMenu({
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
      className="absolute z-10 min-w-[160px] rounded-md border border-zeph-border bg-zeph-background-top py-1 text-xs shadow-lg"
      style={{ left: menu.x, top: menu.y }}
    >
      {entries.map((entry, i) =>
        entry ? (
          <button
            key={entry.label}
            role="menuitem"
            disabled={entry.off}
            title={entry.off ? NO_TERMINAL_TIP : undefined}
            className={`flex w-full items-center justify-between px-3 py-1.5 text-left hover:bg-[var(--zeph-surface)] disabled:opacity-40${
              entry.danger ? ' text-zeph-danger' : ''
            }`}
            onClick={(e) => {
              e.stopPropagation();
              entry.run();
              onPick();
            }}
          >
            {entry.label}
            {entry.hint && <span className="text-zeph-text-secondary">{entry.hint}</span>}
          </button>
        ) : (
          <div key={`sep-${i}`} className="my-1 h-px bg-zeph-border" />
        ),
      )}
    </div>
  );
}
