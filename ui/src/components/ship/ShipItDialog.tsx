// "Ship It": signs in to GitHub with a device code when needed, then either shows the project's
// repository with the everyday Git actions, or creates a public repository named after the
// folder and pushes the project to it. The back end does the sign-in, the requests and git.
import { useCallback, useEffect, useRef, useState, type ReactNode } from 'react';
import { Check, GitBranch, Loader2, Triangle, Hexagon } from 'lucide-react';
import { invoke, openExternal } from '../../lib/bridge';
import { pageSettings } from '../../lib/settings';
import { accentButtonStyle, themeTokens } from '../../lib/theme';

export type ShipItStep = 'checking' | 'connect' | 'polling' | 'setup' | 'dashboard' | 'done' | 'error';

export interface ShipItDialogProps {
  projectDir?: string;
  onSendCommand: (text: string) => void;
  onClose: () => void;
}

interface AuthStatus {
  authenticated: boolean;
  username?: string | null;
  avatar_url?: string | null;
}
interface DeviceStart {
  device_code: string;
  user_code: string;
  verification_uri: string;
  interval: number;
}
interface PollReply {
  status: string;
  interval?: number;
  username?: string | null;
  avatar_url?: string | null;
}
interface RepoStatus {
  hasGit: boolean;
  remote: string | null;
  isGitHub?: boolean;
  htmlUrl?: string;
  repoName?: string;
}
interface CreatedRepo {
  clone_url: string | null;
  html_url: string | null;
}

// The folder's last component in small letters, every character outside a-z, 0-9, ".", "_"
// and "-" one "-"; "my-project" when nothing is left.
export function repoNameFor(projectDir?: string): string {
  const last = projectDir ? (projectDir.split(/[\\/]/).pop() ?? '') : '';
  const name = Array.from(last.toLowerCase())
    .map((c) => (/^[a-z0-9._-]$/.test(c) ? c : '-'))
    .join('');
  return name || 'my-project';
}

export function vercelImportUrl(repoPage: string): string {
  return `${pageSettings().vercel_web}/new/import?s=${encodeURIComponent(repoPage)}`;
}

export function netlifyDeployUrl(repoPage: string): string {
  return `${pageSettings().netlify_app}/start/deploy?repository=${encodeURIComponent(repoPage)}`;
}

export const GIT_ACTIONS: { label: string; text: string }[] = [
  { label: 'Commit & Push', text: 'Commit all changes and push to GitHub' },
  { label: 'Show Changes', text: 'Show me what files have changed since the last commit. Use git status and git diff --stat' },
  { label: 'Pull Latest', text: 'Pull the latest changes from GitHub' },
  { label: 'Recent Commits', text: 'Show me the last 10 commits with git log --oneline -10' },
];

const SEND_DELAY_MS = 100;

function open(address: string) {
  openExternal(address).catch((err) => console.error('[ShipIt] open failed:', err));
}

function message(err: unknown): string {
  return typeof err === 'string' ? err : err instanceof Error ? err.message : String(err);
}

function Spinner() {
  return <Loader2 size={22} className="animate-spin" style={{ color: themeTokens.colors.accent }} />;
}

function OutlineButton({ onClick, children, accent }: { onClick: () => void; children: ReactNode; accent?: boolean }) {
  return (
    <button
      type="button"
      className="flex items-center justify-center gap-2 px-3 py-2 text-sm font-medium"
      style={
        accent
          ? accentButtonStyle
          : {
              border: `1px solid ${themeTokens.colors.border}`,
              borderRadius: themeTokens.radius.button,
              color: themeTokens.colors.textPrimary,
            }
      }
      onClick={onClick}
    >
      {children}
    </button>
  );
}

export default function ShipItDialog({ projectDir, onSendCommand, onClose }: ShipItDialogProps) {
  const [step, setStep] = useState<ShipItStep>('checking');
  const [avatar, setAvatar] = useState('');
  const [userCode, setUserCode] = useState('');
  const [verificationUri, setVerificationUri] = useState('');
  const [deviceCode, setDeviceCode] = useState('');
  const [interval, setPollInterval] = useState(5);
  const [progress, setProgress] = useState('');
  const [repoPage, setRepoPage] = useState('');
  const [repoName, setRepoName] = useState('');
  const [errorText, setErrorText] = useState('');
  // Answers that arrive after the dialog has closed are dropped.
  const alive = useRef(true);
  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);

  const fail = useCallback((err: unknown) => {
    if (!alive.current) return;
    setErrorText(message(err));
    setStep('error');
  }, []);

  const runSetup = useCallback(
    async (user: string) => {
      if (!projectDir) {
        fail('No project directory');
        return;
      }
      const name = repoNameFor(projectDir);
      setRepoName(name);
      setStep('setup');
      setProgress('Creating GitHub repository...');
      let cloneUrl: string;
      let page: string;
      try {
        const made = await invoke<CreatedRepo>('github_create_repo', { name, description: null, private: false });
        cloneUrl = made.clone_url ?? '';
        page = made.html_url ?? '';
      } catch (err) {
        if (!message(err).includes('already exists')) return fail(err);
        // The user's own repository of that name: the project goes there.
        const web = pageSettings().github_web;
        cloneUrl = `${web}/${user}/${name}.git`;
        page = `${web}/${user}/${name}`;
      }
      if (!alive.current) return;
      setRepoPage(page);
      setProgress('Pushing code to GitHub...');
      try {
        await invoke<string>('github_push_repo', { projectDir, cloneUrl });
      } catch (err) {
        return fail(err);
      }
      if (alive.current) setStep('done');
    },
    [projectDir, fail],
  );

  useEffect(() => {
    void (async () => {
      try {
        const status = await invoke<AuthStatus>('github_auth_status');
        if (!alive.current) return;
        if (!status.authenticated) {
          setStep('connect');
          return;
        }
        const user = status.username ?? '';
        setAvatar(status.avatar_url ?? '');
        if (projectDir) {
          const repo = await invoke<RepoStatus>('github_check_repo', { projectDir });
          if (!alive.current) return;
          if (repo.hasGit && repo.remote && repo.isGitHub) {
            setRepoPage(repo.htmlUrl ?? '');
            setRepoName(repo.repoName ?? '');
            setStep('dashboard');
            return;
          }
        }
        await runSetup(user);
      } catch (err) {
        fail(err);
      }
    })();
    // Once, on opening.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const connect = async () => {
    try {
      const started = await invoke<DeviceStart>('github_device_start');
      if (!alive.current) return;
      setUserCode(started.user_code);
      setVerificationUri(started.verification_uri);
      setDeviceCode(started.device_code);
      setPollInterval(started.interval);
      setStep('polling');
      open(started.verification_uri);
    } catch (err) {
      fail(err);
    }
  };

  // One poll every interval + 1 s while waiting; a slower pace asked for restarts the timer.
  useEffect(() => {
    if (step !== 'polling' || !deviceCode) return;
    let stopped = false;
    const timer = window.setInterval(async () => {
      try {
        const reply = await invoke<PollReply>('github_device_poll', { deviceCode, interval });
        if (stopped || !alive.current) return;
        if (reply.status === 'complete') {
          stopped = true;
          window.clearInterval(timer);
          setAvatar(reply.avatar_url ?? '');
          await runSetup(reply.username ?? '');
        } else if (typeof reply.interval === 'number' && reply.interval !== interval) {
          setPollInterval(reply.interval);
        }
      } catch (err) {
        if (stopped) return;
        stopped = true;
        window.clearInterval(timer);
        fail(err);
      }
    }, (interval + 1) * 1000);
    return () => {
      stopped = true;
      window.clearInterval(timer);
    };
  }, [step, deviceCode, interval, runSetup, fail]);

  const sendAction = (text: string) => {
    onClose();
    window.setTimeout(() => onSendCommand(text), SEND_DELAY_MS);
  };

  const tryAgain = () => {
    setErrorText('');
    setStep('connect');
  };

  const secondary = { color: themeTokens.colors.textSecondary };
  let body: ReactNode;
  switch (step) {
    case 'checking':
      body = (
        <div className="flex flex-col items-center gap-3 py-6">
          <Spinner />
          <span style={secondary}>Checking...</span>
        </div>
      );
      break;
    case 'connect':
      body = (
        <div className="flex flex-col items-center gap-4 py-4 text-center">
          <GitBranch size={36} />
          <p className="text-sm" style={secondary}>
            Connect GitHub to push your project and make it live
          </p>
          <OutlineButton accent onClick={() => void connect()}>
            Connect GitHub
          </OutlineButton>
        </div>
      );
      break;
    case 'polling':
      body = (
        <div className="flex flex-col items-center gap-4 py-4 text-center">
          <p className="text-sm" style={secondary}>
            Enter this code at GitHub:
          </p>
          <div data-user-code className="font-mono text-3xl font-bold tracking-[0.3em]">
            {userCode}
          </div>
          <button
            type="button"
            className="text-sm underline"
            style={{ color: themeTokens.colors.accent }}
            onClick={() => open(verificationUri)}
          >
            Open {verificationUri}
          </button>
          <div className="flex items-center gap-2 text-sm" style={secondary}>
            <span className="h-2 w-2 animate-pulse rounded-full" style={{ background: themeTokens.colors.accent }} />
            Waiting for approval...
          </div>
        </div>
      );
      break;
    case 'setup':
      body = (
        <div className="flex flex-col items-center gap-3 py-6">
          {avatar && <img src={avatar} alt="" className="h-10 w-10 rounded-full" />}
          <Spinner />
          <span data-progress style={secondary}>
            {progress}
          </span>
        </div>
      );
      break;
    case 'dashboard':
      body = (
        <div className="flex flex-col gap-4">
          <div
            className="flex items-center gap-2 rounded-lg px-3 py-2"
            style={{ border: `1px solid ${themeTokens.colors.border}` }}
          >
            <GitBranch size={16} />
            <span data-repo-name className="flex-1 truncate font-medium">
              {repoName || 'repo'}
            </span>
            {repoPage && (
              <button type="button" className="text-xs underline" style={{ color: themeTokens.colors.accent }} onClick={() => open(repoPage)}>
                Open
              </button>
            )}
          </div>
          <section>
            <h3 className="mb-2 text-xs font-semibold uppercase" style={secondary}>
              Git
            </h3>
            <div className="grid grid-cols-2 gap-2">
              {GIT_ACTIONS.map((action, index) => (
                <OutlineButton key={action.label} accent={index === 0} onClick={() => sendAction(action.text)}>
                  {action.label}
                </OutlineButton>
              ))}
            </div>
          </section>
          {repoPage && (
            <section data-deploy>
              <h3 className="mb-2 text-xs font-semibold uppercase" style={secondary}>
                Deploy
              </h3>
              <div className="grid grid-cols-2 gap-2">
                <OutlineButton onClick={() => open(vercelImportUrl(repoPage))}>Deploy to Vercel</OutlineButton>
                <OutlineButton onClick={() => open(netlifyDeployUrl(repoPage))}>Deploy to Netlify</OutlineButton>
              </div>
            </section>
          )}
        </div>
      );
      break;
    case 'done':
      body = (
        <div className="flex flex-col items-center gap-3 py-2 text-center">
          <Check size={36} style={{ color: themeTokens.colors.success }} />
          <p className="text-lg font-semibold">Pushed to GitHub!</p>
          {repoPage && (
            <button type="button" className="text-sm underline" style={{ color: themeTokens.colors.accent }} onClick={() => open(repoPage)}>
              {repoPage}
            </button>
          )}
          <p className="text-sm" style={secondary}>
            Deploy it live:
          </p>
          <div className="flex gap-2">
            <OutlineButton onClick={() => open(vercelImportUrl(repoPage))}>
              <Triangle size={14} />
              Vercel
            </OutlineButton>
            <OutlineButton onClick={() => open(netlifyDeployUrl(repoPage))}>
              <Hexagon size={14} />
              Netlify
            </OutlineButton>
          </div>
          <OutlineButton accent onClick={onClose}>
            Done
          </OutlineButton>
        </div>
      );
      break;
    case 'error': {
      // A message's later lines are a list (the files that kept a push from going out).
      const [headline, ...listed] = errorText.split('\n');
      body = (
        <div className="flex flex-col items-center gap-4 py-4 text-center">
          <div data-error className="w-full text-sm" style={{ color: themeTokens.colors.danger }}>
            <p>{headline}</p>
            {listed.length > 0 && (
              <ul data-error-list className="mt-2 max-h-40 overflow-y-auto text-left font-mono text-xs">
                {listed.map((line) => (
                  <li key={line}>{line}</li>
                ))}
              </ul>
            )}
          </div>
          <OutlineButton onClick={tryAgain}>Try Again</OutlineButton>
        </div>
      );
      break;
    }
  }

  return (
    <div
      data-testid="ship-it"
      data-step={step}
      className="fixed inset-0 flex items-center justify-center"
      style={{ zIndex: 9700, background: 'rgba(0,0,0,0.6)' }}
      onClick={(e) => e.target === e.currentTarget && onClose()}
    >
      <div
        role="dialog"
        aria-label="Ship It"
        className="w-[380px] rounded-xl p-5"
        style={{ background: themeTokens.colors.surface, border: `1px solid ${themeTokens.colors.border}` }}
      >
        <div className="mb-4 flex items-center justify-between">
          <h2 className="text-lg font-bold">Ship It</h2>
          <button type="button" aria-label="Close" className="text-xl leading-none" style={secondary} onClick={onClose}>
            ×
          </button>
        </div>
        {body}
      </div>
    </div>
  );
}
