// "Ship It": signs in to GitHub with a device code when needed, then either shows the project's
// repository with the everyday Git actions, or creates a public repository named after the
// folder and pushes the project to it. The back end does the sign-in, the requests and git.
import { themeTokens } from '../../lib/theme';
import { ShipItBody } from './ShipItSteps';
import { useShipIt } from './useShipIt';

export { GIT_ACTIONS, netlifyDeployUrl, repoNameFor, vercelImportUrl, type ShipItStep } from './useShipIt';

export interface ShipItDialogProps {
  projectDir?: string;
  onSendCommand: (text: string) => void;
  onClose: () => void;
}

export default function ShipItDialog({ projectDir, onSendCommand, onClose }: ShipItDialogProps) {
  const ship = useShipIt(projectDir, onSendCommand, onClose);
  const { step } = ship;
  const secondary = { color: themeTokens.colors.textSecondary };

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
        <ShipItBody ship={ship} onClose={onClose} />
      </div>
    </div>
  );
}
