// The session launcher of beginner mode: pick or create a project, continue one of its kept
// sessions or choose an assistant (installing a missing one, its output shown live), and hand
// the choice to the host, which opens the one session.
import { useEffect, useRef, useState, type ReactNode } from 'react';
import { Check, ChevronRight } from 'lucide-react';
import { invoke } from '../../lib/bridge';
import {
  aiToolCatalogue,
  checkCatalogueTools,
  hasAutomaticInstall,
  installInfoForPlatform,
  toolById,
  type AiTool,
} from '../../lib/aiTools';
import { accentButtonStyle, fieldStyle, themeTokens } from '../../lib/theme';
import { useBeginnerStore, type OnboardingStep } from '../../stores/beginnerStore';
import { IDLE_INSTALL, startInstall, useInstallStore, type InstallState } from '../../stores/installStore';
import { sessionsInFolder, useSessionStore, type ClosedSession, type TerminalSession } from '../../stores/sessionStore';
import Modal from '../common/Modal';
import { Chip, CloseButton } from '../common/PanelParts';
import type { ProjectFolder } from '../sessions/ProjectsPanel';
import { InstallSteps } from '../tools/ToolSetupDialog';

export interface OnboardingWizardProps {
  onCreateSession: (name: string, folder: string, toolId: string | null) => void;
  onRestoreSession: (sessionName: string) => void;
  onClose: () => void;
}

export interface PickerEntry extends ClosedSession {
  isActive: boolean;
}

// "<n>s ago" up to a minute, then minutes, hours and days; a time in the future is now.
export function ageLabel(time: number | undefined, nowMs = Date.now()): string {
  if (!time) return 'Unknown';
  const d = Math.max(0, Math.floor(nowMs / 1000) - time);
  if (d < 60) return `${d}s ago`;
  if (d < 3600) return `${Math.floor(d / 60)}m ago`;
  if (d < 86400) return `${Math.floor(d / 3600)}h ago`;
  return `${Math.floor(d / 86400)}d ago`;
}

// A project's sessions, open ones first, as the picker lists them.
export function pickerEntries(open: TerminalSession[], closed: ClosedSession[], folder: string): PickerEntry[] {
  const mine = sessionsInFolder(open, closed, folder);
  return [
    ...mine.active.map((s) => ({
      sessionName: s.sessionName ?? '',
      title: s.title,
      toolId: s.toolId,
      initialDir: s.initialDir,
      origin: s.origin,
      platform: s.platform,
      createdAt: s.createdAt,
      lastUpdated: s.lastUpdated,
      attached: true,
      live: true,
      isActive: true,
    })),
    ...mine.closed.map((c) => ({
      sessionName: c.sessionName,
      title: c.title,
      toolId: c.toolId,
      initialDir: c.initialDir,
      origin: c.origin,
      platform: c.platform,
      createdAt: c.createdAt,
      lastUpdated: c.lastUpdated,
      attached: c.attached ?? false,
      live: c.live ?? false,
      isActive: false,
    })),
  ];
}

export default function OnboardingWizard({ onCreateSession, onRestoreSession, onClose }: OnboardingWizardProps) {
  const step = useBeginnerStore((s) => s.onboardingStep);
  const projectName = useBeginnerStore((s) => s.projectName);
  const selectedToolId = useBeginnerStore((s) => s.selectedToolId);
  const firstRun = !useBeginnerStore((s) => s.hasCompletedOnboarding);
  const sessions = useSessionStore((s) => s.sessions);
  const closedSessions = useSessionStore((s) => s.closedSessions);
  const [projects, setProjects] = useState<ProjectFolder[]>([]);
  const [projectsLoading, setProjectsLoading] = useState(true);
  const [installed, setInstalled] = useState<Record<string, boolean>>({});
  const [checkingTools, setCheckingTools] = useState(true);
  const [expandedToolId, setExpandedToolId] = useState<string | null>(null);
  const [creating, setCreating] = useState(false);
  const [createError, setCreateError] = useState('');
  const [selectedProject, setSelectedProject] = useState<ProjectFolder | null>(null);
  const installStates = useInstallStore((s) => s.installs);
  const gone = useRef(false);
  const { setOnboardingStep: go, setProjectName, setSelectedToolId, completeOnboarding } = useBeginnerStore.getState();

  const checkTools = async () => {
    setCheckingTools(true);
    let found: Map<string, boolean> | null = null;
    try {
      found = await checkCatalogueTools();
    } catch (err) {
      console.error('[OnboardingWizard] check_tools failed:', err);
    }
    if (gone.current) return;
    setInstalled(Object.fromEntries(aiToolCatalogue.map((t) => [t.id, found?.get(t.checkBinary) ?? false])));
    setCheckingTools(false);
  };

  useEffect(() => {
    gone.current = false;
    invoke<ProjectFolder[]>('list_project_folders')
      .then(
        (list) => !gone.current && setProjects(Array.isArray(list) ? list : []),
        (err) => console.error('[OnboardingWizard] list_project_folders failed:', err),
      )
      .finally(() => !gone.current && setProjectsLoading(false));
    // The check's state changes come after its request: the rule cannot see through the call.
    // eslint-disable-next-line react-hooks/set-state-in-effect
    void checkTools();
    // A finished install, also one started by an earlier opening, is seen by a tool check.
    const unsubscribe = useInstallStore.subscribe((now, before) => {
      const finished = Object.entries(now.installs).some(
        ([id, state]) => state.status === 'success' && before.installs[id]?.status !== 'success',
      );
      if (finished) void checkTools();
    });
    return () => {
      gone.current = true;
      unsubscribe();
    };
  }, []);

  const countOf = (project: ProjectFolder) => pickerEntries(sessions, closedSessions, project.path).length;

  const chooseProject = (project: ProjectFolder) => {
    setSelectedProject(project);
    setProjectName(project.name);
    go(countOf(project) === 0 ? 'ai_model' : 'session_picker');
  };

  const createProject = async () => {
    const name = projectName.trim();
    if (!name || creating) return;
    setCreating(true);
    setCreateError('');
    try {
      const path = await invoke<string>('create_project_folder', { name });
      setSelectedProject({ name, path });
      go('ai_model');
    } catch (err) {
      setCreateError(String(err));
    } finally {
      setCreating(false);
    }
  };

  const back = () => {
    setSelectedProject(null);
    go('project_select');
  };

  const sessionName = () => projectName.trim() || selectedProject?.name || 'Project';

  const chooseTool = (tool: AiTool) => {
    if (!installed[tool.id]) {
      setExpandedToolId((id) => (id === tool.id ? null : tool.id));
      return;
    }
    setSelectedToolId(tool.id);
    setExpandedToolId(null);
    if (firstRun) go('ready');
    else onCreateSession(sessionName(), selectedProject?.path ?? '', tool.id);
  };

  // The install outlives the launcher: it goes on when the launcher closes.
  const install = (tool: AiTool) => void startInstall(tool.id);

  const removeEntry = (entry: PickerEntry) => {
    const store = useSessionStore.getState();
    if (entry.isActive) {
      const open = store.sessions.find((s) => s.sessionName === entry.sessionName);
      if (open) store.closeSession(open.id);
      invoke('kill_session', { name: entry.sessionName }).catch((err) => console.error('[OnboardingWizard] kill_session failed:', err));
    }
    useSessionStore.getState().removeClosedSession(entry.sessionName);
  };

  const dots: OnboardingStep[] =
    step === 'session_picker'
      ? ['project_select', 'session_picker']
      : firstRun
        ? ['project_select', 'ai_model', 'ready']
        : ['project_select', 'ai_model'];

  let body: ReactNode;
  if (step === 'session_picker' && selectedProject) {
    const entries = pickerEntries(sessions, closedSessions, selectedProject.path);
    body = (
      <>
        <Heading title={selectedProject.name} line="Continue a session or start one with a different AI." />
        {entries.length > 0 && (
          <>
            <Label>Continue where you left off</Label>
            <div className="flex max-h-[180px] flex-col gap-1 overflow-y-auto">
              {entries.map((entry) => (
                <SessionRow
                  key={entry.sessionName || entry.title}
                  entry={entry}
                  onChoose={() => (entry.isActive ? onClose() : onRestoreSession(entry.sessionName))}
                  onDelete={() => removeEntry(entry)}
                />
              ))}
            </div>
          </>
        )}
        <Divider>or try a different AI</Divider>
        <button
          className="flex flex-col rounded-lg p-3 text-left"
          style={{ border: `1px solid ${themeTokens.colors.border}` }}
          onClick={() => go('ai_model')}
        >
          <span className="font-semibold">Start with a new AI</span>
          <span className="text-xs" style={{ color: themeTokens.colors.textSecondary }}>
            Choose Claude, Copilot, Gemini, Codex, and more
          </span>
        </button>
        <BackButton onClick={back} />
      </>
    );
  } else if (step === 'ai_model') {
    body = (
      <>
        <Heading title="Choose your AI tool" line="Pick the AI coding assistant you want to use." />
        <div className="grid grid-cols-2 gap-2">
          {aiToolCatalogue.map((tool) => (
            <ToolCard
              key={tool.id}
              tool={tool}
              checking={checkingTools}
              installed={installed[tool.id] === true}
              selected={tool.id === selectedToolId}
              expanded={expandedToolId === tool.id && installed[tool.id] !== true}
              install={installStates[tool.id] ?? IDLE_INSTALL}
              onChoose={() => chooseTool(tool)}
              onInstall={() => install(tool)}
            />
          ))}
        </div>
        <BackButton onClick={back} />
      </>
    );
  } else if (step === 'ready') {
    body = (
      <div className="flex flex-col items-center gap-3 py-2 text-center">
        <Check size={48} style={{ color: themeTokens.colors.accent }} />
        <h2 className="text-xl font-bold">You&apos;re all set</h2>
        <p className="text-sm">
          Project <b>{projectName}</b> with <b>{toolById(selectedToolId)?.name ?? 'AI'}</b>
        </p>
        <button
          className="px-5 py-2 text-sm font-semibold"
          style={accentButtonStyle}
          onClick={() => {
            completeOnboarding();
            onCreateSession(projectName.trim(), selectedProject?.path ?? '', selectedToolId ?? null);
          }}
        >
          Start Building
        </button>
        <button className="text-xs underline" style={{ color: themeTokens.colors.textSecondary }} onClick={() => go('ai_model')}>
          Change selection
        </button>
      </div>
    );
  } else {
    body = (
      <>
        <Heading title="Open a Project" line="Choose an existing project or create a new one." />
        {projectsLoading ? (
          <p className="text-sm" style={{ color: themeTokens.colors.textSecondary }}>
            Loading projects...
          </p>
        ) : (
          projects.length > 0 && (
            <>
              <Label>Your projects</Label>
              <div className="flex max-h-[220px] flex-col gap-1 overflow-y-auto">
                {projects.map((project) => {
                  const count = countOf(project);
                  return (
                    <button
                      key={project.path}
                      data-project={project.name}
                      className="flex items-center gap-3 rounded-lg px-3 py-2 text-left hover:bg-[var(--zeph-surface)]"
                      onClick={() => chooseProject(project)}
                    >
                      <span className="flex min-w-0 flex-1 flex-col">
                        <span className="truncate text-sm">{project.name}</span>
                        <span className="truncate font-mono text-xs" style={{ color: themeTokens.colors.textSecondary }}>
                          {`~/ZephForge/${project.name}`}
                        </span>
                      </span>
                      {count > 0 && <Chip>{count === 1 ? '1 session' : `${count} sessions`}</Chip>}
                      <ChevronRight size={16} style={{ color: themeTokens.colors.textSecondary }} />
                    </button>
                  );
                })}
              </div>
              <Divider>or create new</Divider>
            </>
          )
        )}
        <input
          // The launcher opens for this: typing starts at once.
          autoFocus
          className="w-full rounded-lg px-3 py-2 text-sm outline-none"
          style={fieldStyle}
          placeholder="New project name"
          value={projectName}
          onChange={(e) => {
            setProjectName(e.target.value);
            setCreateError('');
          }}
          onKeyDown={(e) => {
            if (e.key === 'Enter') void createProject();
          }}
        />
        {createError && (
          <p className="text-sm" style={{ color: themeTokens.colors.danger }}>
            {createError}
          </p>
        )}
        <button
          className="px-4 py-2 text-sm font-semibold disabled:opacity-40"
          style={accentButtonStyle}
          disabled={!projectName.trim() || creating}
          onClick={() => void createProject()}
        >
          {creating ? 'Creating...' : 'Create Project'}
        </button>
      </>
    );
  }

  return (
    <Modal testId="launcher" width={560} onEscape={onClose}>
      <div className="relative flex flex-col gap-3 overflow-y-auto p-6" data-step={step}>
        <div className="absolute right-3 top-2">
          <CloseButton onClose={onClose} />
        </div>
        <div className="flex justify-center gap-1.5" data-step-dots>
          {dots.map((d) => (
            <span
              key={d}
              className="h-2 w-2 rounded-full"
              style={{ background: d === step ? themeTokens.colors.accent : themeTokens.colors.border }}
            />
          ))}
        </div>
        {body}
      </div>
    </Modal>
  );
}

function SessionRow({ entry, onChoose, onDelete }: { entry: PickerEntry; onChoose: () => void; onDelete: () => void }) {
  const badge = entry.isActive ? 'Active' : entry.live ? 'Running' : 'Restore';
  return (
    <div className="flex items-center gap-1" data-session-entry={entry.sessionName}>
      <button
        className="flex min-w-0 flex-1 items-center gap-2 rounded-lg px-3 py-2 text-left hover:bg-[var(--zeph-surface)]"
        onClick={onChoose}
      >
        <span className="flex min-w-0 flex-1 flex-col gap-1">
          <span className="truncate text-sm">{toolById(entry.toolId)?.name ?? (entry.title || entry.sessionName)}</span>
          <span className="truncate font-mono text-xs" style={{ color: themeTokens.colors.textSecondary }}>
            {entry.sessionName + (entry.initialDir ? ` · ${entry.initialDir}` : '')}
          </span>
          <span className="flex flex-wrap gap-1">
            <Chip>{`updated ${ageLabel(entry.lastUpdated)}`}</Chip>
            {entry.attached && <Chip accent>attached</Chip>}
            <Chip>{entry.live ? 'running' : 'stopped'}</Chip>
            {entry.createdAt ? <Chip>{`created ${ageLabel(entry.createdAt)}`}</Chip> : null}
            {entry.origin && <Chip>{entry.origin}</Chip>}
            {entry.platform && <Chip>{entry.platform}</Chip>}
          </span>
        </span>
        <Chip accent={entry.isActive}>{badge}</Chip>
      </button>
      <button
        title="Delete session"
        aria-label="Delete session"
        className="px-2 text-lg"
        style={{ color: themeTokens.colors.textSecondary }}
        onClick={onDelete}
      >
        ×
      </button>
    </div>
  );
}

interface ToolCardProps {
  tool: AiTool;
  checking: boolean;
  installed: boolean;
  selected: boolean;
  expanded: boolean;
  install: InstallState;
  onChoose: () => void;
  onInstall: () => void;
}

function ToolCard({ tool, checking, installed, selected, expanded, install, onChoose, onInstall }: ToolCardProps) {
  const info = installInfoForPlatform(tool);
  const label =
    install.status === 'running'
      ? `Installing ${tool.name}...`
      : install.status === 'error'
        ? `Retry install ${tool.name}`
        : `Install ${tool.name} automatically`;
  return (
    <div
      data-tool-card={tool.id}
      className={`flex flex-col rounded-lg ${expanded ? 'col-span-2' : ''}`}
      style={{ border: `1px solid ${selected ? themeTokens.colors.accent : themeTokens.colors.border}` }}
    >
      <button className="flex flex-col gap-1 p-3 text-left" onClick={onChoose}>
        <span className="flex items-center justify-between gap-2">
          <span className="font-semibold">{tool.name}</span>
          <Chip accent={installed && !checking}>
            {install.status === 'running' ? 'Installing...' : checking ? '...' : installed ? 'Installed' : 'Not found'}
          </Chip>
        </span>
        <span className="text-xs" style={{ color: themeTokens.colors.textSecondary }}>
          {tool.description}
        </span>
      </button>
      {expanded && (
        <div className="flex flex-col gap-3 px-3 pb-3" data-install-panel>
          <span className="text-sm font-semibold">{`Install ${tool.name}`}</span>
          {hasAutomaticInstall() && (
            <>
              <button
                className="px-3 py-2 text-sm font-semibold disabled:opacity-60"
                style={accentButtonStyle}
                disabled={install.status === 'running'}
                onClick={onInstall}
              >
                {label}
              </button>
              {install.logs.length > 0 && (
                <pre
                  data-install-log
                  className="max-h-[180px] overflow-y-auto whitespace-pre-wrap rounded-md p-2 font-mono text-xs"
                  style={{ background: themeTokens.colors.background, border: `1px solid ${themeTokens.colors.border}` }}
                >
                  {install.logs.join('\n')}
                </pre>
              )}
              {install.status === 'error' && (
                <p className="text-xs" style={{ color: themeTokens.colors.danger }}>
                  Auto-install failed. You can retry above or follow the manual steps below.
                </p>
              )}
              {install.status === 'success' && tool.id === 'copilot' && (
                <p className="text-xs">
                  Run <code>gh auth login</code> in a terminal before using Copilot.
                </p>
              )}
              <Divider>or install manually</Divider>
            </>
          )}
          <InstallSteps steps={info.installSteps} />
        </div>
      )}
    </div>
  );
}

function Heading({ title, line }: { title: string; line: string }) {
  return (
    <div className="text-center">
      <h2 className="text-xl font-bold">{title}</h2>
      <p className="text-sm" style={{ color: themeTokens.colors.textSecondary }}>
        {line}
      </p>
    </div>
  );
}

function Label({ children }: { children: string }) {
  return (
    <span className="text-xs font-semibold uppercase tracking-wide" style={{ color: themeTokens.colors.textSecondary }}>
      {children}
    </span>
  );
}

function Divider({ children }: { children: string }) {
  return (
    <div className="flex items-center gap-2 text-xs" style={{ color: themeTokens.colors.textSecondary }}>
      <span className="h-px flex-1" style={{ background: themeTokens.colors.border }} />
      {children}
      <span className="h-px flex-1" style={{ background: themeTokens.colors.border }} />
    </div>
  );
}

function BackButton({ onClick }: { onClick: () => void }) {
  return (
    <button className="self-start text-sm" style={{ color: themeTokens.colors.textSecondary }} onClick={onClick}>
      Back
    </button>
  );
}
