// One queued command: its number, the drag handle, the command or its editor, and the buttons
// shown on hover. The row marks where a dragged command would land, and fades once sent.
import type { QueueItem } from '../../stores/commandQueueStore';
import { fieldStyle, themeTokens } from '../../lib/theme';
import { commandKey, NO_TERMINAL_TIP, type CommandQueuePanelState } from './useCommandQueuePanel';

export const footerButton = 'rounded px-3 py-1 text-xs hover:bg-[var(--zeph-surface)]';

export default function QueueRow({ state, item, index }: { state: CommandQueuePanelState; item: QueueItem; index: number }) {
  const { drag, setDrag, editing, setEditing, sent, canSend, store } = state;
  const target = drag.target === index && drag.from !== null && drag.from !== index;
  const line = `2px solid ${themeTokens.colors.accent}`;
  return (
    <div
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
        state.onDrop(index);
      }}
      onContextMenu={(e) => {
        e.preventDefault();
        state.openMenuAt(item.id, e.clientX, e.clientY);
      }}
    >
      <span className="w-6 shrink-0 text-right text-xs text-zeph-text-secondary">{index + 1}.</span>
      <span
        draggable
        title="Drag to reorder"
        className="shrink-0 cursor-grab select-none text-zeph-text-secondary"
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
                state.saveEdit();
              }
            }}
          />
          <div className="flex justify-end gap-1">
            <button className={footerButton} onClick={() => setEditing(null)}>
              Cancel
            </button>
            <button className={`${footerButton} text-zeph-accent`} onClick={state.saveEdit}>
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
            <button
              title={canSend ? 'Send now' : NO_TERMINAL_TIP}
              disabled={!canSend}
              className="disabled:opacity-40"
              onClick={() => state.sendNow(item)}
            >
              ▶
            </button>
            <button title="Edit" onClick={() => setEditing({ id: item.id, text: item.command })}>
              ✎
            </button>
            <button title="Remove" onClick={() => store.removeFromQueue(item.id)}>
              ×
            </button>
          </span>
        </>
      )}
    </div>
  );
}
