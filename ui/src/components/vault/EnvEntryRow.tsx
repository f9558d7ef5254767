// One entry of the vault's list: its switch, key, hidden or revealed value, and the buttons
// that edit, reveal, copy and delete it.
import type { ReactNode } from 'react';
import { Check, Copy, Eye, EyeOff, Trash2, X } from 'lucide-react';
import { fieldStyle, themeTokens } from '../../lib/theme';
import type { EnvKeyInfo } from '../../stores/envVaultStore';

export function PanelButton({ primary, onClick, children }: { primary?: boolean; onClick: () => void; children: string }) {
  return (
    <button
      className={`px-3 py-1 text-sm font-semibold ${
        primary ? 'bg-zeph-accent text-zeph-background' : 'border border-zeph-border bg-transparent text-zeph-text-primary'
      }`}
      style={{ borderRadius: themeTokens.radius.button }}
      onClick={onClick}
    >
      {children}
    </button>
  );
}

export interface EnvEntryRowProps {
  entry: EnvKeyInfo;
  revealed?: string;
  editValue?: string;
  confirmingDelete: boolean;
  onToggle: () => void;
  onStartEdit: () => void;
  onEditChange: (value: string) => void;
  onSaveEdit: () => void;
  onCancelEdit: () => void;
  onReveal: () => void;
  onCopy: () => void;
  onDelete: () => void;
  onCancelDelete: () => void;
}

function IconButton({ tip, onClick, children }: { tip: string; onClick: () => void; children: ReactNode }) {
  return (
    <button className="rounded p-1 text-zeph-text-secondary hover:bg-white/10" title={tip} aria-label={tip} onClick={onClick}>
      {children}
    </button>
  );
}

export function EnvEntryRow(props: EnvEntryRowProps) {
  const { entry, revealed, editValue } = props;
  const editing = editValue !== undefined;
  return (
    <div className="flex items-center gap-2 rounded px-2 py-1.5" style={{ opacity: entry.active ? 1 : 0.5 }} data-env-key={entry.key}>
      <button
        role="switch"
        aria-checked={entry.active}
        aria-label={entry.active ? 'Switch off' : 'Switch on'}
        className={`relative h-4 w-7 shrink-0 rounded-full ${entry.active ? 'bg-zeph-accent' : 'bg-zeph-border'}`}
        onClick={props.onToggle}
      >
        <span className="absolute top-0.5 h-3 w-3 rounded-full bg-white transition-all" style={{ left: entry.active ? 14 : 2 }} />
      </button>
      <button className="shrink-0 font-mono text-sm font-bold" onClick={props.onStartEdit} data-key>
        {entry.key}
      </button>
      {editing ? (
        <>
          <input
            autoFocus
            className="min-w-0 flex-1 rounded px-2 py-1 font-mono text-sm outline-none"
            style={fieldStyle}
            value={editValue}
            onChange={(e) => props.onEditChange(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === 'Enter') props.onSaveEdit();
              if (e.key === 'Escape') {
                // Escape leaves the edit, not the panel.
                e.stopPropagation();
                props.onCancelEdit();
              }
            }}
          />
          <PanelButton primary onClick={props.onSaveEdit}>
            Save
          </PanelButton>
          <PanelButton onClick={props.onCancelEdit}>Cancel</PanelButton>
        </>
      ) : (
        <>
          <span className="min-w-0 flex-1 truncate font-mono text-sm text-zeph-text-secondary" data-value>
            {revealed !== undefined ? revealed : entry.has_value ? '••••••••' : '(empty)'}
          </span>
          <IconButton tip={revealed !== undefined ? 'Hide' : 'Reveal'} onClick={props.onReveal}>
            {revealed !== undefined ? <EyeOff size={14} /> : <Eye size={14} />}
          </IconButton>
          <IconButton tip="Copy" onClick={props.onCopy}>
            <Copy size={14} />
          </IconButton>
          <IconButton tip={props.confirmingDelete ? 'Confirm?' : 'Delete'} onClick={props.onDelete}>
            {props.confirmingDelete ? <Check size={14} className="text-zeph-danger" /> : <Trash2 size={14} />}
          </IconButton>
          {props.confirmingDelete && (
            <IconButton tip="Cancel" onClick={props.onCancelDelete}>
              <X size={14} />
            </IconButton>
          )}
        </>
      )}
    </div>
  );
}
