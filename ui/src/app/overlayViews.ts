// The panels and dialogs that open over the window. None is on the first screen, so they come in
// a script of their own (lazyOverlays), fetched once that screen is drawn.
export { default as ApiPanel } from '../components/companion/ApiPanel';
export { default as DeviceInfoDialog } from '../components/companion/DeviceInfoDialog';
export { default as NewSessionDialog } from '../components/sessions/NewSessionDialog';
export { default as OnboardingWizard } from '../components/beginner/OnboardingWizard';
export { default as ShipItDialog } from '../components/ship/ShipItDialog';
export { default as ToolSetupDialog } from '../components/tools/ToolSetupDialog';
export { sidePanels } from './sidePanels';
