import { describe, expect, it, vi } from 'vitest';
import { act, createElement } from 'react';
import DeviceInfoDialog, { deviceSummary, TOKEN_MASK, type DeviceInfo } from './DeviceInfoDialog';
import { button, click } from '../../test/dom';
import { componentView } from '../../test/view';

const TOKEN = 'ab'.repeat(32);
const info = (overrides: Partial<DeviceInfo> = {}): DeviceInfo => ({
  appVersion: '0.1.126',
  os: 'linux',
  arch: 'x86_64',
  hostname: 'desk',
  username: 'ada',
  localIp: '192.168.1.20',
  zeroTierIps: [],
  companion: { port: 3003, streaming: false, streamUrl: `http://192.168.1.20:3003/stream?token=${TOKEN}`, token: TOKEN },
  paths: { home: '/home/ada', mux: '/run/user/1000/zeph-mux/zeph-mux-ada', ffmpeg: '' },
  ...overrides,
});

describe('DeviceInfoDialog', () => {
  const view = componentView();

  async function open(reply: DeviceInfo) {
    const onClose = vi.fn();
    const host = await view.open(createElement(DeviceInfoDialog, { onClose }), { get_device_info: { ok: reply } });
    return { host, onClose };
  }
  const row = (host: HTMLElement, label: string) => host.querySelector<HTMLElement>(`[data-row="${label}"]`)!;
  const copies = () => view.bridge.calls.filter((c) => c.cmd === 'write_clipboard').map((c) => c.args.text);

  it('sums everything up without the token, the stream address masked', async () => {
    const { host } = await open(info({ zeroTierIps: [{ ip: '10.147.17.5', network: 'home' }] }));
    expect(view.bridge.calls.filter((c) => c.cmd === 'get_device_info')).toHaveLength(1);
    await click(button(host, 'Copy all'));
    expect(copies()).toEqual([
      [
        'App:         ZephForge 0.1.126',
        'OS / arch:   linux / x86_64',
        'Hostname:    desk',
        'User:        ada',
        'Local IP:    192.168.1.20',
        'ZeroTier:    10.147.17.5  (home)',
        '',
        'Companion server',
        '  Port:      3003',
        '  Streaming: no',
        `  Stream:    http://192.168.1.20:3003/stream?token=${TOKEN_MASK}`,
        '',
        'Home:        /home/ada',
        'mux:         /run/user/1000/zeph-mux/zeph-mux-ada',
        'ffmpeg:      (not set)',
      ].join('\n'),
    ]);
    expect(deviceSummary(info())).not.toContain(TOKEN);
    expect(button(host, 'Copied')).toBeDefined();
  });

  it('masks the token until "Show", and offers its copies only then', async () => {
    const { host } = await open(info());
    const value = (label: string) => row(host, label).querySelector('[data-value]')!.textContent;
    expect(host.textContent).not.toContain(TOKEN);
    expect(value('Token')).toBe(TOKEN_MASK);
    expect(value('Stream URL')).toBe(`http://192.168.1.20:3003/stream?token=${TOKEN_MASK}`);
    expect(button(row(host, 'Token'), 'Copy')).toBeUndefined();
    await click(button(host, 'Show'));
    expect(value('Token')).toBe(TOKEN);
    expect(value('Stream URL')).toContain(TOKEN);
    expect(button(row(host, 'Token'), 'Copy')).toBeDefined();
    await click(button(host, 'Hide'));
    expect(host.textContent).not.toContain(TOKEN);
  });

  it('shows "(none)" without ZeroTier, a row per network with it, and missing paths as not available', async () => {
    const { host } = await open(info());
    expect(row(host, 'ZeroTier').textContent).toBe('ZeroTier(none)');
    expect(row(host, 'ffmpeg').textContent).toBe('ffmpeg(not available)');
    view.close();
    const two = await open(
      info({
        zeroTierIps: [
          { ip: '10.0.0.1', network: 'a' },
          { ip: '10.0.0.2', network: 'b' },
        ],
      }),
    );
    expect(row(two.host, 'ZeroTier (a)').textContent).toBe('ZeroTier (a)10.0.0.1Copy');
    expect(row(two.host, 'ZeroTier (b)')).not.toBeNull();
  });

  it('moves "Copied" to the latest row at once and clears it after 1.2 s', async () => {
    vi.useFakeTimers();
    const { host } = await open(info());
    await act(async () => {});
    await click(button(row(host, 'Port'), 'Copy'));
    expect(button(row(host, 'Port'), 'Copied')).toBeDefined();
    await act(async () => void vi.advanceTimersByTime(600));
    await click(button(row(host, 'User'), 'Copy'));
    expect(button(row(host, 'Port'), 'Copy')).toBeDefined();
    expect(button(row(host, 'User'), 'Copied')).toBeDefined();
    await act(async () => void vi.advanceTimersByTime(1200));
    expect(button(row(host, 'User'), 'Copy')).toBeDefined();
    expect(copies()).toEqual(['3003', 'ada']);
  });

  it('shows only the error when the call fails, and closes on Escape', async () => {
    const onClose = vi.fn();
    await view.open(createElement(DeviceInfoDialog, { onClose }), { get_device_info: { err: 'no state' } });
    await act(async () => {});
    expect(view.host.querySelector('[role="alert"]')!.textContent).toBe('no state');
    await click(button(view.host, 'Copy all'));
    expect(copies()).toEqual([]);
    await act(async () => void window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' })));
    expect(onClose).toHaveBeenCalledOnce();
  });
});
