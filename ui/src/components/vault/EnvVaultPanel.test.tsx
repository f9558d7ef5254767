import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, createElement, useState } from 'react';
import EnvVaultPanel from './EnvVaultPanel';
import { useEnvVaultStore } from '../../stores/envVaultStore';
import { installRecordingBridge, type Answer } from '../../test/recordingBridge';
import { button, click, mount, pressEnter, settle, typeText, type Mounted } from '../../test/dom';

const DIR = '/home/ada/ZephForge/shop';
const TOKEN = 'f'.repeat(64);
const KEYS = [
  { key: 'api_key', has_value: true, active: true },
  { key: 'OTHER', has_value: false, active: false },
];

describe('EnvVaultPanel', () => {
  let view: Mounted | undefined;
  let bridge: ReturnType<typeof installRecordingBridge>;
  const initial = useEnvVaultStore.getState();
  beforeEach(() => useEnvVaultStore.setState(initial));
  afterEach(() => {
    view?.unmount();
    view = undefined;
    bridge.remove();
    vi.restoreAllMocks();
  });

  const sent = (cmd?: string) => bridge.calls.filter((c) => (cmd ? c.cmd === cmd : true));
  const field = (placeholder: string) => view!.host.querySelector<HTMLInputElement>(`input[placeholder="${placeholder}"]`)!;
  const rows = () => [...view!.host.querySelectorAll<HTMLElement>('[data-env-key]')].map((r) => r.dataset.envKey);
  const row = (key: string) => view!.host.querySelector<HTMLElement>(`[data-env-key="${key}"]`)!;
  const rowButton = (key: string, tip: string) => row(key).querySelector<HTMLButtonElement>(`button[title="${tip}"]`);
  const error = () => view!.host.querySelector('[data-error]')?.textContent ?? null;

  async function open(answers: Record<string, Answer>, dir = DIR) {
    bridge = installRecordingBridge({ env_vault_ensure_file: { ok: null }, ...answers });
    view = await mount(createElement(EnvVaultPanel, { projectDir: dir, onClose: vi.fn() }));
    await settle();
  }
  async function openUnlocked(answers: Record<string, Answer> = {}) {
    useEnvVaultStore.setState({ hasPassword: true, authenticated: true, sessionToken: TOKEN });
    await open({ env_vault_has_password: { ok: true }, env_vault_list_keys: { ok: KEYS }, ...answers });
  }

  it('refuses a short or mistyped password before sending anything, then sets and unlocks', async () => {
    await open({ env_vault_has_password: { ok: false }, env_vault_verify_password: { ok: TOKEN }, env_vault_list_keys: { ok: [] } });
    expect(sent().map((c) => c.cmd)).toEqual(['env_vault_ensure_file', 'env_vault_has_password']);
    expect(useEnvVaultStore.getState().envFileDetected).toBe(true);
    expect(view!.host.textContent).toContain('Set a Vault Password');

    await typeText(field('Password'), 'abc');
    await typeText(field('Confirm password'), 'abc');
    await click(button(view!.host, 'Set Password'));
    expect(error()).toBe('Password must be at least 4 characters');
    await typeText(field('Password'), 'abcd');
    await typeText(field('Confirm password'), 'abce');
    await pressEnter(field('Confirm password'));
    expect(error()).toBe('Passwords do not match');
    expect(sent('env_vault_set_password')).toEqual([]);

    await typeText(field('Confirm password'), 'abcd');
    await pressEnter(field('Confirm password'));
    expect(sent().slice(2)).toEqual([
      { cmd: 'env_vault_set_password', args: { password: 'abcd' } },
      { cmd: 'env_vault_verify_password', args: { password: 'abcd' } },
      { cmd: 'env_vault_list_keys', args: { token: TOKEN, dir: DIR } },
    ]);
    expect(view!.host.textContent).toContain('No environment variables yet');
    expect(view!.host.textContent).toContain('shop');
    expect(view!.host.querySelector('[data-count]')?.textContent).toBe('0 vars');
  });

  // The values stay plain text in the project: the panel says so, in both views, and claims no
  // protection from what runs there.
  it('tells that the password guards the panel and the file stays plain text', async () => {
    await open({ env_vault_has_password: { ok: false } });
    const locked = view!.host.textContent!;
    expect(locked).toContain('The values stay plain text in .env.local, which anything running in the project can read.');
    view!.unmount();
    bridge.remove();
    await openUnlocked();
    const unlocked = view!.host.textContent!;
    expect(unlocked).toContain('.env.local stays plain text that anything running in the project, AI assistants included, can read.');
    for (const text of [locked, unlocked]) {
      expect(text).not.toMatch(/cannot access|hidden from AI|Only you can/);
    }
  });

  it('shows "Incorrect password" whatever the back end said, and keeps the text', async () => {
    await open({ env_vault_has_password: { ok: true }, env_vault_verify_password: { err: 'No password set' } });
    expect(view!.host.textContent).toContain('Enter Vault Password');
    await typeText(field('Password'), 'wrong one');
    await pressEnter(field('Password'));
    expect(error()).toBe('Incorrect password');
    expect(field('Password').value).toBe('wrong one');
    expect(useEnvVaultStore.getState().authenticated).toBe(false);
  });

  it('reopens unlocked and lists at once', async () => {
    await openUnlocked();
    expect(sent('env_vault_verify_password')).toEqual([]);
    expect(sent('env_vault_list_keys')).toEqual([{ cmd: 'env_vault_list_keys', args: { token: TOKEN, dir: DIR } }]);
    expect(rows()).toEqual(['api_key', 'OTHER']);
    expect(row('api_key').querySelector('[data-value]')?.textContent).toBe('••••••••');
    expect(row('OTHER').querySelector('[data-value]')?.textContent).toBe('(empty)');
    expect(row('OTHER').style.opacity).toBe('0.5');
    expect(view!.host.querySelector('[data-count]')?.textContent).toBe('2 vars');
  });

  it('filters keys without regard to case', async () => {
    await openUnlocked();
    for (const [typed, shown] of [
      ['API', ['api_key']],
      ['other', ['OTHER']],
      ['_K', ['api_key']],
      ['', ['api_key', 'OTHER']],
    ] as const) {
      await typeText(field('Filter keys...'), typed);
      expect(rows()).toEqual(shown);
    }
    await typeText(field('Filter keys...'), 'zzz');
    expect(view!.host.textContent).toContain('No matching keys');
  });

  it('turns the typed key into capitals, digits and "_" and adds it', async () => {
    await openUnlocked({ env_vault_set_entry: { ok: null } });
    await click(button(view!.host, '+ Add Variable'));
    expect(button(view!.host, '+ Add Variable')!.disabled).toBe(true);
    await typeText(field('KEY_NAME'), 'my-key 1');
    expect(field('KEY_NAME').value).toBe('MYKEY1');
    await typeText(field('value'), 'a b');
    await pressEnter(field('value'));
    expect(sent('env_vault_set_entry')).toEqual([
      { cmd: 'env_vault_set_entry', args: { token: TOKEN, dir: DIR, key: 'MYKEY1', value: 'a b' } },
    ]);
    expect(sent('env_vault_list_keys')).toHaveLength(2);
    expect(field('KEY_NAME')).toBeNull();
  });

  it('deletes on the second click, and another row takes the mark', async () => {
    await openUnlocked({ env_vault_delete_entry: { ok: null } });
    await click(rowButton('api_key', 'Delete'));
    expect(rowButton('api_key', 'Confirm?')).not.toBeNull();
    await click(rowButton('OTHER', 'Delete'));
    expect(rowButton('api_key', 'Confirm?')).toBeNull();
    expect(rowButton('OTHER', 'Confirm?')).not.toBeNull();
    expect(sent('env_vault_delete_entry')).toEqual([]);
    await click(rowButton('OTHER', 'Cancel'));
    expect(rowButton('OTHER', 'Confirm?')).toBeNull();
    await click(rowButton('OTHER', 'Delete'));
    await click(rowButton('OTHER', 'Confirm?'));
    expect(sent('env_vault_delete_entry')).toEqual([{ cmd: 'env_vault_delete_entry', args: { token: TOKEN, dir: DIR, key: 'OTHER' } }]);
  });

  it('forgets revealed values when the project changes', async () => {
    bridge = installRecordingBridge({
      env_vault_ensure_file: { ok: null },
      env_vault_has_password: { ok: true },
      env_vault_list_keys: { ok: KEYS },
      env_vault_reveal_value: { ok: 'secret-of-shop' },
    });
    useEnvVaultStore.setState({ hasPassword: true, authenticated: true, sessionToken: TOKEN });
    let moveTo: (dir: string) => void = () => {};
    function Harness() {
      const [dir, setDir] = useState(DIR);
      moveTo = setDir;
      return createElement(EnvVaultPanel, { projectDir: dir, onClose: () => {} });
    }
    view = await mount(createElement(Harness));
    await settle();
    await click(rowButton('api_key', 'Reveal'));
    expect(row('api_key').querySelector('[data-value]')?.textContent).toBe('secret-of-shop');
    await act(async () => moveTo('/home/ada/ZephForge/blog'));
    await settle();
    expect(useEnvVaultStore.getState().revealedValues).toEqual({});
    expect(row('api_key').querySelector('[data-value]')?.textContent).toBe('••••••••');
    expect(sent('env_vault_list_keys').at(-1)).toEqual({
      cmd: 'env_vault_list_keys',
      args: { token: TOKEN, dir: '/home/ada/ZephForge/blog' },
    });
  });

  it.each([
    ['reveal', 'env_vault_reveal_value', 'Reveal', 'Failed to reveal value'],
    ['switch', 'env_vault_toggle_entry', null, 'Failed to toggle'],
    ['delete', 'env_vault_delete_entry', 'Delete', 'Failed to delete'],
  ])('a failed %s without text shows its fallback, and a text as it is', async (_name, cmd, tip, fallback) => {
    for (const [failure, shown] of [
      ['', fallback],
      ['Unauthorized: invalid or expired session token', null],
    ] as const) {
      await openUnlocked({ [cmd]: { err: failure } });
      const act_ = async () => {
        if (tip === 'Delete') {
          await click(rowButton('api_key', 'Delete'));
          await click(rowButton('api_key', 'Confirm?'));
        } else if (tip) {
          await click(rowButton('api_key', tip));
        } else {
          await click(row('api_key').querySelector('[role=switch]'));
        }
      };
      await act_();
      expect(error()).toBe(shown ?? failure);
      expect(useEnvVaultStore.getState().authenticated).toBe(true);
      view!.unmount();
      view = undefined;
      bridge.remove();
    }
    bridge = installRecordingBridge();
  });

  it('a failed set without text shows "Failed to set password"', async () => {
    await open({ env_vault_has_password: { ok: false }, env_vault_set_password: { err: '' } });
    await typeText(field('Password'), 'good pass');
    await typeText(field('Confirm password'), 'good pass');
    await click(button(view!.host, 'Set Password'));
    expect(error()).toBe('Failed to set password');
  });

  it('empties the revealed values when it closes', async () => {
    const onClose = vi.fn();
    bridge = installRecordingBridge({ env_vault_ensure_file: { ok: null }, env_vault_has_password: { ok: true } });
    useEnvVaultStore.setState({ revealedValues: { A: 'x' } });
    view = await mount(createElement(EnvVaultPanel, { projectDir: DIR, onClose }));
    await settle();
    useEnvVaultStore.setState({ revealedValues: { A: 'x' } });
    await click(view.host.querySelector('button[aria-label="Close"]'));
    expect(onClose).toHaveBeenCalledOnce();
    expect(useEnvVaultStore.getState().revealedValues).toEqual({});
  });
});
