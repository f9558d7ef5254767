// How advanced mode opens a terminal: a plain one under a title, one in a project folder, a
// session the multiplexer still keeps, or an SSH connection to a saved host or a device nearby.
// The dialog starts nothing itself: it hands a title and a folder, or a host, to its owner. Its
// state is in useNewSession.
import { useEffect, useRef, useState } from 'react';
import { accentButtonStyle, fieldStyle } from '../../lib/theme';
import { useSshHostStore, type SshHost } from '../../stores/sshHostStore';
import Modal, { ModalHeader } from '../common/Modal';
import { Empty, HoverButton, Quiet, Row, Section, SmallButton } from './NewSessionParts';
import { ClearQuestion, HostFormView, ProjectRow } from './NewSessionViews';
import { useNewSession } from './useNewSession';

export { hostFromForm, type DiscoveredService, type HostForm } from './useNewSession';
export { clearQuestion } from './NewSessionViews';

export interface NewSessionDialogProps {
  onConfirm: (title: string, folder?: string) => void;
  onConfirmSSH: (host: SshHost) => void;
  onClose: () => void;
  defaultName?: string;
}

export default function NewSessionDialog({ onConfirm, onConfirmSSH, onClose, defaultName }: NewSessionDialogProps) {
  const state = useNewSession({ onConfirm, onConfirmSSH, onClose });
  const { form, setForm, hosts, nearby, scanning, projects, loading, others, confirmClear, setConfirmClear } = state;
  const [title, setTitle] = useState(defaultName ?? '');
  const titleRef = useRef<HTMLInputElement>(null);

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

  return (
    <Modal testId="new-session-dialog" width={720} onEscape={form ? () => setForm(null) : onClose}>
      <ModalHeader title={state.heading} onClose={form ? () => setForm(null) : onClose} />
      {form ? (
        <HostFormView form={form} onChange={setForm} onBack={() => setForm(null)} onSubmit={state.submitForm} />
      ) : (
        <div className="flex min-h-0 flex-1 gap-5 overflow-y-auto p-5">
          <div className="flex min-w-0 flex-1 flex-col gap-5">
            <Section title="Nearby Devices" extra={scanning && <span className="animate-pulse text-xs text-zeph-accent">Scanning...</span>}>
              {nearby.map((device) => (
                <Row
                  key={`${device.service_name}-${device.ip_address ?? device.hostname}-${device.port}`}
                  onClick={() => state.connectTo(device)}
                >
                  <span>🌐</span>
                  <span className="min-w-0 flex-1 truncate">{device.service_name}</span>
                  <Quiet>{`${device.ip_address ?? device.hostname}:${device.port}`}</Quiet>
                </Row>
              ))}
              {nearby.length === 0 && !scanning && <Empty>No SSH devices found nearby.</Empty>}
            </Section>
            <Section title="SSH Hosts" extra={<SmallButton onClick={state.addHost}>+ Add</SmallButton>}>
              {hosts.map((host) => (
                <Row key={host.id} testId="ssh-host" onClick={() => state.pickHost(host)}>
                  <span>🌐</span>
                  <span className="min-w-0 flex-1 truncate">{host.name}</span>
                  <Quiet>{`${host.username}@${host.hostname}${host.port !== 22 ? `:${host.port}` : ''}`}</Quiet>
                  <HoverButton tip="Edit host" onClick={() => state.editHost(host)}>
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
                    open={state.sessions}
                    closed={state.closedSessions}
                    expanded={state.expanded === project.path}
                    onToggle={() => state.toggleProject(project.path)}
                    onNew={() => state.openInProject(project)}
                    onOpen={onClose}
                    onRestore={state.restore}
                    onDiscard={(c) => void state.discard(c)}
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
                  <ClearQuestion closed={state.closedSessions} onYes={() => void state.clearAll()} onNo={() => setConfirmClear(false)} />
                )}
                {others.map((closed) => (
                  <Row key={closed.sessionName} testId="other-session" onClick={() => state.restore(closed)}>
                    <span className="min-w-0 flex-1 truncate">{closed.title}</span>
                    <HoverButton tip="Discard session" onClick={() => void state.discard(closed)}>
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
