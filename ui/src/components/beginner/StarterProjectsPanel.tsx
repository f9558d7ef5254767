// The starter account's public repositories, newest first; a pick clones one into
// $HOME/ZephForge through the active terminal, or changes into it when it is already there.
import { useEffect, useRef, useState } from 'react';
import { Star } from 'lucide-react';
import { pageSettings } from '../../lib/settings';
import { posixWord } from '../../lib/shell';
import { themeTokens } from '../../lib/theme';
import { PanelHeader, Spinner } from '../common/PanelParts';

export interface StarterRepo {
  id: number;
  name: string;
  description: string | null;
  language: string | null;
  stargazers_count: number;
  clone_url: string;
}

export interface StarterProjectsPanelProps {
  // Types one command line into the active terminal (nothing when there is none).
  onSelectRepo: (line: string) => void;
  onClose: () => void;
}

export const CACHE_FRESH_MS = 300_000;

const LANGUAGE_COLORS: Record<string, string> = {
  Swift: '#F05138',
  Python: '#3572A5',
  JavaScript: '#F1E05A',
  TypeScript: '#3178C6',
  Rust: '#DEA584',
  Go: '#00ADD8',
  Java: '#B07219',
  'C++': '#F34B7D',
  C: '#555555',
  'C#': '#178600',
  Ruby: '#701516',
  PHP: '#4F5D95',
  HTML: '#E34C26',
  CSS: '#563D7C',
  Shell: '#89E051',
  Kotlin: '#A97BFF',
  Dart: '#00B4AB',
};

export function languageColor(language: string): string {
  return LANGUAGE_COLORS[language] ?? '#888';
}

// The page-wide cache: the last list that arrived and when.
let cache: { repos: StarterRepo[]; fetchedAt: number } | null = null;

export function clearStarterCache(): void {
  cache = null;
}

function freshCache(): StarterRepo[] | null {
  return cache && Date.now() - cache.fetchedAt <= CACHE_FRESH_MS ? cache.repos : null;
}

// The shell line that clones a repository into $HOME/ZephForge/<safe name> and changes into it,
// or only changes into it when that folder exists; null when the repository cannot be chosen.
export function starterCloneLine(repo: Pick<StarterRepo, 'name' | 'clone_url'>): string | null {
  const safeName = String(repo.name ?? '').replace(/[^A-Za-z0-9._-]/g, '');
  const url = String(repo.clone_url ?? '');
  if (!safeName || !url.startsWith('https://')) return null;
  const target = `$HOME/ZephForge/${safeName}`;
  return (
    `mkdir -p $HOME/ZephForge && if [ -d "${target}" ]; then echo "Already exists: ${target}" && cd "${target}"; ` +
    `else git clone ${posixWord(url)} "${target}" && cd "${target}"; fi`
  );
}

// Without an account there is nothing to ask for, and asking again would not change that.
export const NO_ACCOUNT =
  'No starter account is set. Set "starter_account" in services.json (~/.local/share/ZephForge/services.json) to the account whose repositories to list, then restart ZephForge.';

export const STARTER_TIMEOUT_MS = 15_000;
export const TIMED_OUT = 'GitHub did not answer within 15 seconds. Try again later.';

type Fetched = { repos: StarterRepo[] } | { error: string };

// One request at a time for the whole page: an opening while one is under way waits for its
// answer instead of sending another.
let pending: Promise<Fetched> | null = null;

async function request(from: string): Promise<Fetched> {
  const abort = new AbortController();
  const timer = setTimeout(() => abort.abort(), STARTER_TIMEOUT_MS);
  try {
    const response = await fetch(from, { signal: abort.signal });
    if (response.status === 403) return { error: 'GitHub rate limit reached. Try again in a minute.' };
    if (!response.ok) return { error: `Failed to fetch repos (${response.status})` };
    const list = (await response.json()) as StarterRepo[];
    if (!Array.isArray(list)) throw new Error('not a list of repositories');
    cache = { repos: list, fetchedAt: Date.now() };
    return { repos: list };
  } catch {
    return { error: abort.signal.aborted ? TIMED_OUT : 'Network error. Check your connection.' };
  } finally {
    clearTimeout(timer);
  }
}

export function fetchStarterRepos(from: string): Promise<Fetched> {
  pending ??= request(from).finally(() => {
    pending = null;
  });
  return pending;
}

export default function StarterProjectsPanel({ onSelectRepo, onClose }: StarterProjectsPanelProps) {
  const { github_api, starter_account } = pageSettings();
  const url = starter_account
    ? `${github_api}/users/${encodeURIComponent(starter_account)}/repos?type=public&sort=updated&per_page=30`
    : null;
  const [repos, setRepos] = useState<StarterRepo[]>(() => freshCache() ?? []);
  const [loading, setLoading] = useState(() => url !== null && freshCache() === null);
  const [error, setError] = useState(() => (url ? '' : NO_ACCOUNT));
  const gone = useRef(false);

  // Asks for the list; the state it starts from (loading, no error) is the caller's to set.
  const load = async (from: string) => {
    const got = await fetchStarterRepos(from);
    if (gone.current) return;
    if ('repos' in got) setRepos(got.repos);
    else setError(got.error);
    setLoading(false);
  };

  // What the cache holds is already in the state; only a stale or empty cache asks again.
  const fetchRepos = () => {
    if (!url) return;
    setLoading(true);
    setError('');
    void load(url);
  };

  // Once, on opening. The state changes only when the answer comes, after the request's await,
  // which the rule cannot see through the call.
  useEffect(() => {
    gone.current = false;
    // eslint-disable-next-line react-hooks/set-state-in-effect
    if (url && !freshCache()) void load(url);
    return () => {
      gone.current = true;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const choose = (repo: StarterRepo) => {
    const line = starterCloneLine(repo);
    if (!line) return;
    onSelectRepo(line);
    onClose();
  };

  return (
    <div className="flex h-full flex-col" data-testid="starter-projects-panel">
      <PanelHeader title="Starter Projects" onClose={onClose} />
      <div className="min-h-0 flex-1 overflow-y-auto px-2 py-3">
        {loading ? (
          <Spinner />
        ) : error ? (
          <div className="flex flex-col items-start gap-3 px-2 py-4">
            <p className="text-sm text-zeph-danger">{error}</p>
            {url && (
              <button
                className="border border-zeph-border px-3 py-1.5 text-sm"
                style={{ borderRadius: themeTokens.radius.button }}
                onClick={fetchRepos}
              >
                Retry
              </button>
            )}
          </div>
        ) : repos.length === 0 ? (
          <p className="px-2 py-4 text-sm text-zeph-text-secondary">No repositories found.</p>
        ) : (
          repos.map((repo) => (
            <button
              key={repo.id}
              className="flex w-full flex-col gap-1 rounded px-2 py-2 text-left hover:bg-white/5"
              data-repo={repo.name}
              onClick={() => choose(repo)}
            >
              <span className="font-mono text-sm text-zeph-accent">{repo.name}</span>
              {repo.description && <span className="line-clamp-2 text-xs text-zeph-text-secondary">{repo.description}</span>}
              {(repo.language || repo.stargazers_count > 0) && (
                <span className="flex items-center gap-3 text-xs text-zeph-text-secondary">
                  {repo.language && (
                    <span className="flex items-center gap-1" data-language>
                      <span className="inline-block h-2 w-2 rounded-full" style={{ background: languageColor(repo.language) }} />
                      {repo.language}
                    </span>
                  )}
                  {repo.stargazers_count > 0 && (
                    <span className="flex items-center gap-1" data-stars>
                      <Star size={12} />
                      {repo.stargazers_count}
                    </span>
                  )}
                </span>
              )}
            </button>
          ))
        )}
      </div>
    </div>
  );
}
