import { describe, expect, it, vi } from 'vitest';
import { createElement } from 'react';
import ProjectsPanel from './ProjectsPanel';
import { sendToActiveTerminal } from '../../app/terminalActions';
import { useCommandQueueStore } from '../../stores/commandQueueStore';
import { useSessionStore } from '../../stores/sessionStore';
import type { Answer } from '../../test/recordingBridge';
import { button, click, pressEnter, settle, typeText } from '../../test/dom';
import { componentView } from '../../test/view';

// App brings in the terminal view; its renderer needs a canvas that jsdom lacks.
vi.mock('@xterm/xterm', () => ({ Terminal: class {} }));

const HOME = '/home/ada';
const PROJECTS = [
  { name: 'alpha', path: `${HOME}/ZephForge/alpha` },
  { name: "it's mine", path: `${HOME}/ZephForge/it's mine` },
];

describe('ProjectsPanel', () => {
  const view = componentView();

  async function open(answers: Record<string, Answer>) {
    const typed: string[] = [];
    const onClose = vi.fn();
    const host = await view.open(createElement(ProjectsPanel, { onSelectFolder: (line) => typed.push(line), onClose }), answers);
    await settle();
    return { typed, onClose, host };
  }
  const field = (host: HTMLElement) => host.querySelector<HTMLInputElement>('input[placeholder="New project name..."]')!;
  const created = () => view.bridge.calls.filter((c) => c.cmd === 'create_project_folder');

  it('lists the projects and types a pick as one quoted word', async () => {
    const { typed, onClose, host } = await open({ list_project_folders: { ok: PROJECTS } });
    expect(view.bridge.calls[0]).toEqual({ cmd: 'list_project_folders', args: {} });
    expect(host.textContent).toContain('~/ZephForge');
    const rows = [...host.querySelectorAll('button')].filter((b) => PROJECTS.some((p) => b.textContent === p.name));
    expect(rows.map((r) => r.textContent)).toEqual(['alpha', "it's mine"]);
    await click(rows[1]);
    expect(typed).toEqual([`cd '${HOME}/ZephForge/it'\\''s mine' && clear`]);
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it('creates a trimmed name and changes into the path the back end made', async () => {
    const { typed, onClose, host } = await open({
      list_project_folders: { ok: [] },
      create_project_folder: { ok: `${HOME}/ZephForge/a b$(x)` },
    });
    expect(host.textContent).toContain('No projects yet. Create a folder in ~/ZephForge to get started.');
    await typeText(field(host), '   a b$(x)  ');
    await pressEnter(field(host));
    expect(created()).toEqual([{ cmd: 'create_project_folder', args: { name: 'a b$(x)' } }]);
    expect(typed).toEqual([`cd '${HOME}/ZephForge/a b$(x)' && clear`]);
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it('sends nothing for a blank name, by Enter or by Create', async () => {
    const { typed, host } = await open({ list_project_folders: { ok: PROJECTS } });
    for (const blank of ['', '   ', '\t \u00a0']) {
      await typeText(field(host), blank);
      await pressEnter(field(host));
      await click(button(host, 'Create'));
    }
    expect(created()).toEqual([]);
    expect(typed).toEqual([]);
  });

  it('keeps the panel and the name when the creation fails, says why under the field, and types nothing', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const { typed, onClose, host } = await open({
      list_project_folders: { ok: PROJECTS },
      create_project_folder: { err: "A project named 'alpha' already exists" },
    });
    await typeText(field(host), 'Alpha');
    await click(button(host, 'Create'));
    expect(created()).toHaveLength(1);
    expect(typed).toEqual([]);
    expect(onClose).not.toHaveBeenCalled();
    expect(field(host).value).toBe('Alpha');
    expect(error.mock.calls.flat().join(' ')).toContain("A project named 'alpha' already exists");
    // Said under the field, where the user typed, until the name changes.
    expect(host.querySelector('[data-create-error]')?.textContent).toBe("A project named 'alpha' already exists");
    await typeText(field(host), 'Alpha2');
    expect(host.querySelector('[data-create-error]')).toBeNull();
  });

  it('puts the keyboard in the name field once the list is in', async () => {
    const { host } = await open({ list_project_folders: { ok: PROJECTS } });
    expect(document.activeElement).toBe(field(host));
  });

  it('shows a listing failure in place of the list, with no way to create', async () => {
    const { host } = await open({ list_project_folders: { err: 'Permission denied' } });
    expect(host.textContent).toContain('Permission denied');
    expect(field(host)).toBeNull();
    expect(button(host, 'Create')).toBeUndefined();
  });

  it('shows a spinner until the list arrives, and × closes', async () => {
    let answer: (list: unknown) => void = () => {};
    const pending = new Promise((resolve) => (answer = resolve));
    const { onClose, host } = await open({ list_project_folders: () => pending });
    expect(host.querySelector('[role="status"]')).not.toBeNull();
    expect(field(host)).toBeNull();
    answer(PROJECTS);
    await settle();
    expect(host.querySelector('[role="status"]')).toBeNull();
    expect(field(host)).not.toBeNull();
    await click(host.querySelector('button[aria-label="Close"]'));
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it('a pick with no terminal types nothing', async () => {
    useSessionStore.setState({ activeId: null });
    // A terminal view is on the page, but no tab is active.
    const area = document.createElement('div');
    area.setAttribute('data-terminal-area', '');
    const terminal = Object.assign(document.createElement('div'), { sendCommand: vi.fn() });
    terminal.setAttribute('data-session-id', 'tab-1');
    area.append(terminal);
    document.body.append(area);
    try {
      await view.open(createElement(ProjectsPanel, { onSelectFolder: sendToActiveTerminal, onClose: vi.fn() }), {
        list_project_folders: { ok: PROJECTS },
      });
      await settle();
      await click(button(view.host, 'alpha'));
      await settle();
      expect(view.bridge.calls.map((c) => c.cmd)).not.toContain('write_pty');
      expect(terminal.sendCommand).not.toHaveBeenCalled();
      expect(useCommandQueueStore.getState().history).toEqual([]);
    } finally {
      area.remove();
    }
  });
});
