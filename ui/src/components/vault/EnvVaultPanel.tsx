// The active project's .env.local behind the vault password: unlock once per page, then list,
// reveal, copy, add, edit, switch off and on and delete its entries. Values show only when the
// user reveals them.
import { useEffect, useState, type ReactNode } from 'react';
import { Check, Copy, Eye, EyeOff, Lock, Shield, Trash2, X } from 'lucide-react';
import { invoke } from '../../lib/bridge';
import { accentButtonStyle, fieldStyle, themeTokens } from '../../lib/theme';
import { failureText, useEnvVaultStore, type EnvKeyInfo } from '../../stores/envVaultStore';
import { CloseButton } from '../common/PanelParts';
import SidePanel from '../common/SidePanel';

export interface EnvVaultPanelProps {
  projectDir: string;
  onClose: () => void;
}

// What the key field keeps of what is typed: capitals, digits and "_".
export function keyFieldText(typed: string): string {
  return typed.toUpperCase().replace(/[^A-Z0-9_]/g, '');
}

export function folderName(dir: string): string {
  const parts = dir.split(/[\\/]/).filter(Boolean);
  return parts[parts.length - 1] ?? dir;
}

export function varCount(count: number): string {
  return `${count} var${count === 1 ? '' : 's'}`;
}

const MIN_PASSWORD = 4;

function logFailure(what: string) {
  return (err: unknown) => console.error(`[EnvVaultPanel] ${what} failed:`, err);
}

// The value without revealing it: for copying and for the start of an edit.
async function fetchValue(dir: string, key: string): Promise<string> {
  const { revealedValues, sessionToken } = useEnvVaultStore.getState();
  const known = revealedValues[key];
  if (known !== undefined) return known;
  if (!sessionToken) throw new Error('Not authenticated');
  return invoke<string>('env_vault_reveal_value', { token: sessionToken, dir, key });
}

export default function EnvVaultPanel({ projectDir, onClose }: EnvVaultPanelProps) {
  const hasPassword = useEnvVaultStore((s) => s.hasPassword);
  const authenticated = useEnvVaultStore((s) => s.authenticated);
  const sessionToken = useEnvVaultStore((s) => s.sessionToken);
  const keys = useEnvVaultStore((s) => s.keys);
  const revealedValues = useEnvVaultStore((s) => s.revealedValues);
  const store = useEnvVaultStore.getState();

  const [password, setPassword] = useState('');
  const [confirm, setConfirm] = useState('');
  const [error, setError] = useState('');
  const [filter, setFilter] = useState('');
  const [adding, setAdding] = useState(false);
  const [newKey, setNewKey] = useState('');
  const [newValue, setNewValue] = useState('');
  const [editing, setEditing] = useState<{ key: string; value: string } | null>(null);
  const [confirmDelete, setConfirmDelete] = useState<string | null>(null);

  useEffect(() => {
    // Another project's revealed values must not meet this one's keys; the panel's own edit and
    // delete mark go with it, as it is mounted anew for each folder.
    useEnvVaultStore.getState().clearRevealed();
    let gone = false;
    invoke('env_vault_ensure_file', { dir: projectDir })
      .then(() => {
        if (!gone) useEnvVaultStore.getState().setEnvFileDetected(true);
      }, logFailure('env_vault_ensure_file'))
      .then(() => useEnvVaultStore.getState().checkPassword())
      .catch(logFailure('env_vault_has_password'));
    return () => {
      gone = true;
    };
  }, [projectDir]);

  useEffect(() => {
    if (authenticated && sessionToken && projectDir) useEnvVaultStore.getState().loadKeys(projectDir).catch(logFailure('loadKeys'));
  }, [authenticated, sessionToken, projectDir]);

  const close = () => {
    useEnvVaultStore.getState().clearRevealed();
    onClose();
  };

  const createPassword = async () => {
    setError('');
    if ([...password].length < MIN_PASSWORD) {
      setError('Password must be at least 4 characters');
      return;
    }
    if (password !== confirm) {
      setError('Passwords do not match');
      return;
    }
    try {
      await store.setPassword(password);
      await store.verifyPassword(password);
      setPassword('');
      setConfirm('');
    } catch (err) {
      setError(failureText(err, 'Failed to set password'));
    }
  };

  const unlock = async () => {
    setError('');
    try {
      await store.verifyPassword(password);
      setPassword('');
    } catch {
      setError('Incorrect password');
    }
  };

  const add = async () => {
    const key = newKey.trim();
    if (!key) return;
    setError('');
    try {
      await store.setEntry(projectDir, key, newValue);
      await store.loadKeys(projectDir);
      setNewKey('');
      setNewValue('');
      setAdding(false);
    } catch (err) {
      setError(failureText(err, 'Failed to add entry'));
    }
  };

  const startEdit = async (key: string) => {
    try {
      setEditing({ key, value: await fetchValue(projectDir, key) });
    } catch {
      // The row stays as it was.
    }
  };

  const saveEdit = async () => {
    if (!editing) return;
    setError('');
    try {
      await store.setEntry(projectDir, editing.key, editing.value);
      await store.loadKeys(projectDir);
      if (editing.key in useEnvVaultStore.getState().revealedValues)
        useEnvVaultStore.setState((s) => ({ revealedValues: { ...s.revealedValues, [editing.key]: editing.value } }));
      setEditing(null);
    } catch (err) {
      setError(failureText(err, 'Failed to save'));
    }
  };

  const remove = async (key: string) => {
    setError('');
    try {
      await store.deleteEntry(projectDir, key);
      await store.loadKeys(projectDir);
      setConfirmDelete(null);
    } catch (err) {
      setError(failureText(err, 'Failed to delete'));
    }
  };

  const toggle = async (entry: EnvKeyInfo) => {
    try {
      await store.toggleEntry(projectDir, entry.key, !entry.active);
      await store.loadKeys(projectDir);
    } catch (err) {
      setError(failureText(err, 'Failed to toggle'));
    }
  };

  const reveal = async (key: string) => {
    if (key in useEnvVaultStore.getState().revealedValues) {
      store.hideValue(key);
      return;
    }
    setError('');
    try {
      await store.revealValue(projectDir, key);
    } catch (err) {
      setError(failureText(err, 'Failed to reveal value'));
    }
  };

  const copy = async (key: string) => {
    try {
      await invoke('write_clipboard', { text: await fetchValue(projectDir, key) });
    } catch {
      // Nothing on the screen changes.
    }
  };

  const errorLine = error && (
    <p className="text-sm" style={{ color: themeTokens.colors.danger }} data-error>
      {error}
    </p>
  );

  const head = (
    <div
      className="flex shrink-0 items-center gap-2 px-4 py-3"
      style={{ borderBottom: authenticated ? undefined : `1px solid ${themeTokens.colors.border}` }}
    >
      <Shield size={16} style={{ color: themeTokens.colors.accent }} />
      <h2 className="text-sm font-semibold">Env Vault</h2>
      {authenticated && (
        <span className="min-w-0 truncate font-mono text-xs" style={{ color: themeTokens.colors.textSecondary }}>
          {folderName(projectDir)}
        </span>
      )}
      <div className="flex-1" />
      <CloseButton onClose={close} />
    </div>
  );

  if (!authenticated) {
    const setting = !hasPassword;
    return (
      <SidePanel onClose={close}>
        <div className="flex h-full flex-col" data-testid="env-vault-panel">
          {head}
          <div className="flex flex-col items-center gap-3 px-8 py-10 text-center">
            <Lock size={28} style={{ color: themeTokens.colors.accent }} />
            <h3 className="text-base font-semibold">{setting ? 'Set a Vault Password' : 'Enter Vault Password'}</h3>
            <p className="text-sm" style={{ color: themeTokens.colors.textSecondary }}>
              {setting
                ? 'This password guards this panel. The values stay plain text in .env.local, which anything running in the project can read.'
                : 'Unlock to view and manage your environment variables.'}
            </p>
            <input
              type="password"
              autoFocus
              className="w-full rounded px-3 py-1.5 text-sm outline-none"
              style={fieldStyle}
              placeholder="Password"
              value={password}
              onChange={(e) => setPassword(e.target.value)}
              onKeyDown={(e) => {
                if (e.key === 'Enter' && !setting) void unlock();
              }}
            />
            {setting && (
              <input
                type="password"
                className="w-full rounded px-3 py-1.5 text-sm outline-none"
                style={fieldStyle}
                placeholder="Confirm password"
                value={confirm}
                onChange={(e) => setConfirm(e.target.value)}
                onKeyDown={(e) => {
                  if (e.key === 'Enter') void createPassword();
                }}
              />
            )}
            {errorLine}
            <button
              className="w-full px-3 py-1.5 text-sm font-semibold"
              style={accentButtonStyle}
              onClick={() => void (setting ? createPassword() : unlock())}
            >
              {setting ? 'Set Password' : 'Unlock'}
            </button>
          </div>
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
        <div className="shrink-0 px-4 pb-3" style={{ borderBottom: `1px solid ${themeTokens.colors.border}` }}>
          <input
            className="w-full rounded px-3 py-1.5 text-sm outline-none"
            style={fieldStyle}
            placeholder="Filter keys..."
            value={filter}
            onChange={(e) => setFilter(e.target.value)}
          />
        </div>
        <div className="flex shrink-0 items-center gap-2 px-4 py-2 text-xs" style={{ color: themeTokens.colors.textSecondary }}>
          <Shield size={12} />
          The password guards this panel only: .env.local stays plain text that anything running in the project, AI
          assistants included, can read.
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
            <p className="px-2 py-4 text-sm" style={{ color: themeTokens.colors.textSecondary }}>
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
        <div
          className="flex shrink-0 items-center justify-between px-4 py-3"
          style={{ borderTop: `1px solid ${themeTokens.colors.border}` }}
        >
          <button
            className="text-sm font-semibold disabled:opacity-50"
            style={{ color: themeTokens.colors.accent }}
            disabled={adding}
            onClick={() => setAdding(true)}
          >
            + Add Variable
          </button>
          <span className="text-xs" style={{ color: themeTokens.colors.textSecondary }} data-count>
            {varCount(keys.length)}
          </span>
        </div>
      </div>
    </SidePanel>
  );
}

function PanelButton({ primary, onClick, children }: { primary?: boolean; onClick: () => void; children: string }) {
  return (
    <button
      className="px-3 py-1 text-sm font-semibold"
      style={{
        background: primary ? themeTokens.colors.accent : 'transparent',
        color: primary ? themeTokens.colors.background : themeTokens.colors.textPrimary,
        border: primary ? undefined : `1px solid ${themeTokens.colors.border}`,
        borderRadius: themeTokens.radius.button,
      }}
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
    <button
      className="rounded p-1 hover:bg-white/10"
      title={tip}
      aria-label={tip}
      style={{ color: themeTokens.colors.textSecondary }}
      onClick={onClick}
    >
      {children}
    </button>
  );
}

export function EnvEntryRow(props: EnvEntryRowProps) {
  const { entry, revealed, editValue } = props;
  const editing = editValue !== undefined;
  return (
    <div
      className="flex items-center gap-2 rounded px-2 py-1.5"
      style={{ opacity: entry.active ? 1 : 0.5 }}
      data-env-key={entry.key}
    >
      <button
        role="switch"
        aria-checked={entry.active}
        aria-label={entry.active ? 'Switch off' : 'Switch on'}
        className="relative h-4 w-7 shrink-0 rounded-full"
        style={{ background: entry.active ? themeTokens.colors.accent : themeTokens.colors.border }}
        onClick={props.onToggle}
      >
        <span
          className="absolute top-0.5 h-3 w-3 rounded-full bg-white transition-all"
          style={{ left: entry.active ? 14 : 2 }}
        />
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
          <span className="min-w-0 flex-1 truncate font-mono text-sm" style={{ color: themeTokens.colors.textSecondary }} data-value>
            {revealed !== undefined ? revealed : entry.has_value ? '••••••••' : '(empty)'}
          </span>
          <IconButton tip={revealed !== undefined ? 'Hide' : 'Reveal'} onClick={props.onReveal}>
            {revealed !== undefined ? <EyeOff size={14} /> : <Eye size={14} />}
          </IconButton>
          <IconButton tip="Copy" onClick={props.onCopy}>
            <Copy size={14} />
          </IconButton>
          <IconButton tip={props.confirmingDelete ? 'Confirm?' : 'Delete'} onClick={props.onDelete}>
            {props.confirmingDelete ? <Check size={14} style={{ color: themeTokens.colors.danger }} /> : <Trash2 size={14} />}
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
