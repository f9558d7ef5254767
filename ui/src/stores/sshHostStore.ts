// The saved SSH hosts, kept in local storage, and the rules a host must meet before its line is
// typed into a shell: the fields go into "ssh <user>@<host> -p <port>" as they stand.
import { loadList } from './storage';
import { createStore } from '../lib/store';
import type { SshHost as SshTarget } from './sessionStore';

export const SSH_HOSTS_KEY = 'zeph-ssh-hosts';

export interface SshHost extends SshTarget {
  id: string;
  name: string;
}

export type SshHostFields = Omit<SshHost, 'id'>;

const isText = (v: unknown): v is string => typeof v === 'string';

// A saved host the dialog can show and connect to: every field there and of its kind.
export function isSshHost(v: unknown): v is SshHost {
  if (typeof v !== 'object' || v === null || Array.isArray(v)) return false;
  const host = v as Record<string, unknown>;
  return (
    isText(host.id) &&
    isText(host.name) &&
    isText(host.hostname) &&
    isText(host.username) &&
    typeof host.port === 'number' &&
    Number.isInteger(host.port)
  );
}

function loadHosts(): SshHost[] {
  return loadList(SSH_HOSTS_KEY, isSshHost);
}

// Written before the change is applied: a write the storage refuses throws, and the change
// does not happen.
function saveHosts(hosts: SshHost[]): void {
  localStorage.setItem(SSH_HOSTS_KEY, JSON.stringify(hosts));
}

let hostCounter = 0;

export interface SshHostState {
  hosts: SshHost[];
  addHost: (fields: SshHostFields) => SshHost;
  updateHost: (id: string, changes: Partial<SshHostFields>) => void;
  removeHost: (id: string) => void;
}

export const useSshHostStore = createStore<SshHostState>((set, get) => {
  const replace = (hosts: SshHost[]) => {
    saveHosts(hosts);
    set({ hosts });
  };
  return {
    hosts: loadHosts(),
    addHost: (fields) => {
      hostCounter += 1;
      const host: SshHost = { id: `ssh-${hostCounter}-${Date.now()}`, ...fields };
      replace([...get().hosts, host]);
      return host;
    },
    updateHost: (id, changes) => replace(get().hosts.map((h) => (h.id === id ? { ...h, ...changes } : h))),
    removeHost: (id) => replace(get().hosts.filter((h) => h.id !== id)),
  };
});

const HOST_RULE = /^[\p{L}\p{N}.:][\p{L}\p{N}.:-]*$/u;
const USER_RULE = /^[\p{L}\p{N}._][\p{L}\p{N}._-]*$/u;

export const HOST_PROBLEM = 'The host may hold only letters, digits, ".", ":" and "-", and may not begin with "-".';
export const USER_PROBLEM = 'The user name may hold only letters, digits, ".", "_" and "-", and may not begin with "-".';
export const PORT_PROBLEM = 'The port must be a number from 1 to 65535.';

// The port field's text as a port: empty or 0 is 22; above 65535 (or not a number) is none.
export function parsePort(text: string): number | null {
  if (text === '') return 22;
  if (!/^\d+$/.test(text)) return null;
  const port = Number(text);
  if (port === 0) return 22;
  return port <= 65535 ? port : null;
}

// What keeps a host from being typed into a shell, or null when nothing does.
export function sshHostProblem(host: { hostname: string; username: string; port: number }): string | null {
  if (!HOST_RULE.test(host.hostname)) return HOST_PROBLEM;
  if (!USER_RULE.test(host.username)) return USER_PROBLEM;
  if (!Number.isInteger(host.port) || host.port < 1 || host.port > 65535) return PORT_PROBLEM;
  return null;
}
