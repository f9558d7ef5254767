// What the launcher lists for a project: its sessions, open ones first, and their ages.
import { sessionsInFolder, type ClosedSession, type TerminalSession } from '../../stores/sessionStore';

export interface PickerEntry extends ClosedSession {
  isActive: boolean;
}

// "<n>s ago" up to a minute, then minutes, hours and days; a time in the future is now.
export function ageLabel(time: number | undefined, nowMs = Date.now()): string {
  if (!time) return 'Unknown';
  const d = Math.max(0, Math.floor(nowMs / 1000) - time);
  if (d < 60) return `${d}s ago`;
  if (d < 3600) return `${Math.floor(d / 60)}m ago`;
  if (d < 86400) return `${Math.floor(d / 3600)}h ago`;
  return `${Math.floor(d / 86400)}d ago`;
}

// A project's sessions, open ones first, as the picker lists them.
export function pickerEntries(open: TerminalSession[], closed: ClosedSession[], folder: string): PickerEntry[] {
  const mine = sessionsInFolder(open, closed, folder);
  return [
    ...mine.active.map((s) => ({
      sessionName: s.sessionName ?? '',
      title: s.title,
      toolId: s.toolId,
      initialDir: s.initialDir,
      origin: s.origin,
      platform: s.platform,
      createdAt: s.createdAt,
      lastUpdated: s.lastUpdated,
      attached: true,
      live: true,
      isActive: true,
    })),
    ...mine.closed.map((c) => ({
      sessionName: c.sessionName,
      title: c.title,
      toolId: c.toolId,
      initialDir: c.initialDir,
      origin: c.origin,
      platform: c.platform,
      createdAt: c.createdAt,
      lastUpdated: c.lastUpdated,
      attached: c.attached ?? false,
      live: c.live ?? false,
      isActive: false,
    })),
  ];
}
