import { describe, expect, it } from 'vitest';
import { aiToolCatalogue, hasAutomaticInstall, installInfoForPlatform, toolById } from './aiTools';

describe('installInfoForPlatform', () => {
  const copilot = toolById('copilot')!;
  it.each([
    ['Win32', 'winget install GitHub.cli'],
    ['Linux x86_64', 'sudo apt-get install -y gh || brew install gh'],
    ['MacIntel', 'sudo apt-get install -y gh || brew install gh'],
    ['', 'sudo apt-get install -y gh || brew install gh'],
  ])('on %j the first Copilot step is %j', (platform, first) => {
    const info = installInfoForPlatform(copilot, platform);
    expect(info.copyCommand).toBe('gh extension install github/gh-copilot');
    expect(info.installSteps[0]).toEqual({ instruction: 'Install the GitHub CLI', command: first });
  });

  it('gives the generic steps when a tool has no Windows entry', () => {
    const bare = { ...toolById('claude')!, windows: undefined };
    expect(installInfoForPlatform(bare, 'Win32').installSteps[0]!.command).toMatch(
      /^curl -fsSL https:\/\/.+ \| sudo -E bash - && sudo apt-get install -y nodejs$/,
    );
  });

  it('lists the four tools in order, each installed by one command', () => {
    expect(aiToolCatalogue.map((t) => [t.id, t.checkBinary, installInfoForPlatform(t, 'Linux x86_64').copyCommand])).toEqual([
      ['claude', 'claude', 'npm install -g @anthropic-ai/claude-code'],
      ['codex', 'codex', 'npm install -g @openai/codex'],
      ['copilot', 'gh', 'gh extension install github/gh-copilot'],
      ['gemini', 'gemini', 'npm install -g @google/gemini-cli'],
    ]);
  });

  it.each([
    ['Win32', true],
    ['Linux x86_64', true],
    ['MacIntel', false],
  ])('the automatic install is offered on %j: %j', (platform, offered) => expect(hasAutomaticInstall(platform)).toBe(offered));
});
