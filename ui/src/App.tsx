import { useEffect, useState } from 'react';
import { CheckCircle2, Loader2, TerminalSquare, XCircle } from 'lucide-react';
import { emit, getAppVersion, listen } from './lib/bridge';
import { themeTokens } from './lib/theme';

type Check = { state: 'pending' } | { state: 'ok'; detail: string } | { state: 'failed'; detail: string };

const PING_EVENT = 'bridge-ping';

// Start page: proves the page reaches the back end (a command and an event round trip).
export default function App() {
  const [command, setCommand] = useState<Check>({ state: 'pending' });
  const [event, setEvent] = useState<Check>({ state: 'pending' });

  useEffect(() => {
    let gone = false;
    getAppVersion().then(
      (version) => !gone && setCommand({ state: 'ok', detail: `version ${version}` }),
      (err) => !gone && setCommand({ state: 'failed', detail: String(err) }),
    );
    const nonce = Math.random().toString(36).slice(2);
    const subscription = listen<string>(PING_EVENT, (e) => {
      if (!gone && e.payload === nonce) setEvent({ state: 'ok', detail: `"${PING_EVENT}" came back` });
    });
    subscription
      .then(() => emit(PING_EVENT, nonce))
      .catch((err) => !gone && setEvent({ state: 'failed', detail: String(err) }));
    return () => {
      gone = true;
      void subscription.then((unlisten) => unlisten()).catch(() => undefined);
    };
  }, []);

  return (
    <main className="flex h-full items-center justify-center">
      <section
        className="w-[26rem] border p-8 shadow-2xl"
        style={{
          background: themeTokens.colors.surface,
          borderColor: themeTokens.colors.border,
          borderRadius: themeTokens.radius.input,
        }}
      >
        <div className="flex items-center gap-3">
          <TerminalSquare size={36} style={{ color: themeTokens.colors.accent }} />
          <div>
            <h1 className="text-2xl font-semibold">ZephForge</h1>
            <p className="text-sm" style={{ color: themeTokens.colors.textSecondary }}>
              Desktop workbench for AI coding assistants
            </p>
          </div>
        </div>
        <ul className="mt-6 space-y-2 text-sm" data-testid="bridge-checks">
          <CheckRow label="Command" check={command} />
          <CheckRow label="Event" check={event} />
        </ul>
      </section>
    </main>
  );
}

function CheckRow({ label, check }: { label: string; check: Check }) {
  const color =
    check.state === 'ok'
      ? themeTokens.colors.success
      : check.state === 'failed'
        ? themeTokens.colors.danger
        : themeTokens.colors.textSecondary;
  const Icon = check.state === 'ok' ? CheckCircle2 : check.state === 'failed' ? XCircle : Loader2;
  return (
    <li className="flex items-center gap-2" data-check={label.toLowerCase()} data-state={check.state}>
      <Icon size={16} style={{ color }} />
      <span className="w-20 font-medium">{label}</span>
      <span style={{ color: themeTokens.colors.textSecondary }}>
        {check.state === 'pending' ? 'waiting…' : check.detail}
      </span>
    </li>
  );
}
