// The launcher's pieces: a kept session's row, an assistant's card with its install, and the
// headings, labels, dividers and back button of its steps.
import { hasAutomaticInstall, installInfoForPlatform, toolById, type AiTool } from '../../lib/aiTools';
import { accentButtonStyle } from '../../lib/theme';
import type { InstallState } from '../../stores/installStore';
import { Chip } from '../common/PanelParts';
import { InstallSteps } from '../tools/ToolSetupDialog';
import { ageLabel, type PickerEntry } from './onboardingEntries';

export function SessionRow({ entry, onChoose, onDelete }: { entry: PickerEntry; onChoose: () => void; onDelete: () => void }) {
  const badge = entry.isActive ? 'Active' : entry.live ? 'Running' : 'Restore';
  return (
    <div className="flex items-center gap-1" data-session-entry={entry.sessionName}>
      <button
        className="flex min-w-0 flex-1 items-center gap-2 rounded-lg px-3 py-2 text-left hover:bg-[var(--zeph-surface)]"
        onClick={onChoose}
      >
        <span className="flex min-w-0 flex-1 flex-col gap-1">
          <span className="truncate text-sm">{toolById(entry.toolId)?.name ?? (entry.title || entry.sessionName)}</span>
          <span className="truncate font-mono text-xs text-zeph-text-secondary">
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
      <button title="Delete session" aria-label="Delete session" className="px-2 text-lg text-zeph-text-secondary" onClick={onDelete}>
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

export function ToolCard({ tool, checking, installed, selected, expanded, install, onChoose, onInstall }: ToolCardProps) {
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
      className={`flex flex-col rounded-lg ${expanded ? 'col-span-2' : ''} border ${selected ? 'border-zeph-accent' : 'border-zeph-border'}`}
    >
      <button className="flex flex-col gap-1 p-3 text-left" onClick={onChoose}>
        <span className="flex items-center justify-between gap-2">
          <span className="font-semibold">{tool.name}</span>
          <Chip accent={installed && !checking}>
            {install.status === 'running' ? 'Installing...' : checking ? '...' : installed ? 'Installed' : 'Not found'}
          </Chip>
        </span>
        <span className="text-xs text-zeph-text-secondary">{tool.description}</span>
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
                  className="max-h-[180px] overflow-y-auto whitespace-pre-wrap rounded-md border border-zeph-border bg-zeph-background p-2 font-mono text-xs"
                >
                  {install.logs.join('\n')}
                </pre>
              )}
              {install.status === 'error' && (
                <p className="text-xs text-zeph-danger">Auto-install failed. You can retry above or follow the manual steps below.</p>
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

export function Heading({ title, line }: { title: string; line: string }) {
  return (
    <div className="text-center">
      <h2 className="text-xl font-bold">{title}</h2>
      <p className="text-sm text-zeph-text-secondary">{line}</p>
    </div>
  );
}

export function Label({ children }: { children: string }) {
  return <span className="text-xs font-semibold uppercase tracking-wide text-zeph-text-secondary">{children}</span>;
}

export function Divider({ children }: { children: string }) {
  return (
    <div className="flex items-center gap-2 text-xs text-zeph-text-secondary">
      <span className="h-px flex-1 bg-zeph-border" />
      {children}
      <span className="h-px flex-1 bg-zeph-border" />
    </div>
  );
}

export function BackButton({ onClick }: { onClick: () => void }) {
  return (
    <button className="self-start text-sm text-zeph-text-secondary" onClick={onClick}>
      Back
    </button>
  );
}
