// The back-end terminal of one view: created once the widget stands and the view listens to
// its events, closed when the view goes. A creation still pending when the view goes is
// closed as soon as it answers; a size fitted while it was pending is sent once it exists.
import { useEffect, type RefObject } from 'react';
import { toolById } from '../../lib/aiTools';
import { invoke } from '../../lib/bridge';
import { useBeginnerStore } from '../../stores/beginnerStore';
import { useMuxPreferenceStore } from '../../stores/muxPreferenceStore';
import { useSessionStore } from '../../stores/sessionStore';
import { keyboardStayed } from './keyboard';
import { remeasure, waitForFonts } from './terminalFonts';
import { logFailure } from './terminalLog';
import type { Sizing } from './useTerminalSize';
import type { Widget } from './useTerminalWidget';

export interface CreationProps {
  title: string;
  initialDir?: string;
  sessionName: string;
  restored?: boolean;
  toolId?: string;
}

// The tool of a new terminal is typed into its shell this long after the terminal exists.
const TOOL_COMMAND_DELAY_MS = 250;

// Views mounted per terminal id. A late answer closes its terminal only when no view of that
// id is left: a view mounted again under the id owns the terminal now.
const mountedViews = new Map<string, number>();

export function useTerminalCreation(
  widget: Widget | null,
  listening: boolean,
  sessionId: string,
  propsRef: RefObject<CreationProps>,
  sizing: Sizing,
  keyboardWhenFocused: RefObject<Element | null>,
): void {
  useEffect(() => {
    mountedViews.set(sessionId, (mountedViews.get(sessionId) ?? 0) + 1);
    return () => {
      const left = (mountedViews.get(sessionId) ?? 1) - 1;
      if (left > 0) mountedViews.set(sessionId, left);
      else mountedViews.delete(sessionId);
      invoke('close_pty', { id: sessionId }).catch(logFailure('close_pty'));
    };
  }, [sessionId]);

  useEffect(() => {
    if (!widget || !listening) return;
    const { term } = widget;
    let gone = false;
    // Where the keyboard was when the tab became the focused one, which may be well before its view
    // came up; a tab that has not been focused takes where it is now.
    const before = keyboardWhenFocused.current ?? document.activeElement;
    void (async () => {
      await waitForFonts(term);
      if (gone) return;
      remeasure(term);
      const size = sizing.fitForCreation();
      const p = propsRef.current!;
      const toolId = useSessionStore.getState().sessions.find((s) => s.id === sessionId)?.toolId ?? p.toolId ?? null;
      console.log('[Terminal] create_pty', { sessionId, sessionName: p.sessionName, toolId, restored: p.restored });
      const useMuxDaemon = useMuxPreferenceStore.getState().useMuxDaemon;
      try {
        await invoke('create_pty', {
          id: sessionId,
          rows: size.rows,
          cols: size.cols,
          title: p.title || null,
          cwd: p.initialDir || null,
          persistentName: useMuxDaemon && p.sessionName ? p.sessionName : null,
          reattach: p.restored ?? false,
          toolId,
          autoApprove: false,
        });
      } catch (err) {
        if (!gone) term.write(`\r\n\x1b[31mFailed to create PTY: ${String(err)}\x1b[0m\r\n`);
        return;
      }
      if (gone) {
        // The tab closed while its terminal was being made; the close it sent came too early.
        if (!mountedViews.has(sessionId)) invoke('close_pty', { id: sessionId }).catch(logFailure('close_pty'));
        return;
      }
      sizing.created(size);
      // In beginner mode the prompt bar keeps the keyboard: the user talks to the assistant
      // there, and a click in the terminal still moves the keyboard into it. Nor does a terminal
      // that took a while take the keyboard from where the user has moved it since.
      if (useBeginnerStore.getState().mode !== 'beginner' && keyboardStayed(before, term.element)) term.focus();
      // In the multiplexer the back end starts the tool itself.
      const command = toolById(toolId)?.command;
      if (!useMuxDaemon && command) {
        setTimeout(
          () => invoke('write_pty', { id: sessionId, data: `${command}\r` }).catch(logFailure('write_pty')),
          TOOL_COMMAND_DELAY_MS,
        );
      }
    })();
    return () => {
      gone = true;
    };
  }, [widget, listening, sessionId, propsRef, sizing, keyboardWhenFocused]);
}
