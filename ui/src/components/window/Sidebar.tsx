// The tool bar down the left edge: what it draws follows the mode and whether a terminal is
// open. Each button raises a callback that App turns into a panel, a dialog or a terminal.
import { useEffect, useState } from 'react';
import {
  Code,
  Columns2,
  FolderOpen,
  Globe,
  Hammer,
  Mic,
  Plus,
  Rocket,
  Shield,
  Smartphone,
  SquareMenu,
  SquareTerminal,
  Video,
  Volume1,
  Volume2,
  WandSparkles,
} from 'lucide-react';
import type { AiTool } from '../../lib/aiTools';
import { invoke } from '../../lib/bridge';
import { useBuildStore } from '../../stores/buildStore';
import type { MobileStatus } from '../../lib/mobileStatus';
import { isSpeaking, stopSpeaking, subscribeSpeaking } from '../../lib/readAloud';
import { themeTokens } from '../../lib/theme';
import { usePreviewStore } from '../../stores/previewStore';
import { useSessionStore } from '../../stores/sessionStore';
import AiToolsMenu from '../tools/AiToolsMenu';
import InsertImageMenu from '../images/InsertImageMenu';
import SidebarButton from './SidebarButton';
import type { Mode } from '../../stores/beginnerStore';

export interface SidebarProps {
  hasTerminals: boolean;
  queueCount: number;
  isWebcamStreaming: boolean;
  envFileDetected: boolean;
  mode: Mode;
  mobileStatus: MobileStatus;
  mobileStatusLabel: string;
  onToggleWebcam: () => void;
  onToggleBuild: () => void;
  projectDir?: string;
  onInsertText: (text: string) => void;
  onTogglePreview: () => void;
  onToggleQueue: () => void;
  onToggleVoice: () => void;
  onToggleFolders: () => void;
  onToggleRepos: () => void;
  onToggleEnvVault: () => void;
  onShipIt: () => void;
  onShowMobileStatus: () => void;
  onToggleMode: () => void;
  onNewTerminal: () => void;
  onLaunchTool: (command: string, id: string) => void;
  onShowToolSetup: (tool: AiTool) => void;
}

interface Tip {
  text: string;
  left: number;
  top: number;
}

export function queueBadge(count: number): string | null {
  if (count <= 0) return null;
  return count > 9 ? '9+' : String(count);
}

// The dot's colour and glow by state; anything unknown is drawn as offline.
function mobileLook(status: MobileStatus): { color: string; glow?: string } {
  if (status === 'connected') return { color: themeTokens.colors.success, glow: `0 0 12px ${themeTokens.colors.success}` };
  if (status === 'ready') return { color: themeTokens.colors.accent, glow: `0 0 10px ${themeTokens.colors.accent}` };
  return { color: themeTokens.colors.textSecondary };
}

function MobileStatusButton({ status, label, onClick }: { status: MobileStatus; label: string; onClick: () => void }) {
  const look = mobileLook(status);
  return (
    <button
      type="button"
      aria-label={label}
      data-tip={label}
      data-mobile-status={status}
      className="sidebar-button sidebar-tooltip flex min-h-[42px] w-10 shrink-0 flex-col items-center justify-center gap-1 rounded-lg py-1 hover:bg-[var(--zeph-border)]"
      style={{ color: look.color }}
      onClick={onClick}
    >
      <span data-mobile-dot className="h-2 w-2 rounded-full" style={{ background: look.color, boxShadow: look.glow }} />
      <Smartphone size={16} />
    </button>
  );
}

function splitView(): void {
  invoke('preview_split').catch((err) => console.error('[Sidebar] preview_split failed:', err));
}

// While read-aloud is on: a click stops the speech, and while it speaks it says so.
function SpeakerButton() {
  const [speaking, setSpeaking] = useState(isSpeaking);
  useEffect(() => subscribeSpeaking(setSpeaking), []);
  return (
    <SidebarButton
      tip={speaking ? 'Stop Speaking' : 'TTS Active'}
      color={speaking ? themeTokens.colors.accent : themeTokens.colors.textSecondary}
      onClick={stopSpeaking}
    >
      {speaking ? <Volume2 size={16} /> : <Volume1 size={16} />}
    </SidebarButton>
  );
}

export default function Sidebar(props: SidebarProps) {
  const beginner = props.mode === 'beginner';
  const building = useBuildStore((s) => s.isBuilding);
  const hasDetectedUrls = usePreviewStore((s) => s.detectedUrls.length > 0);
  const ttsEnabled = useSessionStore((s) => s.ttsEnabled);
  const icon = 16;
  const [tip, setTip] = useState<Tip | null>(null);
  // The column scrolls when the window is too short for every button (the least window size,
  // the kids theme's larger buttons), so the tooltip is drawn outside it, beside the button.
  const showTip = (target: EventTarget) => {
    const button = target instanceof Element ? target.closest<HTMLElement>('[data-tip]') : null;
    if (!button) return setTip(null);
    const box = button.getBoundingClientRect();
    setTip({ text: button.dataset.tip ?? '', left: box.right + 10, top: box.top + box.height / 2 });
  };
  return (
    <nav
      data-testid="sidebar"
      className="sidebar-column flex min-h-0 min-w-[44px] shrink-0 flex-col items-center overflow-y-auto overflow-x-hidden border-r border-r-zeph-border bg-zeph-surface px-[2px]"
      onMouseOver={(e) => showTip(e.target)}
      onMouseLeave={() => setTip(null)}
      onScroll={() => setTip(null)}
      onClick={() => setTip(null)}
    >
      {tip?.text && (
        <span data-sidebar-tip className="sidebar-tip" style={{ left: tip.left, top: tip.top }}>
          {tip.text}
        </span>
      )}
      {props.hasTerminals && (
        <div className="mt-2 flex flex-col items-center gap-[2px]">
          {!beginner && <AiToolsMenu onLaunchTool={props.onLaunchTool} onShowToolSetup={props.onShowToolSetup} />}
          <InsertImageMenu onInsertText={props.onInsertText} projectDir={props.projectDir} />
          {!beginner && (
            <SidebarButton tip="Webcam" onClick={props.onToggleWebcam} dot={props.isWebcamStreaming}>
              <Video size={icon} />
            </SidebarButton>
          )}
          <SidebarButton tip="Build" onClick={props.onToggleBuild} dot={building}>
            <Hammer size={icon} />
          </SidebarButton>
          <SidebarButton tip="Preview" onClick={props.onTogglePreview} dot={hasDetectedUrls}>
            <Globe size={icon} />
          </SidebarButton>
          <SidebarButton tip="Split View" onClick={splitView}>
            <Columns2 size={icon} />
          </SidebarButton>
          {!beginner && (
            <SidebarButton tip="Voice Command" onClick={props.onToggleVoice}>
              <Mic size={icon} />
            </SidebarButton>
          )}
          {!beginner && (
            <SidebarButton tip="Command Queue" onClick={props.onToggleQueue} badge={queueBadge(props.queueCount)}>
              <SquareMenu size={icon} />
            </SidebarButton>
          )}
          {!beginner && (
            <SidebarButton tip="Projects" onClick={props.onToggleFolders}>
              <FolderOpen size={icon} />
            </SidebarButton>
          )}
          {!beginner && (
            <SidebarButton tip="Starter Projects" onClick={props.onToggleRepos}>
              <Code size={icon} />
            </SidebarButton>
          )}
        </div>
      )}
      <div className="min-h-[12px] flex-1" />
      <div className="mb-3 flex flex-col items-center gap-[6px]">
        {props.hasTerminals && (
          <SidebarButton tip="Ship It" onClick={props.onShipIt}>
            <Rocket size={icon} className="text-zeph-accent" />
          </SidebarButton>
        )}
        <SidebarButton tip="Env Vault" onClick={props.onToggleEnvVault} dot={props.envFileDetected}>
          <Shield size={icon} />
        </SidebarButton>
        {ttsEnabled && <SpeakerButton />}
        <MobileStatusButton status={props.mobileStatus} label={props.mobileStatusLabel} onClick={props.onShowMobileStatus} />
        <SidebarButton tip={beginner ? 'Switch to Advanced' : 'Switch to Beginner'} onClick={props.onToggleMode}>
          {beginner ? <SquareTerminal size={icon} /> : <WandSparkles size={icon} />}
        </SidebarButton>
        <SidebarButton tip={beginner ? 'New Project' : 'New Terminal'} onClick={props.onNewTerminal}>
          <Plus size={18} className="text-zeph-accent" />
        </SidebarButton>
      </div>
    </nav>
  );
}
