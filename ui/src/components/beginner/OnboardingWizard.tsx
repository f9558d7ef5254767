// The session launcher of beginner mode: pick or create a project, continue one of its kept
// sessions or choose an assistant (installing a missing one, its output shown live), and hand
// the choice to the host, which opens the one session. The steps' state is in useOnboarding.
import Modal from '../common/Modal';
import { CloseButton } from '../common/PanelParts';
import { ProjectStep, ReadyStep, SessionPickerStep, ToolStep } from './OnboardingSteps';
import { useOnboarding } from './useOnboarding';

export { ageLabel, pickerEntries, type PickerEntry } from './onboardingEntries';

export interface OnboardingWizardProps {
  onCreateSession: (name: string, folder: string, toolId: string | null) => void;
  onRestoreSession: (sessionName: string) => void;
  onClose: () => void;
}

export default function OnboardingWizard({ onCreateSession, onRestoreSession, onClose }: OnboardingWizardProps) {
  const state = useOnboarding({ onCreateSession });
  const { step, selectedProject } = state;
  const body =
    step === 'session_picker' && selectedProject ? (
      <SessionPickerStep state={state} project={selectedProject} onClose={onClose} onRestoreSession={onRestoreSession} />
    ) : step === 'ai_model' ? (
      <ToolStep state={state} />
    ) : step === 'ready' ? (
      <ReadyStep state={state} />
    ) : (
      <ProjectStep state={state} />
    );

  return (
    <Modal testId="launcher" width={560} onEscape={onClose}>
      <div className="relative flex flex-col gap-3 overflow-y-auto p-6" data-step={step}>
        <div className="absolute right-3 top-2">
          <CloseButton onClose={onClose} />
        </div>
        <div className="flex justify-center gap-1.5" data-step-dots>
          {state.dots.map((d) => (
            <span key={d} className={`h-2 w-2 rounded-full ${d === step ? 'bg-zeph-accent' : 'bg-zeph-border'}`} />
          ))}
        </div>
        {body}
      </div>
    </Modal>
  );
}
