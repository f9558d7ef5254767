// The launcher's steps: the projects and the installed assistants looked up, a project chosen
// or created, a kept session continued or removed, an assistant chosen or installed.
import { useEffect, useRef, useState } from 'react';
import { invoke } from '../../lib/bridge';
import { aiToolCatalogue, checkCatalogueTools, type AiTool } from '../../lib/aiTools';
import { useBeginnerStore, type OnboardingStep } from '../../stores/beginnerStore';
import { startInstall, useInstallStore } from '../../stores/installStore';
import { useSessionStore } from '../../stores/sessionStore';
import type { ProjectFolder } from '../sessions/ProjectsPanel';
import { pickerEntries, type PickerEntry } from './onboardingEntries';

export interface OnboardingActions {
  onCreateSession: (name: string, folder: string, toolId: string | null) => void;
}

export function useOnboarding({ onCreateSession }: OnboardingActions) {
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

  const entriesOf = (project: ProjectFolder) => pickerEntries(sessions, closedSessions, project.path);
  const countOf = (project: ProjectFolder) => entriesOf(project).length;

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

  const start = () => {
    completeOnboarding();
    onCreateSession(projectName.trim(), selectedProject?.path ?? '', selectedToolId ?? null);
  };

  const editName = (name: string) => {
    setProjectName(name);
    setCreateError('');
  };

  const dots: OnboardingStep[] =
    step === 'session_picker'
      ? ['project_select', 'session_picker']
      : firstRun
        ? ['project_select', 'ai_model', 'ready']
        : ['project_select', 'ai_model'];

  return {
    step,
    dots,
    go,
    projectName,
    selectedToolId,
    selectedProject,
    projects,
    projectsLoading,
    installed,
    checkingTools,
    expandedToolId,
    installStates,
    creating,
    createError,
    entriesOf,
    countOf,
    chooseProject,
    createProject,
    editName,
    back,
    chooseTool,
    install,
    removeEntry,
    start,
  };
}

export type Onboarding = ReturnType<typeof useOnboarding>;
