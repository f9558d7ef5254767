import { afterEach, describe, expect, it, vi } from 'vitest';
import { createElement } from 'react';
import SidePanel from '../components/common/SidePanel';
import { mount, settle, type Mounted } from '../test/dom';

// A terminal's hidden input stands in for the terminal: what reaches it would reach the shell.
function terminal(): { input: HTMLTextAreaElement; keys: string[]; remove: () => void } {
  const area = document.createElement('div');
  area.setAttribute('data-terminal-area', '');
  area.innerHTML =
    '<div data-session-id="session-1" data-terminal-focused="true"><textarea class="xterm-helper-textarea"></textarea></div>';
  document.body.append(area);
  const input = area.querySelector('textarea')!;
  const keys: string[] = [];
  input.addEventListener('keydown', (e) => keys.push(e.key));
  return { input, keys, remove: () => area.remove() };
}

const escape = (target: Element) => target.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true }));

describe('panels and dialogs over the window', () => {
  let view: Mounted | undefined;
  let term: ReturnType<typeof terminal> | undefined;
  afterEach(() => {
    view?.unmount();
    term?.remove();
    view = term = undefined;
  });

  it('Escape in the terminal closes the open panel and never reaches the shell', async () => {
    term = terminal();
    const onClose = vi.fn();
    view = await mount(createElement(SidePanel, { onClose, children: createElement('input') }));
    term.input.focus();
    escape(term.input);
    expect(onClose).toHaveBeenCalledTimes(1);
    expect(term.keys).toEqual([]);
  });

  it('closing a panel gives the keyboard back to the terminal it came from', async () => {
    term = terminal();
    term.input.focus();
    view = await mount(createElement(SidePanel, { onClose: () => {}, children: createElement('input', { autoFocus: true }) }));
    expect(document.activeElement?.tagName).toBe('INPUT');
    view.unmount();
    view = undefined;
    await new Promise((resolve) => setTimeout(resolve, 10));
    await settle();
    expect(document.activeElement).toBe(term.input);
  });

  it('with no panel open Escape goes to the terminal as usual', () => {
    term = terminal();
    term.input.focus();
    escape(term.input);
    expect(term.keys).toEqual(['Escape']);
  });
});
