// The new-session dialog's larger pieces: the question before the kept sessions are ended, a
// project with its sessions, and the SSH host form.
import { ChevronRight, Folder, Plus } from 'lucide-react';
import { accentButtonStyle, fieldStyle } from '../../lib/theme';
import { sessionsInFolder, type ClosedSession, type TerminalSession } from '../../stores/sessionStore';
import { Chip } from '../common/PanelParts';
import { HoverButton, Row, SmallButton, ToolBadge } from './NewSessionParts';
import type { ProjectFolder } from './ProjectsPanel';
import { hostFromForm, type HostForm } from './useNewSession';

export function clearQuestion(total: number, running: number): string {
  const sessions = total === 1 ? '1 session' : `${total} sessions`;
  return `End ${sessions} for good (${running} running), also those under projects?`;
}

// "Clear Sessions" ends every closed session, also those under projects and those still
// running: it says so before it does.
export function ClearQuestion({ closed, onYes, onNo }: { closed: ClosedSession[]; onYes: () => void; onNo: () => void }) {
  const running = closed.filter((c) => c.live).length;
  return (
    <div data-testid="clear-question" className="mb-2 rounded-lg border border-zeph-danger p-3 text-sm">
      <p>{clearQuestion(closed.length, running)}</p>
      <div className="mt-2 flex justify-end gap-2">
        <SmallButton onClick={onNo}>Keep</SmallButton>
        <button className="rounded-lg bg-zeph-danger px-3 py-1 text-xs font-semibold text-zeph-background" onClick={onYes}>
          End All
        </button>
      </div>
    </div>
  );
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

export function ProjectRow({ project, open, closed, expanded, onToggle, onNew, onOpen, onRestore, onDiscard }: ProjectRowProps) {
  const mine = sessionsInFolder(open, closed, project.path);
  const count = mine.active.length + mine.closed.length;
  return (
    <div data-project={project.name}>
      <Row onClick={onToggle}>
        <Folder size={15} className="text-zeph-accent" />
        <span className="min-w-0 flex-1 truncate">{project.name}</span>
        {count > 0 && <Chip>{String(count)}</Chip>}
        {count > 1 && <ChevronRight size={14} className={`[transition:transform_0.15s] ${expanded ? '[transform:rotate(90deg)]' : ''}`} />}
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
            <Plus size={14} className="text-zeph-accent" />
            <span className="flex-1">New session</span>
          </Row>
        </div>
      )}
    </div>
  );
}

export function HostFormView({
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
        <p data-testid="host-problem" className="text-sm text-zeph-danger">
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
