// The project folders of ~/ZephForge: a pick moves the active terminal into one; a new name
// creates a folder (with its starter files) and moves there.
import { useEffect, useState } from 'react';
import { ChevronRight, Folder } from 'lucide-react';
import { invoke } from '../../lib/bridge';
import { posixWord } from '../../lib/shell';
import { accentButtonStyle, themeTokens } from '../../lib/theme';
import { PanelHeader, Spinner } from '../common/PanelParts';

export interface ProjectFolder {
  name: string;
  path: string;
}

export interface ProjectsPanelProps {
  // Types one command line into the active terminal (nothing when there is none).
  onSelectFolder: (line: string) => void;
  onClose: () => void;
}

// The path as the back end gave it, so the line names the folder that exists, whatever it holds.
export function changeFolderLine(path: string): string {
  return `cd ${posixWord(path)} && clear`;
}

export default function ProjectsPanel({ onSelectFolder, onClose }: ProjectsPanelProps) {
  const [projects, setProjects] = useState<ProjectFolder[]>([]);
  const [loading, setLoading] = useState(true);
  const [error, setError] = useState('');
  const [newName, setNewName] = useState('');
  // Why the last creation was refused, shown under the name field.
  const [createError, setCreateError] = useState('');

  useEffect(() => {
    let gone = false;
    invoke<ProjectFolder[]>('list_project_folders').then(
      (list) => {
        if (gone) return;
        setProjects(list);
        setLoading(false);
      },
      (err) => {
        if (gone) return;
        setError(String(err));
        setLoading(false);
      },
    );
    return () => {
      gone = true;
    };
  }, []);

  const pick = (project: ProjectFolder) => {
    onSelectFolder(changeFolderLine(project.path));
    onClose();
  };

  const create = async () => {
    const name = newName.trim();
    if (!name) return;
    try {
      const path = await invoke<string>('create_project_folder', { name });
      onSelectFolder(changeFolderLine(path));
      onClose();
    } catch (err) {
      console.error('[ProjectsPanel] create_project_folder failed:', err);
      setCreateError(err instanceof Error ? err.message : String(err));
    }
  };

  return (
    <div className="flex h-full flex-col" data-testid="projects-panel">
      <PanelHeader title="Projects" subtitle="~/ZephForge" onClose={onClose} />
      {!loading && !error && (
        <div className="flex shrink-0 flex-col gap-2 px-4 py-3">
          <div className="flex gap-2">
            <input
              // Shown once the list is in: typing goes here from then on.
              autoFocus
              className="min-w-0 flex-1 bg-zeph-surface px-3 py-1.5 text-sm outline-none"
              style={{
                border: `1px solid ${themeTokens.colors.border}`,
                borderRadius: themeTokens.radius.input,
              }}
              placeholder="New project name..."
              value={newName}
              onChange={(e) => {
                setNewName(e.target.value);
                setCreateError('');
              }}
              onKeyDown={(e) => {
                if (e.key === 'Enter') void create();
              }}
            />
            <button className="px-3 py-1.5 text-sm font-semibold" style={accentButtonStyle} onClick={() => void create()}>
              Create
            </button>
          </div>
          {createError && (
            <p data-create-error className="text-sm text-zeph-danger">
              {createError}
            </p>
          )}
        </div>
      )}
      <div className="min-h-0 flex-1 overflow-y-auto px-2 pb-3">
        {loading ? (
          <Spinner />
        ) : error ? (
          <p className="px-2 py-4 text-sm text-zeph-danger">{error}</p>
        ) : projects.length === 0 ? (
          <p className="px-2 py-4 text-sm text-zeph-text-secondary">No projects yet. Create a folder in ~/ZephForge to get started.</p>
        ) : (
          projects.map((project) => (
            <button
              key={project.path}
              className="flex w-full items-center gap-3 rounded px-2 py-2 text-left text-sm hover:bg-white/5"
              onClick={() => pick(project)}
            >
              <Folder size={16} className="text-zeph-accent" />
              <span className="min-w-0 flex-1 truncate">{project.name}</span>
              <ChevronRight size={16} className="text-zeph-text-secondary" />
            </button>
          ))
        )}
      </div>
    </div>
  );
}
