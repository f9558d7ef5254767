// The terminals side by side or stacked with the active one shown, or the empty state.
import Terminal from '../components/terminal/LazyTerminal';
import { accentButtonStyle } from '../lib/theme';
import { useSessionStore, type TerminalSession } from '../stores/sessionStore';

interface TerminalAreaProps {
  sessions: TerminalSession[];
  activeId: string | null;
  split: boolean;
  beginner: boolean;
  onNewTerminal: () => void;
}

export default function TerminalArea({ sessions, activeId, split, beginner, onNewTerminal }: TerminalAreaProps) {
  if (sessions.length === 0) return <EmptyState beginner={beginner} onNewTerminal={onNewTerminal} />;
  return (
    <div className={split ? 'flex h-full w-full' : 'relative h-full w-full'}>
      {sessions.map((session, index) => {
        const active = session.id === activeId;
        const visible = split || active;
        return (
          <div
            key={session.id}
            className={`${split ? 'h-full min-w-0 flex-1' : 'absolute inset-0'} ${split && index > 0 ? 'border-l border-l-zeph-border' : ''} ${
              visible ? 'pointer-events-auto visible' : 'pointer-events-none invisible'
            }`}
          >
            <Terminal
              sessionId={session.id}
              title={session.title}
              initialDir={session.initialDir}
              sessionName={session.sessionName}
              sshHost={session.sshHost}
              restored={session.restored}
              toolId={session.toolId}
              isVisible={visible}
              isFocused={!beginner && active}
              onFocus={() => useSessionStore.getState().setActive(session.id)}
            />
          </div>
        );
      })}
    </div>
  );
}

function EmptyState({ beginner, onNewTerminal }: { beginner: boolean; onNewTerminal: () => void }) {
  return (
    <div className="flex h-full flex-col items-center justify-center gap-4" data-testid="empty-state">
      <span className="rounded-full border border-zeph-border px-3 py-1 text-xs font-medium text-zeph-accent">
        {beginner ? 'Beginner Mode' : 'Advanced Mode'}
      </span>
      <p className="text-lg text-zeph-text-secondary">{beginner ? 'No projects open' : 'No terminals open'}</p>
      <button className="px-5 py-2 text-sm font-semibold" style={accentButtonStyle} onClick={onNewTerminal}>
        {beginner ? 'Open a Project' : 'New Terminal'}
      </button>
    </div>
  );
}
