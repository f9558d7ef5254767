// The active project's .env.local behind the vault password: unlock once per page, then list,
// reveal, copy, add, edit, switch off and on and delete its entries. Values show only when the
// user reveals them.
import { Shield } from 'lucide-react';
import { fieldStyle } from '../../lib/theme';
import { CloseButton } from '../common/PanelParts';
import SidePanel from '../common/SidePanel';
import { EnvEntryRow, PanelButton } from './EnvEntryRow';
import { folderName, keyFieldText, useEnvVault, varCount } from './useEnvVault';
import VaultLock from './VaultLock';

export { EnvEntryRow, type EnvEntryRowProps } from './EnvEntryRow';
export { folderName, keyFieldText, varCount } from './useEnvVault';

export interface EnvVaultPanelProps {
  projectDir: string;
  onClose: () => void;
}

export default function EnvVaultPanel({ projectDir, onClose }: EnvVaultPanelProps) {
  const vault = useEnvVault(projectDir, onClose);
  const { authenticated, hasPassword, keys, revealedValues, filter, setFilter, editing, setEditing, confirmDelete, setConfirmDelete } =
    vault;
  const { adding, setAdding, newKey, setNewKey, newValue, setNewValue, error, close, toggle, startEdit, saveEdit } = vault;
  const { reveal, copy, remove, add } = vault;

  const errorLine = error && (
    <p className="text-sm text-zeph-danger" data-error>
      {error}
    </p>
  );

  const head = (
    <div className={`flex shrink-0 items-center gap-2 px-4 py-3 ${authenticated ? '' : 'border-b border-b-zeph-border'}`}>
      <Shield size={16} className="text-zeph-accent" />
      <h2 className="text-sm font-semibold">Env Vault</h2>
      {authenticated && <span className="min-w-0 truncate font-mono text-xs text-zeph-text-secondary">{folderName(projectDir)}</span>}
      <div className="flex-1" />
      <CloseButton onClose={close} />
    </div>
  );

  if (!authenticated) {
    return (
      <SidePanel onClose={close}>
        <div className="flex h-full flex-col" data-testid="env-vault-panel">
          {head}
          <VaultLock
            setting={!hasPassword}
            password={vault.password}
            confirm={vault.confirm}
            errorLine={errorLine}
            setPassword={vault.setPassword}
            setConfirm={vault.setConfirm}
            unlock={vault.unlock}
            createPassword={vault.createPassword}
          />
        </div>
      </SidePanel>
    );
  }

  const needle = filter.toLowerCase();
  const shown = keys.filter((k) => k.key.toLowerCase().includes(needle));

  return (
    <SidePanel onClose={close}>
      <div className="flex h-full flex-col" data-testid="env-vault-panel">
        {head}
        <div className="shrink-0 border-b border-b-zeph-border px-4 pb-3">
          <input
            className="w-full rounded px-3 py-1.5 text-sm outline-none"
            style={fieldStyle}
            placeholder="Filter keys..."
            value={filter}
            onChange={(e) => setFilter(e.target.value)}
          />
        </div>
        <div className="flex shrink-0 items-center gap-2 px-4 py-2 text-xs text-zeph-text-secondary">
          <Shield size={12} />
          The password guards this panel only: .env.local stays plain text that anything running in the project, AI assistants included, can
          read.
        </div>
        {error && <div className="px-4">{errorLine}</div>}
        <div className="min-h-0 flex-1 overflow-y-auto px-2 py-2">
          {shown.map((entry, index) => (
            <EnvEntryRow
              key={`${index}:${entry.key}`}
              entry={entry}
              revealed={revealedValues[entry.key]}
              editValue={editing?.key === entry.key ? editing.value : undefined}
              confirmingDelete={confirmDelete === entry.key}
              onToggle={() => void toggle(entry)}
              onStartEdit={() => void startEdit(entry.key)}
              onEditChange={(value) => setEditing({ key: entry.key, value })}
              onSaveEdit={() => void saveEdit()}
              onCancelEdit={() => setEditing(null)}
              onReveal={() => void reveal(entry.key)}
              onCopy={() => void copy(entry.key)}
              onDelete={() => (confirmDelete === entry.key ? void remove(entry.key) : setConfirmDelete(entry.key))}
              onCancelDelete={() => setConfirmDelete(null)}
            />
          ))}
          {shown.length === 0 && !adding && (
            <p className="px-2 py-4 text-sm text-zeph-text-secondary">
              {keys.length === 0 ? 'No environment variables yet' : 'No matching keys'}
            </p>
          )}
          {adding && (
            <div className="flex flex-col gap-2 px-2 py-2">
              <input
                autoFocus
                className="rounded px-3 py-1.5 font-mono text-sm outline-none"
                style={fieldStyle}
                placeholder="KEY_NAME"
                value={newKey}
                onChange={(e) => setNewKey(keyFieldText(e.target.value))}
              />
              <input
                className="rounded px-3 py-1.5 font-mono text-sm outline-none"
                style={fieldStyle}
                placeholder="value"
                value={newValue}
                onChange={(e) => setNewValue(e.target.value)}
                onKeyDown={(e) => {
                  if (e.key === 'Enter') void add();
                }}
              />
              <div className="flex gap-2">
                <PanelButton primary onClick={() => void add()}>
                  Save
                </PanelButton>
                <PanelButton onClick={() => setAdding(false)}>Cancel</PanelButton>
              </div>
            </div>
          )}
        </div>
        <div className="flex shrink-0 items-center justify-between border-t border-t-zeph-border px-4 py-3">
          <button className="text-sm font-semibold disabled:opacity-50 text-zeph-accent" disabled={adding} onClick={() => setAdding(true)}>
            + Add Variable
          </button>
          <span className="text-xs text-zeph-text-secondary" data-count>
            {varCount(keys.length)}
          </span>
        </div>
      </div>
    </SidePanel>
  );
}
