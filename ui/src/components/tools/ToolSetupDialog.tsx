// How to install a tool that is missing: the platform's steps, its one install command to copy
// or to type into the active terminal, and the maker's documentation.
import { useEffect, useState } from 'react';
import { openExternal } from '../../lib/bridge';
import { installInfoForPlatform, type AiTool, type InstallStep } from '../../lib/aiTools';
import { accentButtonStyle, themeTokens } from '../../lib/theme';
import { useInstallStore } from '../../stores/installStore';
import Modal, { ModalHeader } from '../common/Modal';

export interface ToolSetupDialogProps {
  tool: AiTool;
  onRunInTerminal: (command: string) => void;
  onClose: () => void;
}

const COPIED_MS = 2000;

export function InstallSteps({ steps }: { steps: InstallStep[] }) {
  return (
    <ol className="flex flex-col gap-3" data-install-steps>
      {steps.map((step, i) => (
        <li key={i} className="text-sm">
          <div>{`${i + 1}. ${step.instruction}`}</div>
          {step.command && (
            <code className="mt-1 block select-text break-all rounded-md border border-zeph-border bg-zeph-background px-2 py-1 font-mono text-xs">
              {step.command}
            </code>
          )}
        </li>
      ))}
    </ol>
  );
}

export default function ToolSetupDialog({ tool, onRunInTerminal, onClose }: ToolSetupDialogProps) {
  const info = installInfoForPlatform(tool);
  const [copied, setCopied] = useState(false);
  // An install started from the launcher may still be under way: a second one is not offered.
  const installing = useInstallStore((s) => s.installs[tool.id]?.status === 'running');
  useEffect(() => {
    if (!copied) return;
    const timer = setTimeout(() => setCopied(false), COPIED_MS);
    return () => clearTimeout(timer);
  }, [copied]);

  const copy = () =>
    navigator.clipboard.writeText(info.copyCommand).then(
      () => setCopied(true),
      () => {},
    );

  const corner = { borderRadius: themeTokens.radius.button };
  return (
    <Modal testId="tool-setup-dialog" width={520} onEscape={onClose}>
      <ModalHeader title="Install Tool" onClose={onClose} />
      <div className="flex max-h-[70vh] flex-col gap-4 overflow-y-auto p-5">
        <div className="flex items-start gap-3">
          <span className="text-2xl">⚠️</span>
          <div>
            <p className="font-semibold">{`${tool.name} is not installed`}</p>
            <p className="text-sm text-zeph-text-secondary">Follow the steps below to install it on your system.</p>
          </div>
        </div>
        {installing && (
          <p data-install-running className="text-sm text-zeph-accent">
            {`Installing ${tool.name}... It is installed automatically; wait for it to finish.`}
          </p>
        )}
        <div className="rounded-lg border border-zeph-border bg-zeph-surface p-4">
          <InstallSteps steps={info.installSteps} />
        </div>
        <div className="flex flex-wrap justify-end gap-2">
          <button className="border border-zeph-border px-3 py-1.5 text-sm" style={corner} onClick={() => void copy()}>
            {copied ? 'Copied!' : 'Copy Install Command'}
          </button>
          <button
            className="px-3 py-1.5 text-sm font-semibold disabled:opacity-40"
            style={accentButtonStyle}
            disabled={installing}
            title={installing ? `${tool.name} is being installed already` : undefined}
            onClick={() => {
              onRunInTerminal(info.copyCommand);
              onClose();
            }}
          >
            Run in Terminal
          </button>
          <button
            className="border border-zeph-border px-3 py-1.5 text-sm"
            style={corner}
            onClick={() => openExternal(tool.docsUrl).catch((err) => console.error('[ToolSetupDialog] open failed:', err))}
          >
            View Documentation
          </button>
        </div>
      </div>
    </Modal>
  );
}
