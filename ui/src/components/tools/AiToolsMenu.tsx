// The sidebar's AI tools menu: which assistants are installed (asked again at every opening),
// and a choice that starts one in the active terminal or explains how to install it.
import { useEffect, useRef, useState } from 'react';
import { Layers } from 'lucide-react';
import { aiToolCatalogue, checkCatalogueTools, type AiTool } from '../../lib/aiTools';
import { besideButton, type PopoutPlace } from '../../lib/popout';
import { useInstallStore } from '../../stores/installStore';

export interface AiToolsMenuProps {
  onLaunchTool: (command: string, id: string) => void;
  onShowToolSetup: (tool: AiTool) => void;
}

export default function AiToolsMenu({ onLaunchTool, onShowToolSetup }: AiToolsMenuProps) {
  const [open, setOpen] = useState(false);
  const [place, setPlace] = useState<PopoutPlace | null>(null);
  const installs = useInstallStore((s) => s.installs);
  // Executable name -> available; lives as long as the button, so a failed check keeps it.
  const [available, setAvailable] = useState<Map<string, boolean>>(() => new Map());
  const root = useRef<HTMLDivElement>(null);

  useEffect(() => {
    if (!open) return;
    let gone = false;
    checkCatalogueTools().then(
      (found) => !gone && setAvailable(found),
      (err) => console.error('[AiToolsMenu] check_tools failed:', err),
    );
    const outside = (e: MouseEvent) => {
      if (!root.current?.contains(e.target as Node)) setOpen(false);
    };
    document.addEventListener('mousedown', outside);
    return () => {
      gone = true;
      document.removeEventListener('mousedown', outside);
    };
  }, [open]);

  const choose = (tool: AiTool) => {
    setOpen(false);
    if (available.get(tool.checkBinary)) onLaunchTool(tool.command, tool.id);
    else onShowToolSetup(tool);
  };

  return (
    <div ref={root} className="relative">
      <button
        type="button"
        aria-label="Let's ZephCraft"
        data-tip="Let's ZephCraft"
        className="sidebar-button sidebar-tooltip flex h-9 w-10 shrink-0 items-center justify-center rounded-lg hover:bg-[var(--zeph-border)] text-zeph-accent"
        onClick={() => {
          setPlace(besideButton(root.current));
          setOpen((o) => !o);
        }}
      >
        <Layers size={16} />
      </button>
      {open && (
        <div
          data-testid="ai-tools-menu"
          className="fixed z-[9100] flex w-[280px] flex-col overflow-y-auto rounded-xl border border-zeph-border bg-zeph-background-top py-2 shadow-xl"
          style={place ?? undefined}
        >
          <div className="px-3 pb-2 text-xs font-semibold uppercase tracking-wide text-zeph-text-secondary">AI Tools</div>
          {aiToolCatalogue.map((tool) => {
            const installed = available.get(tool.checkBinary) === true;
            const installing = installs[tool.id]?.status === 'running';
            return (
              <button
                key={tool.id}
                data-tool={tool.id}
                data-installed={installed ? 'true' : 'false'}
                className="flex items-center gap-3 px-3 py-2 text-left hover:bg-[var(--zeph-surface)]"
                onClick={() => choose(tool)}
              >
                <span
                  data-status-dot
                  className={`h-2 w-2 shrink-0 rounded-full ${installed ? 'bg-zeph-accent' : 'bg-zeph-text-secondary'}`}
                />
                <span className="flex min-w-0 flex-col">
                  <span className="truncate text-sm">{tool.name}</span>
                  <span className="truncate text-xs text-zeph-text-secondary">
                    {installing ? `Installing ${tool.name}...` : tool.description}
                  </span>
                </span>
              </button>
            );
          })}
        </div>
      )}
    </div>
  );
}
