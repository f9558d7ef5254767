// The AI assistants the program runs in its terminals: how each starts, which program proves it
// is installed, and how to install it by hand. Every list of tools follows this order.
import { invoke } from './bridge';

export interface InstallStep {
  instruction: string;
  command?: string;
}

export interface InstallInfo {
  copyCommand: string;
  installSteps: InstallStep[];
}

export interface AiTool extends InstallInfo {
  id: string;
  name: string;
  command: string;
  checkBinary: string;
  description: string;
  docsUrl: string;
  windows?: InstallInfo;
}

const NODE_STEP = 'Install Node.js (if not already installed)';
const NODE_LINUX = 'curl -fsSL https://deb.nodesource.com/setup_lts.x | sudo -E bash - && sudo apt-get install -y nodejs';
const NODE_WINDOWS = 'winget install OpenJS.NodeJS.LTS';

function npmTool(
  fields: Omit<AiTool, 'copyCommand' | 'installSteps' | 'windows' | 'checkBinary'> & {
    pkg: string;
    nodeStep?: string;
    installStep: string;
    launchStep: string;
  },
): AiTool {
  const install = `npm install -g ${fields.pkg}`;
  const steps = (node: string): InstallStep[] => [
    { instruction: fields.nodeStep ?? NODE_STEP, command: node },
    { instruction: fields.installStep, command: install },
    { instruction: fields.launchStep, command: fields.command },
  ];
  return {
    id: fields.id,
    name: fields.name,
    command: fields.command,
    checkBinary: fields.command,
    description: fields.description,
    docsUrl: fields.docsUrl,
    copyCommand: install,
    installSteps: steps(NODE_LINUX),
    windows: { copyCommand: install, installSteps: steps(NODE_WINDOWS) },
  };
}

const COPILOT_INSTALL = 'gh extension install github/gh-copilot';
const copilotSteps = (cli: string): InstallStep[] => [
  { instruction: 'Install the GitHub CLI', command: cli },
  { instruction: 'Authenticate with GitHub', command: 'gh auth login' },
  { instruction: 'Install the Copilot extension', command: COPILOT_INSTALL },
  { instruction: 'Launch Copilot', command: 'gh copilot' },
];

export const aiToolCatalogue: AiTool[] = [
  npmTool({
    id: 'claude',
    name: 'Claude Code',
    command: 'claude',
    description: "Anthropic's AI coding assistant",
    docsUrl: 'https://docs.anthropic.com/en/docs/claude-code/overview',
    pkg: '@anthropic-ai/claude-code',
    installStep: 'Install Claude Code globally via npm',
    launchStep: 'Launch Claude Code',
  }),
  npmTool({
    id: 'codex',
    name: 'OpenAI Codex',
    command: 'codex',
    description: "OpenAI's coding agent",
    docsUrl: 'https://github.com/openai/codex',
    pkg: '@openai/codex',
    installStep: 'Install Codex globally via npm',
    launchStep: 'Launch Codex',
  }),
  {
    id: 'copilot',
    name: 'GitHub Copilot',
    command: 'gh copilot',
    checkBinary: 'gh',
    description: "GitHub's AI pair programmer",
    docsUrl: 'https://docs.github.com/en/copilot/github-copilot-in-the-cli',
    copyCommand: COPILOT_INSTALL,
    installSteps: copilotSteps('sudo apt-get install -y gh || brew install gh'),
    windows: { copyCommand: COPILOT_INSTALL, installSteps: copilotSteps('winget install GitHub.cli') },
  },
  npmTool({
    id: 'gemini',
    name: 'Gemini CLI',
    command: 'gemini',
    description: "Google's AI coding assistant",
    docsUrl: 'https://github.com/google-gemini/gemini-cli',
    pkg: '@google/gemini-cli',
    nodeStep: 'Install Node.js 18+ (if not already installed)',
    installStep: 'Install Gemini CLI globally via npm',
    launchStep: 'Launch Gemini CLI',
  }),
];

export function toolById(id: string | null | undefined): AiTool | undefined {
  return id ? aiToolCatalogue.find((t) => t.id === id) : undefined;
}

export function browserPlatform(): string {
  return navigator.platform ?? '';
}

// The install steps for the platform the page runs on: Windows has its own where the tool does.
export function installInfoForPlatform(tool: AiTool, platform = browserPlatform()): InstallInfo {
  if (platform.startsWith('Win') && tool.windows) return tool.windows;
  return { copyCommand: tool.copyCommand, installSteps: tool.installSteps };
}

// Whether the back end can install tools by itself here: Windows and Linux have an installer,
// macOS has none.
export function hasAutomaticInstall(platform = browserPlatform()): boolean {
  return platform.startsWith('Win') || platform.startsWith('Linux');
}

export interface ToolStatus {
  id: string;
  available: boolean;
}

// check_tools for the catalogue's programs: executable name -> available.
export async function checkCatalogueTools(): Promise<Map<string, boolean>> {
  const reply = await invoke<ToolStatus[]>('check_tools', { tools: aiToolCatalogue.map((t) => t.checkBinary) });
  return new Map(reply.map((s) => [s.id, s.available]));
}
