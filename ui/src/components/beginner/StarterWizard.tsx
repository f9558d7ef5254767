// A few questions that turn into a build prompt for the assistant.
import { useState, type ReactNode } from 'react';
import { fieldStyle } from '../../lib/theme';
import {
  gameAudiences,
  gamePrompt,
  gameTypes,
  websitePrompt,
  websiteStyles,
  type Choice,
  type StarterType,
} from '../../stores/beginnerStore';

export interface StarterWizardProps {
  type: StarterType;
  onComplete: (prompt: string) => void;
  onClose: () => void;
}

function Field(props: { value: string; placeholder: string; onChange: (v: string) => void; onEnter: () => void }) {
  return (
    <input
      autoFocus
      value={props.value}
      placeholder={props.placeholder}
      className="w-full rounded-lg px-3 py-2 text-sm outline-none"
      style={fieldStyle}
      onChange={(e) => props.onChange(e.target.value)}
      onKeyDown={(e) => {
        if (e.key === 'Enter') {
          e.preventDefault();
          props.onEnter();
        }
      }}
    />
  );
}

function Button({
  children,
  onClick,
  disabled,
  primary,
}: {
  children: ReactNode;
  onClick: () => void;
  disabled?: boolean;
  primary?: boolean;
}) {
  return (
    <button
      disabled={disabled}
      className={`rounded-lg px-4 py-1.5 text-sm font-semibold disabled:opacity-40 ${
        primary ? 'bg-zeph-accent text-zeph-background' : 'border border-zeph-border'
      }`}
      onClick={onClick}
    >
      {children}
    </button>
  );
}

function Grid({ choices, chosen, columns, onPick }: { choices: Choice[]; chosen: string; columns: number; onPick: (id: string) => void }) {
  return (
    <div className="grid gap-2" style={{ gridTemplateColumns: `repeat(${columns}, minmax(0, 1fr))` }}>
      {choices.map((c) => (
        <button
          key={c.id}
          data-choice={c.id}
          className={`flex flex-col items-center gap-1 rounded-lg border bg-zeph-surface p-2 text-center text-sm ${
            c.id === chosen ? 'border-zeph-accent' : 'border-zeph-border'
          }`}
          onClick={() => onPick(c.id)}
        >
          <span className="text-xl">{c.emoji}</span>
          <span className="font-semibold">{c.label}</span>
          {c.desc && <span className="text-xs text-zeph-text-secondary">{c.desc}</span>}
        </button>
      ))}
    </div>
  );
}

interface Step {
  title: string;
  subtitle: string;
  body: ReactNode;
  actions: ReactNode;
}

export default function StarterWizard({ type, onComplete, onClose }: StarterWizardProps) {
  const [step, setStep] = useState(0);
  const [site, setSite] = useState({ description: '', existingUrl: '', referenceUrl: '', style: '' });
  const [game, setGame] = useState({ type: '', audience: '', theme: '' });
  const next = () => setStep((s) => s + 1);

  const websiteSteps: Step[] = [
    {
      title: 'Describe your business',
      subtitle: 'What do you do? Keep it simple.',
      body: (
        <>
          <p className="text-xs text-zeph-text-secondary">e.g. "electrician in South London" or "pizza restaurant in Manchester"</p>
          <Field
            value={site.description}
            placeholder="I run a..."
            onChange={(description) => setSite({ ...site, description })}
            onEnter={() => site.description.trim() && next()}
          />
        </>
      ),
      actions: (
        <Button primary disabled={!site.description.trim()} onClick={next}>
          Next
        </Button>
      ),
    },
    {
      title: 'Got an existing website?',
      subtitle: "We'll grab your content and branding from it.",
      body: (
        <Field
          value={site.existingUrl}
          placeholder="https://www.my-business.com"
          onChange={(existingUrl) => setSite({ ...site, existingUrl })}
          onEnter={next}
        />
      ),
      actions: (
        <>
          <Button onClick={next}>Skip</Button>
          <Button primary onClick={next}>
            Next
          </Button>
        </>
      ),
    },
    {
      title: 'Any website you like the look of?',
      subtitle: "We'll use it as design inspiration.",
      body: (
        <Field
          value={site.referenceUrl}
          placeholder="https://www.example.com"
          onChange={(referenceUrl) => setSite({ ...site, referenceUrl })}
          onEnter={next}
        />
      ),
      actions: (
        <>
          <Button onClick={next}>Skip</Button>
          <Button primary onClick={next}>
            Next
          </Button>
        </>
      ),
    },
    {
      title: 'Pick a style',
      subtitle: 'What vibe are you going for?',
      body: <Grid choices={websiteStyles} chosen={site.style} columns={2} onPick={(style) => setSite({ ...site, style })} />,
      actions: (
        <Button primary onClick={() => onComplete(websitePrompt(site))}>
          Build It
        </Button>
      ),
    },
  ];

  const gameSteps: Step[] = [
    {
      title: 'What kind of game?',
      subtitle: 'Pick one or describe your own.',
      body: (
        <>
          <Grid
            choices={gameTypes}
            chosen={game.type}
            columns={3}
            onPick={(t) => {
              setGame({ ...game, type: t });
              if (t !== 'custom') next();
            }}
          />
          {game.type === 'custom' && (
            <Field
              value={game.theme}
              placeholder="Describe your game..."
              onChange={(theme) => setGame({ ...game, theme })}
              onEnter={() => game.theme.trim() && next()}
            />
          )}
        </>
      ),
      actions: game.type === 'custom' && (
        <Button primary disabled={!game.theme.trim()} onClick={next}>
          Next
        </Button>
      ),
    },
    {
      title: "Who's it for?",
      subtitle: 'This affects the difficulty and style.',
      body: <Grid choices={gameAudiences} chosen={game.audience} columns={3} onPick={(audience) => setGame({ ...game, audience })} />,
      actions: (
        <Button primary disabled={!game.audience} onClick={() => onComplete(gamePrompt(game))}>
          Build It
        </Button>
      ),
    },
  ];

  const steps = type === 'website' ? websiteSteps : gameSteps;
  const current = steps[Math.min(step, steps.length - 1)]!;
  return (
    <div className="fixed inset-0 z-[9600] flex items-center justify-center bg-[rgba(0,0,0,0.6)]">
      <div
        data-testid="starter-wizard"
        className="flex max-h-[80%] w-[420px] flex-col gap-4 overflow-y-auto rounded-xl border border-zeph-border bg-zeph-background-top p-5"
      >
        <div className="flex items-center justify-between">
          <span className="font-semibold">{type === 'website' ? '🌐 Build a Website' : '🎮 Build a Game'}</span>
          <button aria-label="Close" onClick={onClose}>
            ×
          </button>
        </div>
        <div className="flex flex-col gap-3">
          <div>
            <h2 className="font-bold">{current.title}</h2>
            <p className="text-sm text-zeph-text-secondary">{current.subtitle}</p>
          </div>
          {current.body}
          <div className="flex justify-end gap-2">{current.actions}</div>
        </div>
        <div className="flex justify-center gap-1.5">
          {steps.map((_, i) => (
            <span key={i} className={`h-2 w-2 rounded-full ${i === step ? 'bg-zeph-accent' : 'bg-zeph-border'}`} />
          ))}
        </div>
      </div>
    </div>
  );
}
