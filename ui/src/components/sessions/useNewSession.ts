// The new-session dialog's state: the projects and nearby devices looked up, the host form, the
// question before the kept sessions are cleared, and what choosing each row does.
import { useEffect, useState } from 'react';
import { invoke } from '../../lib/bridge';
import { parsePort, sshHostProblem, useSshHostStore, type SshHost } from '../../stores/sshHostStore';
import { useSessionStore, type ClosedSession } from '../../stores/sessionStore';
import type { ProjectFolder } from './ProjectsPanel';

export interface DiscoveredService {
  service_name: string;
  hostname: string;
  ip_address: string | null;
  port: number;
}

export interface HostForm {
  mode: 'connect' | 'add' | 'edit';
  editId?: string;
  name: string;
  hostname: string;
  username: string;
  port: string;
}

export function logFailure(command: string) {
  return (err: unknown) => console.error(`[NewSessionDialog] ${command} failed:`, err);
}

// What the form would save, or why it cannot: both fields filled, the port in range, and
// nothing in them that the ssh line could take for a shell word or an option.
export function hostFromForm(form: HostForm): { host: Omit<SshHost, 'id'> } | { problem: string | null } {
  if (!form.hostname || !form.username) return { problem: null };
  const port = parsePort(form.port);
  const host = { name: form.name || form.hostname, hostname: form.hostname, username: form.username, port: port ?? -1 };
  const problem = sshHostProblem(host);
  return problem ? { problem } : { host };
}

function trimSlashes(path: string): string {
  return path.replace(/\/+$/, '');
}

export interface NewSessionActions {
  onConfirm: (title: string, folder?: string) => void;
  onConfirmSSH: (host: SshHost) => void;
  onClose: () => void;
}

export function useNewSession({ onConfirm, onConfirmSSH, onClose }: NewSessionActions) {
  const sessions = useSessionStore((s) => s.sessions);
  const closedSessions = useSessionStore((s) => s.closedSessions);
  const hosts = useSshHostStore((s) => s.hosts);
  const [projects, setProjects] = useState<ProjectFolder[]>([]);
  const [loading, setLoading] = useState(true);
  const [expanded, setExpanded] = useState<string | null>(null);
  const [nearby, setNearby] = useState<DiscoveredService[]>([]);
  const [scanning, setScanning] = useState(true);
  const [form, setForm] = useState<HostForm | null>(null);
  const [confirmClear, setConfirmClear] = useState(false);

  useEffect(() => {
    let gone = false;
    invoke<DiscoveredService[]>('scan_network')
      .then((found) => !gone && setNearby(Array.isArray(found) ? found : []), logFailure('scan_network'))
      .finally(() => !gone && setScanning(false));
    invoke<ProjectFolder[]>('list_project_folders')
      .then((list) => !gone && setProjects(Array.isArray(list) ? list : []), logFailure('list_project_folders'))
      .finally(() => !gone && setLoading(false));
    void useSessionStore.getState().loadClosedSessions();
    return () => {
      gone = true;
    };
  }, []);

  const restore = (closed: ClosedSession) => {
    useSessionStore.getState().restoreClosedSession(closed.sessionName);
    onClose();
  };
  const discard = async (closed: ClosedSession) => {
    await invoke('kill_session', { name: closed.sessionName }).catch(logFailure('kill_session'));
    useSessionStore.getState().removeClosedSession(closed.sessionName);
  };
  const clearAll = async () => {
    setConfirmClear(false);
    const all = useSessionStore.getState().closedSessions;
    await Promise.all(all.map((c) => invoke('kill_session', { name: c.sessionName }).catch(logFailure('kill_session'))));
    useSessionStore.getState().clearClosedSessions();
  };
  const openInProject = (project: ProjectFolder) => {
    onConfirm(project.name || 'Terminal', project.path);
    onClose();
  };

  const pickHost = (host: SshHost) => {
    onConfirmSSH(host);
    onClose();
  };
  const submitForm = () => {
    if (!form) return;
    const result = hostFromForm(form);
    if (!('host' in result)) return;
    const store = useSshHostStore.getState();
    if (form.mode === 'edit' && form.editId) {
      store.updateHost(form.editId, result.host);
      setForm(null);
      return;
    }
    onConfirmSSH(store.addHost(result.host));
    onClose();
  };
  const connectTo = (device: DiscoveredService) =>
    setForm({
      mode: 'connect',
      name: device.service_name,
      hostname: device.ip_address ?? device.hostname,
      username: '',
      port: String(device.port),
    });
  const addHost = () => setForm({ mode: 'add', name: '', hostname: '', username: '', port: '22' });
  const editHost = (host: SshHost) =>
    setForm({ mode: 'edit', editId: host.id, name: host.name, hostname: host.hostname, username: host.username, port: String(host.port) });
  const toggleProject = (path: string) => setExpanded((e) => (e === path ? null : path));

  const heading = !form ? 'New Session' : form.mode === 'edit' ? 'Edit Host' : 'Connect via SSH';
  const listed = loading ? [] : projects.map((p) => trimSlashes(p.path));
  const others = closedSessions.filter((c) => c.initialDir === undefined || !listed.includes(trimSlashes(c.initialDir)));

  return {
    sessions,
    closedSessions,
    hosts,
    projects,
    loading,
    expanded,
    nearby,
    scanning,
    form,
    setForm,
    confirmClear,
    setConfirmClear,
    heading,
    others,
    restore,
    discard,
    clearAll,
    openInProject,
    pickHost,
    submitForm,
    connectTo,
    addHost,
    editHost,
    toggleProject,
  };
}
