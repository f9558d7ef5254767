// A spoken wish turned into one command line: the common wishes from a phrase table, creative
// ones into an assistant prompt and the rest by the hosted assistant service, whose answers are
// tested against destructive patterns.
import { invoke } from './bridge';
import { pageSettings } from './settings';

export type Safety = 'safe' | 'caution' | 'dangerous' | string;

export interface VoiceTranslation {
  command: string;
  explanation: string;
  safety: Safety;
  blocked: boolean;
  blockReason?: string;
  creative?: boolean;
}

interface Phrase {
  phrases: string[];
  command: string;
  explanation: string;
}

export const VOICE_PHRASES: Phrase[] = [
  {
    phrases: ['run claude', 'open claude', 'start claude', 'launch claude', 'claude'],
    command: 'claude',
    explanation: 'Runs the Claude CLI',
  },
  { phrases: ['run codex', 'open codex', 'start codex', 'launch codex', 'codex'], command: 'codex', explanation: 'Runs the Codex CLI' },
  {
    phrases: ['run copilot', 'open copilot', 'start copilot', 'launch copilot', 'copilot'],
    command: 'gh copilot',
    explanation: 'Runs GitHub Copilot CLI',
  },
  {
    phrases: ['install claude', 'set up claude', 'setup claude'],
    command: 'npm install -g @anthropic-ai/claude-code 2>/dev/null || sudo npm install -g @anthropic-ai/claude-code',
    explanation: 'Installs the Claude Code CLI globally via npm',
  },
  {
    phrases: ['install codex', 'set up codex', 'setup codex'],
    command: 'npm install -g @openai/codex 2>/dev/null || sudo npm install -g @openai/codex',
    explanation: 'Installs the Codex CLI globally via npm',
  },
  {
    phrases: ['install copilot', 'set up copilot', 'setup copilot', 'install github copilot'],
    command: 'gh extension install github/gh-copilot',
    explanation: 'Installs the GitHub Copilot CLI extension',
  },
  { phrases: ['run python', 'open python', 'start python', 'python'], command: 'python3', explanation: 'Starts the Python 3 interpreter' },
  { phrases: ['run node', 'open node', 'start node', 'node'], command: 'node', explanation: 'Starts the Node.js REPL' },
  { phrases: ['run htop', 'open htop', 'htop'], command: 'htop', explanation: 'Opens the interactive process viewer' },
  { phrases: ['run vim', 'open vim', 'vim'], command: 'vim', explanation: 'Opens the Vim text editor' },
  { phrases: ['run nano', 'open nano', 'nano'], command: 'nano', explanation: 'Opens the Nano text editor' },
  { phrases: ['go home', 'go to home', 'cd home'], command: 'cd ~', explanation: 'Go to home directory' },
  {
    phrases: [
      'go to desktop',
      'cd desktop',
      'cd into desktop',
      'go to the desktop',
      'cd into the desktop folder',
      'desktop folder',
      'open desktop',
    ],
    command: 'cd ~/Desktop',
    explanation: 'Go to the Desktop folder',
  },
  {
    phrases: ['go to documents', 'cd documents', 'cd into documents', 'go to the documents folder', 'documents folder'],
    command: 'cd ~/Documents',
    explanation: 'Go to the Documents folder',
  },
  {
    phrases: ['go to downloads', 'cd downloads', 'cd into downloads', 'go to the downloads folder', 'downloads folder'],
    command: 'cd ~/Downloads',
    explanation: 'Go to the Downloads folder',
  },
  {
    phrases: [
      'go to zephforge',
      'go to zeph forge',
      'cd zephforge',
      'cd zeph forge',
      'zephforge folder',
      'zeph forge folder',
      'go to the zephforge folder',
      'go to the zeph forge folder',
      'open zephforge',
    ],
    command: 'cd ~/ZephForge',
    explanation: 'Go to the ZephForge folder',
  },
  {
    phrases: ['go back', 'go back one folder', 'go up', 'go up one folder', 'cd back', 'parent folder', 'parent directory'],
    command: 'cd ..',
    explanation: 'Go up one directory',
  },
  {
    phrases: ['list files', 'list all files', 'show files', 'what files are here', "what's in this folder"],
    command: 'ls -la',
    explanation: 'List all files including hidden ones',
  },
  { phrases: ['show hidden files'], command: 'ls -la', explanation: 'List all files including hidden ones' },
  {
    phrases: ['current directory', 'where am i', 'print working directory', 'pwd', 'current folder'],
    command: 'pwd',
    explanation: 'Show current directory path',
  },
  {
    phrases: ['who am i', 'whoami', 'show user', 'current user', 'what user am i'],
    command: 'whoami',
    explanation: 'Show current username',
  },
  {
    phrases: ['show hostname', 'hostname', "what's the hostname", 'server name'],
    command: 'hostname',
    explanation: 'Show the system hostname',
  },
  {
    phrases: ['show ip address', "what's my ip", 'my ip', 'ip address'],
    command: 'hostname -I',
    explanation: 'Show the system IP address',
  },
  { phrases: ['disk space', 'free space', 'storage space', 'how much space'], command: 'df -h', explanation: 'Show disk space usage' },
  {
    phrases: ['running processes', 'show processes', "what's running", 'list processes'],
    command: 'ps aux',
    explanation: 'List all running processes',
  },
  { phrases: ['clear the screen', 'clear screen', 'clear terminal', 'clear'], command: 'clear', explanation: 'Clear the terminal screen' },
  { phrases: ['system info', 'system information', 'uname'], command: 'uname -a', explanation: 'Show system information' },
  { phrases: ['memory usage', 'ram usage', 'show memory', 'free memory'], command: 'free -h', explanation: 'Show memory usage' },
];

export const VOICE_BLOCKED_PATTERNS: { pattern: RegExp; reason: string }[] = [
  { pattern: /rm\s+.*-[^\s]*r[^\s]*\s+(\/\s|\/\*|\/"|\/'|\/$)/, reason: 'Deletes everything from the root filesystem' },
  { pattern: /rm\s+.*-[^\s]*r[^\s]*\s+(~\s|~\/\*|\$HOME|~$)/, reason: 'Deletes your entire home directory' },
  { pattern: /--no-preserve-root/, reason: 'Bypasses root filesystem protection' },
  { pattern: /:\(\)\s*\{.*\}.*;/, reason: 'Fork bomb — crashes the system' },
  { pattern: /mkfs\s/, reason: 'Formats a filesystem — destroys all data' },
  { pattern: /dd\s+.*of=\/dev\//, reason: 'Writes directly to disk device — destroys data' },
  { pattern: />\s*\/dev\/(sd|hd|nvme|disk|vd)/, reason: 'Overwrites disk device' },
  { pattern: /chmod\s+.*-[^\s]*R[^\s]*\s+777\s+\//, reason: 'Opens all permissions on the entire filesystem' },
  { pattern: /chown\s+.*-[^\s]*R[^\s]*\s+.*\s+\/(\s|$)/, reason: 'Changes ownership of the entire filesystem' },
  { pattern: /kill\s+-9\s+-1/, reason: 'Kills every process you own — may crash the system' },
  { pattern: /killall\s+-9\s/, reason: 'Force-kills all matching processes' },
  { pattern: /(curl|wget)\s+.*\|\s*(sudo\s+)?(ba)?sh/, reason: 'Runs a remote script without inspection — potential malware' },
  { pattern: />\s*\/dev\/sda/, reason: 'Overwrites the boot disk' },
  { pattern: />\s*\/etc\/passwd/, reason: 'Overwrites system user database' },
  { pattern: />\s*\/etc\/shadow/, reason: 'Overwrites system password file' },
];

export const CREATIVE_PREFIXES = [
  'surprise me',
  'build me',
  'create me',
  'make me',
  'write me',
  'code me',
  'generate',
  'build a',
  'create a',
  'make a',
  'write a',
  'code a',
  'build an',
  'create an',
  'make an',
  'write an',
  'i want a',
  'i want an',
  'i need a',
  'i need an',
  'can you build',
  'can you create',
  'can you make',
  'can you write',
  'give me a',
  'give me an',
  'design a',
  'design an',
  'develop a',
  'develop an',
  'show me something cool',
  'do something cool',
  'do something fun',
  'impress me',
  'blow my mind',
];

export const VOICE_SUGGESTIONS = [
  'Surprise me',
  'Build me a cool app',
  'Build me a website',
  'List all files',
  'Go to ZephForge',
  'Go to Desktop',
  'Show hidden files',
  'Current directory',
  'Show hostname',
  'Who am I',
  'Disk space',
  'Running processes',
  'Show IP address',
  'Go back one folder',
  'Find file named config',
  'Clear the screen',
];

export const APP_TOKEN_KEY = 'zeph-app-token';

// The stored token when there is one, else the one the program was built with.
export function getAppToken(): string {
  let stored: string | null = null;
  try {
    stored = localStorage.getItem(APP_TOKEN_KEY);
  } catch {
    // No storage: the built-in token.
  }
  return stored ? stored : pageSettings().app_token;
}

// The hosted service's reply body, as text; rejects with api_proxy's message.
export function callHostedApi(path: string, body: Record<string, unknown>): Promise<string> {
  return invoke<string>('api_proxy', { path, body, token: getAppToken() });
}

export function normalise(text: string): string {
  return text.toLowerCase().trim().replace(/\./g, '');
}

export function checkBlockedCommand(command: string): { blocked: boolean; reason?: string } {
  const trimmed = command.trim();
  const hit = VOICE_BLOCKED_PATTERNS.find(({ pattern }) => pattern.test(trimmed));
  return hit ? { blocked: true, reason: hit.reason } : { blocked: false };
}

// Text from the hosted service is typed into a shell's line editor: a line break would run
// what stands before it, and any other control character would act as a key.
export function withoutControls(text: string): string {
  // eslint-disable-next-line no-control-regex
  return text.replace(/\r\n|\r|\n/g, ' ').replace(/[\u0000-\u001F\u007F-\u009F]/g, '');
}

// One word that POSIX shells and PowerShell both read literally: single quotes around it and
// no quote of either kind inside (each becomes U+02BC, which reads the same).
export function literalWord(text: string): string {
  return `'${withoutControls(text).replace(/['\u2018\u2019\u201A\u201B]/g, '\u02BC')}'`;
}

export function creativeCommand(prompt: string): string {
  return `claude ${literalWord(prompt)}`;
}

function parseReply(text: string): Record<string, unknown> {
  const reply: unknown = JSON.parse(text);
  if (typeof reply !== 'object' || reply === null || Array.isArray(reply)) throw new Error('The service sent no JSON object');
  return reply as Record<string, unknown>;
}

function textField(reply: Record<string, unknown>, key: string): string {
  const value = reply[key];
  if (typeof value !== 'string') throw new Error(`The service's reply has no "${key}"`);
  return value;
}

function isCreative(normalised: string): boolean {
  return CREATIVE_PREFIXES.some((p) => normalised === p || normalised.startsWith(`${p} `));
}

export async function translateVoiceCommand(transcript: string): Promise<VoiceTranslation> {
  const said = normalise(transcript);
  for (const entry of VOICE_PHRASES) {
    if (entry.phrases.some((p) => said === p || said === `please ${p}` || said === `${p} please`)) {
      return { command: entry.command, explanation: entry.explanation, safety: 'safe', blocked: false };
    }
  }
  if (isCreative(said)) {
    const reply = parseReply(await callHostedApi('/api/creative', { text: transcript }));
    return {
      command: creativeCommand(textField(reply, 'prompt')),
      explanation: textField(reply, 'explanation'),
      safety: 'safe',
      blocked: false,
      creative: true,
    };
  }
  const reply = parseReply(await callHostedApi('/api/translate', { text: transcript }));
  const command = withoutControls(textField(reply, 'command')).trim();
  const explanation = textField(reply, 'explanation');
  const check = checkBlockedCommand(command);
  if (check.blocked) return { command, explanation, safety: 'dangerous', blocked: true, blockReason: check.reason };
  return { command, explanation, safety: String(reply.safety), blocked: false };
}
