// The side panels the window can open, given the active session's folder and name.
import type { ReactNode } from 'react';
import type { PanelId } from '../lib/panels';
import BuildPanel from '../components/build/BuildPanel';
import CommandQueuePanel from '../components/queue/CommandQueuePanel';
import DebugLogPanel from '../components/debug/DebugLogPanel';
import EnvVaultPanel from '../components/vault/EnvVaultPanel';
import { PanelHeader } from '../components/common/PanelParts';
import ProjectsPanel from '../components/sessions/ProjectsPanel';
import SidePanel from '../components/common/SidePanel';
import StarterProjectsPanel from '../components/beginner/StarterProjectsPanel';
import VoiceCommandPanel from '../components/voice/VoiceCommandPanel';
import WebcamPanel from '../components/webcam/WebcamPanel';
import { useCommandQueueStore } from '../stores/commandQueueStore';
import { useDebugLogStore } from '../stores/debugLogStore';
import { sendToActiveTerminal } from './terminalActions';

// The debug log reads its store here, so that the window itself does not redraw for every
// log line.
export const sidePanels: Partial<Record<PanelId, (onClose: () => void, projectDir?: string, sessionName?: string) => ReactNode>> = {
  build: (onClose, _projectDir, sessionName) => <BuildPanel sessionName={sessionName ?? ''} onClose={onClose} />,
  debug: (onClose) => <OpenDebugLog onClose={onClose} />,
  queue: (onClose) => <CommandQueuePanel onSend={sendToActiveTerminal} onClose={onClose} />,
  voice: (onClose) => (
    <VoiceCommandPanel onConfirm={sendToActiveTerminal} onQueue={useCommandQueueStore.getState().addToQueue} onClose={onClose} />
  ),
  folders: (onClose) => (
    <SidePanel onClose={onClose}>
      <ProjectsPanel onSelectFolder={sendToActiveTerminal} onClose={onClose} />
    </SidePanel>
  ),
  repos: (onClose) => (
    <SidePanel onClose={onClose}>
      <StarterProjectsPanel onSelectRepo={sendToActiveTerminal} onClose={onClose} />
    </SidePanel>
  ),
  webcam: (onClose) => <WebcamPanel onClose={onClose} />,
  envVault: (onClose, projectDir) =>
    projectDir ? <EnvVaultPanel key={projectDir} projectDir={projectDir} onClose={onClose} /> : <VaultWithoutProject onClose={onClose} />,
};

// The vault keeps one project's .env.local: without a project folder it says how to get one.
function VaultWithoutProject({ onClose }: { onClose: () => void }) {
  return (
    <SidePanel onClose={onClose}>
      <div className="flex h-full flex-col" data-testid="env-vault-no-project">
        <PanelHeader title="Env Vault" onClose={onClose} />
        <p className="px-4 py-4 text-sm text-zeph-danger">
          The vault keeps the variables of a project's .env.local, and the active terminal has no project folder.
        </p>
        <p className="px-4 text-sm text-zeph-text-secondary">
          Open a terminal in a project (New Terminal, then a project under Projects) and open Env Vault again.
        </p>
      </div>
    </SidePanel>
  );
}

function OpenDebugLog({ onClose }: { onClose: () => void }) {
  const logs = useDebugLogStore((s) => s.logs);
  return <DebugLogPanel logs={logs} onClose={onClose} onClear={useDebugLogStore.getState().clear} />;
}
