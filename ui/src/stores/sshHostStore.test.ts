import { beforeEach, describe, expect, it, vi } from 'vitest';
import { HOST_PROBLEM, PORT_PROBLEM, SSH_HOSTS_KEY, USER_PROBLEM, parsePort, sshHostProblem } from './sshHostStore';

async function freshStore() {
  vi.resetModules();
  return (await import('./sshHostStore')).useSshHostStore;
}

beforeEach(() => localStorage.clear());

describe('sshHostStore', () => {
  it.each([
    ['missing', null],
    ['not JSON', '{nope'],
    ['not a list', '{"a":1}'],
  ])('starts empty when the stored list is %s, and overwrites it at the first change', async (_what, stored) => {
    if (stored !== null) localStorage.setItem(SSH_HOSTS_KEY, stored);
    const store = await freshStore();
    expect(store.getState().hosts).toEqual([]);
    store.getState().addHost({ name: 'box', hostname: 'box.lan', username: 'ada', port: 22 });
    expect(JSON.parse(localStorage.getItem(SSH_HOSTS_KEY)!)).toHaveLength(1);
  });

  it('adds with fresh ids, edits in place and removes, writing through each time', async () => {
    const store = await freshStore();
    const a = store.getState().addHost({ name: 'a', hostname: 'a.lan', username: 'ada', port: 22 });
    const b = store.getState().addHost({ name: 'b', hostname: 'b.lan', username: 'bob', port: 2222 });
    expect(a.id).toMatch(/^ssh-1-\d+$/);
    expect(b.id).toMatch(/^ssh-2-\d+$/);
    store.getState().updateHost(a.id, { hostname: '10.0.0.5' });
    expect(store.getState().hosts.map((h) => [h.id, h.hostname])).toEqual([
      [a.id, '10.0.0.5'],
      [b.id, 'b.lan'],
    ]);
    store.getState().removeHost(a.id);
    expect(JSON.parse(localStorage.getItem(SSH_HOSTS_KEY)!)).toEqual([b]);
    // Read back at the next load.
    const again = await freshStore();
    expect(again.getState().hosts).toEqual([b]);
  });

  it('applies no change the storage refuses', async () => {
    const store = await freshStore();
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new Error('quota');
    });
    expect(() => store.getState().addHost({ name: 'a', hostname: 'a', username: 'u', port: 22 })).toThrow('quota');
    expect(store.getState().hosts).toEqual([]);
    vi.restoreAllMocks();
  });
});

describe('parsePort', () => {
  it.each<[string, number | null]>([
    ['', 22],
    ['0', 22],
    ['000', 22],
    ['22', 22],
    ['2222', 2222],
    ['65535', 65535],
    ['65536', null],
    ['70000', null],
  ])('%j gives %j', (text, port) => expect(parsePort(text)).toBe(port));
});

describe('the fields an ssh line is typed from', () => {
  const ok = { hostname: 'build-box.lan', username: 'ada', port: 22 };
  it.each<[string, Partial<typeof ok>, string | null]>([
    ['a plain host', {}, null],
    ['an IPv4 address', { hostname: '192.168.1.20' }, null],
    ['an IPv6 address', { hostname: 'fe80::1' }, null],
    ['a user with dots and underscores', { username: 'ada.l_ovelace-2' }, null],
    ['a user beginning with "_"', { username: '_svc' }, null],
    ['a host that is an option', { hostname: '-oProxyCommand=touch /tmp/x' }, HOST_PROBLEM],
    ['a host beginning with "-"', { hostname: '-box' }, HOST_PROBLEM],
    ['a host with a space', { hostname: 'box lan' }, HOST_PROBLEM],
    ['a host with a shell word', { hostname: 'box;rm' }, HOST_PROBLEM],
    ['a host with "@"', { hostname: 'a@b' }, HOST_PROBLEM],
    ['an empty host', { hostname: '' }, HOST_PROBLEM],
    ['a user beginning with "-"', { username: '-l' }, USER_PROBLEM],
    ['a user with "$("', { username: 'a$(id)' }, USER_PROBLEM],
    ['a user with a line feed', { username: 'ada\nid' }, USER_PROBLEM],
    ['port 0', { port: 0 }, PORT_PROBLEM],
    ['port 70000', { port: 70000 }, PORT_PROBLEM],
    ['a port that is no whole number', { port: 22.5 }, PORT_PROBLEM],
  ])('%s', (_name, change, problem) => expect(sshHostProblem({ ...ok, ...change })).toBe(problem));
});
