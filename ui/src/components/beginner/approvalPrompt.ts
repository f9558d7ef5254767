// The assistant's approval questions as they show on its screen, and the keys that answer them.
const approvalPhrases = [
  'do you want to proceed',
  'doyouwanttoproceed',
  'requires approval',
  'requiresapproval',
  'do you want to create',
  'doyouwanttocreate',
  'do you want to edit',
  'doyouwanttoedit',
  'esc to cancel',
  'esctocancel',
  'tab to amend',
  'tabtoamend',
];
const alwaysPhrases = ["don't ask", 'don\u2019t ask', "don'task", 'don\u2019task', 'allow all edits', 'allowalledits', 'askagainfor'];

export interface ApprovalPrompt {
  kind: 'yes' | 'option-2';
  keys: string;
  matchedPhrase: string;
}

// An approval question on screen, and the keys that answer it: Enter for the highlighted first
// option, or cursor down and Enter when the second one is "don't ask again".
export function detectApprovalPrompt(screen: string): ApprovalPrompt | null {
  const text = screen.toLowerCase();
  const matchedPhrase = approvalPhrases.find((p) => text.includes(p));
  if (!matchedPhrase) return null;
  if (!text.includes('1.') || !(text.includes('2.') || text.includes('yes'))) return null;
  if (alwaysPhrases.some((p) => text.includes(p))) return { kind: 'option-2', keys: '\x1b[B\r', matchedPhrase };
  return { kind: 'yes', keys: '\r', matchedPhrase };
}
