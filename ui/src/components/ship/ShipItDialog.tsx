// "Ship It": signs in to GitHub with a device code when needed, then either shows the project's
// repository with the everyday Git actions, or creates a public repository named after the
// folder and pushes the project to it. The back end does the sign-in, the requests and git.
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

  return (
    <div
      data-testid="ship-it"
      data-step={step}
      className="fixed inset-0 z-[9700] flex items-center justify-center bg-[rgba(0,0,0,0.6)]"
      onClick={(e) => e.target === e.currentTarget && onClose()}
    >
      <div role="dialog" aria-label="Ship It" className="w-[380px] rounded-xl border border-zeph-border bg-zeph-surface p-5">
        <div className="mb-4 flex items-center justify-between">
          <h2 className="text-lg font-bold">Ship It</h2>
          <button type="button" aria-label="Close" className="text-xl leading-none text-zeph-text-secondary" onClick={onClose}>
            ×
          </button>
        </div>
        <ShipItBody ship={ship} onClose={onClose} />
      </div>
    </div>
  );
}
