// How advanced mode opens a terminal: a plain one under a title, one in a project folder, a
// session the multiplexer still keeps, or an SSH connection to a saved host or a device nearby.
// The dialog starts nothing itself: it hands a title and a folder, or a host, to its owner.
import { useEffect, useRef, useState, type ReactNode } from 'react';
import { ChevronRight, Folder, Plus } from 'lucide-react';
import { invoke } from '../../lib/bridge';
import { toolById } from '../../lib/aiTools';
import { accentButtonStyle, fieldStyle, themeTokens } from '../../lib/theme';
import { sessionsInFolder, useSessionStore, type ClosedSession, type TerminalSession } from '../../stores/sessionStore';
import { parsePort, sshHostProblem, useSshHostStore, type SshHost } from '../../stores/sshHostStore';
import Modal, { ModalHeader } from '../common/Modal';
import { Chip } from '../common/PanelParts';
import type { ProjectFolder } from './ProjectsPanel';

export interface DiscoveredService {
  service_name: string;
  hostname: string;
  ip_address: string | null;
  port: number;
}

export interface NewSessionDialogProps {
  onConfirm: (title: string, folder?: string) => void;
  onConfirmSSH: (host: SshHost) => void;
  onClose: () => void;
  defaultName?: string;
}

export interface HostForm {
  mode: 'connect' | 'add' | 'edit';
  editId?: string;
  name: string;
  hostname: string;
  username: string;
  port: string;
}

function logFailure(command: string) {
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

export default function NewSessionDialog({ onConfirm, onConfirmSSH, onClose, defaultName }: NewSessionDialogProps) {
  const sessions = useSessionStore((s) => s.sessions);
  const closedSessions = useSessionStore((s) => s.closedSessions);
  const hosts = useSshHostStore((s) => s.hosts);
  const [title, setTitle] = useState(defaultName ?? '');
  const [projects, setProjects] = useState<ProjectFolder[]>([]);
  const [loading, setLoading] = useState(true);
  const [expanded, setExpanded] = useState<string | null>(null);
  const [nearby, setNearby] = useState<DiscoveredService[]>([]);
  const [scanning, setScanning] = useState(true);
  const [form, setForm] = useState<HostForm | null>(null);
  const [confirmClear, setConfirmClear] = useState(false);
  const titleRef = useRef<HTMLInputElement>(null);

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

  // The title field has the keyboard whenever the main view shows; a given name is selected.
  useEffect(() => {
    if (form) return;
    titleRef.current?.focus();
    if (defaultName) titleRef.current?.select();
  }, [form, defaultName]);

  const create = () => {
    onConfirm(title.trim() || 'Terminal');
    onClose();
  };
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

  const onPick = (host: SshHost) => {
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

  const heading = !form ? 'New Session' : form.mode === 'edit' ? 'Edit Host' : 'Connect via SSH';
  const listed = loading ? [] : projects.map((p) => trimSlashes(p.path));
  const others = closedSessions.filter((c) => c.initialDir === undefined || !listed.includes(trimSlashes(c.initialDir)));

  return (
    <Modal testId="new-session-dialog" width={720} onEscape={form ? () => setForm(null) : onClose}>
      <ModalHeader title={heading} onClose={form ? () => setForm(null) : onClose} />
      {form ? (
        <HostFormView form={form} onChange={setForm} onBack={() => setForm(null)} onSubmit={submitForm} />
      ) : (
        <div className="flex min-h-0 flex-1 gap-5 overflow-y-auto p-5">
          <div className="flex min-w-0 flex-1 flex-col gap-5">
            <Section
              title="Nearby Devices"
              extra={
                scanning && (
                  <span className="animate-pulse text-xs" style={{ color: themeTokens.colors.accent }}>
                    Scanning...
                  </span>
                )
              }
            >
              {nearby.map((device) => (
                <Row
                  key={`${device.service_name}-${device.ip_address ?? device.hostname}-${device.port}`}
                  onClick={() =>
                    setForm({
                      mode: 'connect',
                      name: device.service_name,
                      hostname: device.ip_address ?? device.hostname,
                      username: '',
                      port: String(device.port),
                    })
                  }
                >
                  <span>🌐</span>
                  <span className="min-w-0 flex-1 truncate">{device.service_name}</span>
                  <Quiet>{`${device.ip_address ?? device.hostname}:${device.port}`}</Quiet>
                </Row>
              ))}
              {nearby.length === 0 && !scanning && <Empty>No SSH devices found nearby.</Empty>}
            </Section>
            <Section
              title="SSH Hosts"
              extra={
                <SmallButton onClick={() => setForm({ mode: 'add', name: '', hostname: '', username: '', port: '22' })}>+ Add</SmallButton>
              }
            >
              {hosts.map((host) => (
                <Row key={host.id} testId="ssh-host" onClick={() => onPick(host)}>
                  <span>🌐</span>
                  <span className="min-w-0 flex-1 truncate">{host.name}</span>
                  <Quiet>{`${host.username}@${host.hostname}${host.port !== 22 ? `:${host.port}` : ''}`}</Quiet>
                  <HoverButton
                    tip="Edit host"
                    onClick={() =>
                      setForm({
                        mode: 'edit',
                        editId: host.id,
                        name: host.name,
                        hostname: host.hostname,
                        username: host.username,
                        port: String(host.port),
                      })
                    }
                  >
                    Edit
                  </HoverButton>
                  <HoverButton tip="Delete host" onClick={() => useSshHostStore.getState().removeHost(host.id)}>
                    ×
                  </HoverButton>
                </Row>
              ))}
              {hosts.length === 0 && <Empty>No saved hosts yet.</Empty>}
            </Section>
          </div>
          <div className="flex min-w-0 flex-1 flex-col gap-5">
            <Section title="Projects">
              {loading ? (
                <Empty>Loading...</Empty>
              ) : projects.length === 0 ? (
                <Empty>No projects in ~/ZephForge yet.</Empty>
              ) : (
                projects.map((project) => (
                  <ProjectRow
                    key={project.path}
                    project={project}
                    open={sessions}
                    closed={closedSessions}
                    expanded={expanded === project.path}
                    onToggle={() => setExpanded((e) => (e === project.path ? null : project.path))}
                    onNew={() => {
                      onConfirm(project.name || 'Terminal', project.path);
                      onClose();
                    }}
                    onOpen={onClose}
                    onRestore={restore}
                    onDiscard={(c) => void discard(c)}
                  />
                ))
              )}
            </Section>
            {others.length > 0 && (
              <Section
                title="Other Sessions"
                extra={!confirmClear && <SmallButton onClick={() => setConfirmClear(true)}>Clear Sessions</SmallButton>}
              >
                {confirmClear && (
                  <ClearQuestion closed={closedSessions} onYes={() => void clearAll()} onNo={() => setConfirmClear(false)} />
                )}
                {others.map((closed) => (
                  <Row key={closed.sessionName} testId="other-session" onClick={() => restore(closed)}>
                    <span className="min-w-0 flex-1 truncate">{closed.title}</span>
                    <HoverButton tip="Discard session" onClick={() => void discard(closed)}>
                      ×
                    </HoverButton>
                  </Row>
                ))}
              </Section>
            )}
            <Section title="New Terminal">
              <input
                ref={titleRef}
                className="w-full rounded-lg px-3 py-2 text-sm outline-none"
                style={fieldStyle}
                placeholder="e.g., my-project"
                value={title}
                onChange={(e) => setTitle(e.target.value)}
                onKeyDown={(e) => {
                  if (e.key === 'Enter') create();
                }}
              />
              <div className="mt-2 flex justify-end gap-2">
                <SmallButton onClick={onClose}>Cancel</SmallButton>
                <button className="px-4 py-1.5 text-sm font-semibold" style={accentButtonStyle} onClick={create}>
                  Create
                </button>
              </div>
            </Section>
          </div>
        </div>
      )}
    </Modal>
  );
}

// "Clear Sessions" ends every closed session, also those under projects and those still
// running: it says so before it does.
function ClearQuestion({ closed, onYes, onNo }: { closed: ClosedSession[]; onYes: () => void; onNo: () => void }) {
  const running = closed.filter((c) => c.live).length;
  return (
    <div data-testid="clear-question" className="mb-2 rounded-lg p-3 text-sm" style={{ border: `1px solid ${themeTokens.colors.danger}` }}>
      <p>{clearQuestion(closed.length, running)}</p>
      <div className="mt-2 flex justify-end gap-2">
        <SmallButton onClick={onNo}>Keep</SmallButton>
        <button
          className="rounded-lg px-3 py-1 text-xs font-semibold"
          style={{ background: themeTokens.colors.danger, color: themeTokens.colors.background }}
          onClick={onYes}
        >
          End All
        </button>
      </div>
    </div>
  );
}

export function clearQuestion(total: number, running: number): string {
  const sessions = total === 1 ? '1 session' : `${total} sessions`;
  return `End ${sessions} for good (${running} running), also those under projects?`;
}

interface ProjectRowProps {
  project: ProjectFolder;
  open: TerminalSession[];
  closed: ClosedSession[];
  expanded: boolean;
  onToggle: () => void;
  onNew: () => void;
  onOpen: () => void;
  onRestore: (closed: ClosedSession) => void;
  onDiscard: (closed: ClosedSession) => void;
}

function ProjectRow({ project, open, closed, expanded, onToggle, onNew, onOpen, onRestore, onDiscard }: ProjectRowProps) {
  const mine = sessionsInFolder(open, closed, project.path);
  const count = mine.active.length + mine.closed.length;
  return (
    <div data-project={project.name}>
      <Row onClick={onToggle}>
        <Folder size={15} style={{ color: themeTokens.colors.accent }} />
        <span className="min-w-0 flex-1 truncate">{project.name}</span>
        {count > 0 && <Chip>{String(count)}</Chip>}
        {count > 1 && (
          <ChevronRight size={14} style={{ transform: expanded ? 'rotate(90deg)' : undefined, transition: 'transform 0.15s' }} />
        )}
      </Row>
      {expanded && (
        <div className="ml-5 flex flex-col">
          {mine.active.map((s) => (
            <Row key={s.id} onClick={onOpen}>
              <span className="min-w-0 flex-1 truncate">{s.title}</span>
              <ToolBadge toolId={s.toolId} />
              <Chip accent>Active</Chip>
            </Row>
          ))}
          {mine.closed.map((c) => (
            <Row key={c.sessionName} onClick={() => onRestore(c)}>
              <span className="min-w-0 flex-1 truncate">{c.title}</span>
              <ToolBadge toolId={c.toolId} />
              <Chip>Restore</Chip>
              <HoverButton tip="Discard session" onClick={() => onDiscard(c)}>
                ×
              </HoverButton>
            </Row>
          ))}
          <Row onClick={onNew}>
            <Plus size={14} style={{ color: themeTokens.colors.accent }} />
            <span className="flex-1">New session</span>
          </Row>
        </div>
      )}
    </div>
  );
}

function HostFormView({
  form,
  onChange,
  onBack,
  onSubmit,
}: {
  form: HostForm;
  onChange: (form: HostForm) => void;
  onBack: () => void;
  onSubmit: () => void;
}) {
  const result = hostFromForm(form);
  const problem = 'problem' in result ? result.problem : null;
  const field = (key: 'username' | 'hostname' | 'name' | 'port', placeholder: string, extra = '') => (
    <input
      className={`rounded-lg px-3 py-2 text-sm outline-none ${extra}`}
      style={fieldStyle}
      placeholder={placeholder}
      value={form[key]}
      autoFocus={key === 'username'}
      onChange={(e) => onChange({ ...form, [key]: key === 'port' ? e.target.value.replace(/\D/g, '') : e.target.value })}
      onKeyDown={(e) => {
        if (e.key === 'Enter') onSubmit();
      }}
    />
  );
  return (
    <div className="flex flex-col gap-3 p-5" data-testid="host-form">
      {field('username', 'Username')}
      {field('hostname', 'Hostname or IP')}
      <div className="flex gap-2">
        {field('name', 'Display name (optional)', 'min-w-0 flex-1')}
        {field('port', '22', 'w-20')}
      </div>
      {problem && (
        <p data-testid="host-problem" className="text-sm" style={{ color: themeTokens.colors.danger }}>
          {problem}
        </p>
      )}
      <div className="flex justify-end gap-2">
        <SmallButton onClick={onBack}>Back</SmallButton>
        <button
          className="px-4 py-1.5 text-sm font-semibold disabled:opacity-40"
          style={accentButtonStyle}
          disabled={!('host' in result)}
          onClick={onSubmit}
        >
          {form.mode === 'edit' ? 'Save' : 'Connect'}
        </button>
      </div>
    </div>
  );
}

function Section({ title, extra, children }: { title: string; extra?: ReactNode; children: ReactNode }) {
  return (
    <section className="flex flex-col gap-1" data-section={title}>
      <div className="mb-1 flex items-center justify-between gap-2">
        <h3 className="text-xs font-semibold uppercase tracking-wide" style={{ color: themeTokens.colors.textSecondary }}>
          {title}
        </h3>
        {extra}
      </div>
      {children}
    </section>
  );
}

function Row({ children, onClick, testId }: { children: ReactNode; onClick: () => void; testId?: string }) {
  return (
    <div
      role="button"
      tabIndex={0}
      data-testid={testId}
      className="group flex cursor-pointer items-center gap-2 rounded-lg px-2 py-1.5 text-sm hover:bg-[var(--zeph-surface)]"
      onClick={onClick}
      onKeyDown={(e) => {
        if (e.key === 'Enter' && e.target === e.currentTarget) onClick();
      }}
    >
      {children}
    </div>
  );
}

// A button inside a row that only shows while the row is hovered, and does not choose the row.
function HoverButton({ tip, onClick, children }: { tip: string; onClick: () => void; children: ReactNode }) {
  return (
    <button
      title={tip}
      aria-label={tip}
      className="rounded px-1.5 text-xs opacity-0 group-hover:opacity-100 focus:opacity-100"
      style={{ color: themeTokens.colors.textSecondary }}
      onClick={(e) => {
        e.stopPropagation();
        onClick();
      }}
    >
      {children}
    </button>
  );
}

function SmallButton({ onClick, children }: { onClick: () => void; children: ReactNode }) {
  return (
    <button
      className="rounded-lg px-3 py-1 text-xs"
      style={{ border: `1px solid ${themeTokens.colors.border}`, color: themeTokens.colors.textPrimary }}
      onClick={onClick}
    >
      {children}
    </button>
  );
}

function ToolBadge({ toolId }: { toolId?: string }) {
  const tool = toolById(toolId);
  return tool ? <Chip>{tool.name}</Chip> : null;
}

function Quiet({ children }: { children: string }) {
  return (
    <span className="shrink-0 font-mono text-xs" style={{ color: themeTokens.colors.textSecondary }}>
      {children}
    </span>
  );
}

function Empty({ children }: { children: string }) {
  return (
    <p className="px-2 py-1 text-sm" style={{ color: themeTokens.colors.textSecondary }}>
      {children}
    </p>
  );
}
