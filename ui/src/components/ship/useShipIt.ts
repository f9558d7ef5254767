// The Ship It dialog's state: the sign-in by device code and its poll, the repository's check,
// and the create-and-push that follows; answers after the dialog closed are dropped.
import { useCallback, useEffect, useRef, useState } from 'react';
import { invoke, openExternal } from '../../lib/bridge';
import { pageSettings } from '../../lib/settings';

export type ShipItStep = 'checking' | 'connect' | 'polling' | 'setup' | 'dashboard' | 'done' | 'error';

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

export function openPage(address: string) {
  openExternal(address).catch((err) => console.error('[ShipIt] open failed:', err));
}

function message(err: unknown): string {
  return typeof err === 'string' ? err : err instanceof Error ? err.message : String(err);
}

export function useShipIt(projectDir: string | undefined, onSendCommand: (text: string) => void, onClose: () => void) {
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
      openPage(started.verification_uri);
    } catch (err) {
      fail(err);
    }
  };

  // One poll every interval + 1 s while waiting; a slower pace asked for restarts the timer.
  useEffect(() => {
    if (step !== 'polling' || !deviceCode) return;
    let stopped = false;
    const timer = window.setInterval(
      async () => {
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
      },
      (interval + 1) * 1000,
    );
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

  return { step, avatar, userCode, verificationUri, progress, repoPage, repoName, errorText, connect, sendAction, tryAgain };
}
