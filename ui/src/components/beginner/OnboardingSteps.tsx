// The launcher's four steps, each drawn from the launcher's state.
import { Check, ChevronRight } from 'lucide-react';
import { aiToolCatalogue, toolById } from '../../lib/aiTools';
import { accentButtonStyle, fieldStyle } from '../../lib/theme';
import { IDLE_INSTALL } from '../../stores/installStore';
import { Chip } from '../common/PanelParts';
import type { ProjectFolder } from '../sessions/ProjectsPanel';
import { BackButton, Divider, Heading, Label, SessionRow, ToolCard } from './OnboardingParts';
import type { Onboarding } from './useOnboarding';

export function SessionPickerStep({
  state,
  project,
  onClose,
  onRestoreSession,
}: {
  state: Onboarding;
  project: ProjectFolder;
  onClose: () => void;
  onRestoreSession: (sessionName: string) => void;
}) {
  const entries = state.entriesOf(project);
  return (
    <>
      <Heading title={project.name} line="Continue a session or start one with a different AI." />
      {entries.length > 0 && (
        <>
          <Label>Continue where you left off</Label>
          <div className="flex max-h-[180px] flex-col gap-1 overflow-y-auto">
            {entries.map((entry) => (
              <SessionRow
                key={entry.sessionName || entry.title}
                entry={entry}
                onChoose={() => (entry.isActive ? onClose() : onRestoreSession(entry.sessionName))}
                onDelete={() => state.removeEntry(entry)}
              />
            ))}
          </div>
        </>
      )}
      <Divider>or try a different AI</Divider>
      <button className="flex flex-col rounded-lg border border-zeph-border p-3 text-left" onClick={() => state.go('ai_model')}>
        <span className="font-semibold">Start with a new AI</span>
        <span className="text-xs text-zeph-text-secondary">Choose Claude, Copilot, Gemini, Codex, and more</span>
      </button>
      <BackButton onClick={state.back} />
    </>
  );
}

export function ToolStep({ state }: { state: Onboarding }) {
  const { installed, checkingTools, selectedToolId, expandedToolId, installStates } = state;
  return (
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
            onChoose={() => state.chooseTool(tool)}
            onInstall={() => state.install(tool)}
          />
        ))}
      </div>
      <BackButton onClick={state.back} />
    </>
  );
}

export function ReadyStep({ state }: { state: Onboarding }) {
  return (
    <div className="flex flex-col items-center gap-3 py-2 text-center">
      <Check size={48} className="text-zeph-accent" />
      <h2 className="text-xl font-bold">You&apos;re all set</h2>
      <p className="text-sm">
        Project <b>{state.projectName}</b> with <b>{toolById(state.selectedToolId)?.name ?? 'AI'}</b>
      </p>
      <button className="px-5 py-2 text-sm font-semibold" style={accentButtonStyle} onClick={state.start}>
        Start Building
      </button>
      <button className="text-xs text-zeph-text-secondary underline" onClick={() => state.go('ai_model')}>
        Change selection
      </button>
    </div>
  );
}

export function ProjectStep({ state }: { state: Onboarding }) {
  const { projects, projectsLoading, projectName, creating, createError } = state;
  return (
    <>
      <Heading title="Open a Project" line="Choose an existing project or create a new one." />
      {projectsLoading ? (
        <p className="text-sm text-zeph-text-secondary">Loading projects...</p>
      ) : (
        projects.length > 0 && (
          <>
            <Label>Your projects</Label>
            <div className="flex max-h-[220px] flex-col gap-1 overflow-y-auto">
              {projects.map((project) => {
                const count = state.countOf(project);
                return (
                  <button
                    key={project.path}
                    data-project={project.name}
                    className="flex items-center gap-3 rounded-lg px-3 py-2 text-left hover:bg-[var(--zeph-surface)]"
                    onClick={() => state.chooseProject(project)}
                  >
                    <span className="flex min-w-0 flex-1 flex-col">
                      <span className="truncate text-sm">{project.name}</span>
                      <span className="truncate font-mono text-xs text-zeph-text-secondary">{`~/ZephForge/${project.name}`}</span>
                    </span>
                    {count > 0 && <Chip>{count === 1 ? '1 session' : `${count} sessions`}</Chip>}
                    <ChevronRight size={16} className="text-zeph-text-secondary" />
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
        onChange={(e) => state.editName(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === 'Enter') void state.createProject();
        }}
      />
      {createError && <p className="text-sm text-zeph-danger">{createError}</p>}
      <button
        className="px-4 py-2 text-sm font-semibold disabled:opacity-40"
        style={accentButtonStyle}
        disabled={!projectName.trim() || creating}
        onClick={() => void state.createProject()}
      >
        {creating ? 'Creating...' : 'Create Project'}
      </button>
    </>
  );
}
