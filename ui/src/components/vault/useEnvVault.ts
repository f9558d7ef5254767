// The vault panel's state: its password, unlock and entry edits, each one call to the back end
// through the vault's store and then the keys listed anew.
import { useEffect, useState } from 'react';
import { invoke } from '../../lib/bridge';
import { failureText, useEnvVaultStore, type EnvKeyInfo } from '../../stores/envVaultStore';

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

export function useEnvVault(projectDir: string, onClose: () => void) {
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

  return {
    hasPassword,
    authenticated,
    keys,
    revealedValues,
    password,
    setPassword,
    confirm,
    setConfirm,
    error,
    filter,
    setFilter,
    adding,
    setAdding,
    newKey,
    setNewKey,
    newValue,
    setNewValue,
    editing,
    setEditing,
    confirmDelete,
    setConfirmDelete,
    close,
    createPassword,
    unlock,
    add,
    startEdit,
    saveEdit,
    remove,
    toggle,
    reveal,
    copy,
  };
}
