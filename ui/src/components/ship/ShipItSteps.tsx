// The Ship It dialog's body for each step: checking, connect, the device code, setup, the
// repository's dashboard, done and the error with its list.
import type { ReactNode } from 'react';
import { Check, GitBranch, Loader2, Triangle, Hexagon } from 'lucide-react';
import { accentButtonStyle, themeTokens } from '../../lib/theme';
import { GIT_ACTIONS, netlifyDeployUrl, openPage, vercelImportUrl, type useShipIt } from './useShipIt';

function Spinner() {
  return <Loader2 size={22} className="animate-spin text-zeph-accent" />;
}

function OutlineButton({ onClick, children, accent }: { onClick: () => void; children: ReactNode; accent?: boolean }) {
  return (
    <button
      type="button"
      className={`flex items-center justify-center gap-2 px-3 py-2 text-sm font-medium ${
        accent ? '' : 'border border-zeph-border text-zeph-text-primary'
      }`}
      style={accent ? accentButtonStyle : { borderRadius: themeTokens.radius.button }}
      onClick={onClick}
    >
      {children}
    </button>
  );
}

export function ShipItBody({ ship, onClose }: { ship: ReturnType<typeof useShipIt>; onClose: () => void }) {
  const { step, avatar, userCode, verificationUri, progress, repoPage, repoName, errorText, connect, sendAction, tryAgain } = ship;
  let body: ReactNode;
  switch (step) {
    case 'checking':
      body = (
        <div className="flex flex-col items-center gap-3 py-6">
          <Spinner />
          <span className="text-zeph-text-secondary">Checking...</span>
        </div>
      );
      break;
    case 'connect':
      body = (
        <div className="flex flex-col items-center gap-4 py-4 text-center">
          <GitBranch size={36} />
          <p className="text-sm text-zeph-text-secondary">Connect GitHub to push your project and make it live</p>
          <OutlineButton accent onClick={() => void connect()}>
            Connect GitHub
          </OutlineButton>
        </div>
      );
      break;
    case 'polling':
      body = (
        <div className="flex flex-col items-center gap-4 py-4 text-center">
          <p className="text-sm text-zeph-text-secondary">Enter this code at GitHub:</p>
          <div data-user-code className="font-mono text-3xl font-bold tracking-[0.3em]">
            {userCode}
          </div>
          <button type="button" className="text-sm underline text-zeph-accent" onClick={() => openPage(verificationUri)}>
            Open {verificationUri}
          </button>
          <div className="flex items-center gap-2 text-sm text-zeph-text-secondary">
            <span className="h-2 w-2 animate-pulse rounded-full bg-zeph-accent" />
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
          <span data-progress className="text-zeph-text-secondary">
            {progress}
          </span>
        </div>
      );
      break;
    case 'dashboard':
      body = (
        <div className="flex flex-col gap-4">
          <div className="flex items-center gap-2 rounded-lg px-3 py-2 border border-zeph-border">
            <GitBranch size={16} />
            <span data-repo-name className="flex-1 truncate font-medium">
              {repoName || 'repo'}
            </span>
            {repoPage && (
              <button type="button" className="text-xs underline text-zeph-accent" onClick={() => openPage(repoPage)}>
                Open
              </button>
            )}
          </div>
          <section>
            <h3 className="mb-2 text-xs font-semibold uppercase text-zeph-text-secondary">Git</h3>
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
              <h3 className="mb-2 text-xs font-semibold uppercase text-zeph-text-secondary">Deploy</h3>
              <div className="grid grid-cols-2 gap-2">
                <OutlineButton onClick={() => openPage(vercelImportUrl(repoPage))}>Deploy to Vercel</OutlineButton>
                <OutlineButton onClick={() => openPage(netlifyDeployUrl(repoPage))}>Deploy to Netlify</OutlineButton>
              </div>
            </section>
          )}
        </div>
      );
      break;
    case 'done':
      body = (
        <div className="flex flex-col items-center gap-3 py-2 text-center">
          <Check size={36} className="text-zeph-success" />
          <p className="text-lg font-semibold">Pushed to GitHub!</p>
          {repoPage && (
            <button type="button" className="text-sm underline text-zeph-accent" onClick={() => openPage(repoPage)}>
              {repoPage}
            </button>
          )}
          <p className="text-sm text-zeph-text-secondary">Deploy it live:</p>
          <div className="flex gap-2">
            <OutlineButton onClick={() => openPage(vercelImportUrl(repoPage))}>
              <Triangle size={14} />
              Vercel
            </OutlineButton>
            <OutlineButton onClick={() => openPage(netlifyDeployUrl(repoPage))}>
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
          <div data-error className="w-full text-sm text-zeph-danger">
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
  return body;
}
