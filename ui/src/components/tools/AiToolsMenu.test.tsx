import { describe, expect, it, vi } from 'vitest';
import { createElement } from 'react';
import AiToolsMenu from './AiToolsMenu';
import type { Answer } from '../../test/recordingBridge';
import { click, settle } from '../../test/dom';
import { componentView } from '../../test/view';

describe('AiToolsMenu', () => {
  const view = componentView();

  async function open(answers: Record<string, Answer>) {
    const onLaunchTool = vi.fn();
    const onShowToolSetup = vi.fn();
    const host = await view.open(createElement(AiToolsMenu, { onLaunchTool, onShowToolSetup }), answers);
    return { onLaunchTool, onShowToolSetup, host };
  }
  const toggle = (host: HTMLElement) => click(host.querySelector('button[aria-label="Let\'s ZephCraft"]'));
  const dots = (host: HTMLElement) => [...host.querySelectorAll('[data-tool]')].map((r) => (r as HTMLElement).dataset.installed);

  it('launches an installed tool and explains a missing one', async () => {
    const { onLaunchTool, onShowToolSetup, host } = await open({
      check_tools: {
        ok: [
          { id: 'claude', available: true },
          { id: 'codex', available: false },
          { id: 'gh', available: true },
          { id: 'gemini', available: false },
        ],
      },
    });
    await toggle(host);
    expect(view.bridge.calls).toEqual([{ cmd: 'check_tools', args: { tools: ['claude', 'codex', 'gh', 'gemini'] } }]);
    expect(dots(host)).toEqual(['true', 'false', 'true', 'false']);
    await click(host.querySelector('[data-tool=copilot]'));
    expect(onLaunchTool).toHaveBeenCalledWith('gh copilot', 'copilot');
    expect(host.querySelector('[data-testid=ai-tools-menu]')).toBeNull();
    await toggle(host);
    await click(host.querySelector('[data-tool=gemini]'));
    expect(onShowToolSetup).toHaveBeenCalledWith(expect.objectContaining({ id: 'gemini' }));
    expect(view.bridge.calls.filter((c) => c.cmd === 'check_tools')).toHaveLength(2);
  });

  it('opens set-up for a choice made before the first check answers', async () => {
    const { onLaunchTool, onShowToolSetup, host } = await open({ check_tools: () => new Promise(() => {}) });
    await toggle(host);
    await click(host.querySelector('[data-tool=claude]'));
    expect(onLaunchTool).not.toHaveBeenCalled();
    expect(onShowToolSetup).toHaveBeenCalledWith(expect.objectContaining({ id: 'claude' }));
  });

  it('keeps the dots of the last answer when a check fails', async () => {
    const answers: Record<string, Answer> = { check_tools: { ok: [{ id: 'claude', available: true }] } };
    const { host } = await open(answers);
    await toggle(host);
    await toggle(host);
    answers.check_tools = { err: 'broken' };
    vi.spyOn(console, 'error').mockImplementation(() => {});
    await toggle(host);
    await settle();
    expect(console.error).toHaveBeenCalledWith('[AiToolsMenu] check_tools failed:', 'broken');
    expect(dots(host)).toEqual(['true', 'false', 'false', 'false']);
  });

  it('closes on a press outside', async () => {
    const { host } = await open({ check_tools: { ok: [] } });
    await toggle(host);
    document.body.dispatchEvent(new MouseEvent('mousedown', { bubbles: true }));
    await settle();
    expect(host.querySelector('[data-testid=ai-tools-menu]')).toBeNull();
  });
});
