// Whether the paired phone is here: "connected" while its last request is under 45 s old,
// "ready" while the companion server has a token and a port, "offline" otherwise.
export type MobileStatus = 'connected' | 'ready' | 'offline';

export const MOBILE_ACTIVE_MS = 45_000;
// How often the App looks at the clock again, so that "connected" ends at most this late.
export const MOBILE_CLOCK_MS = 5_000;

export const mobileStatusLabels: Record<MobileStatus, string> = {
  connected: 'Mobile app connected',
  ready: 'Mobile app can connect',
  offline: 'Mobile access offline',
};

export function mobileStatus(lastActivity: number | null, now: number, token: string, port: number): MobileStatus {
  if (lastActivity !== null && now - lastActivity < MOBILE_ACTIVE_MS) return 'connected';
  if (token && port) return 'ready';
  return 'offline';
}

// The time of a mobile-activity event in ms: its Unix-seconds timestamp, else now.
export function activityTime(payload: { timestamp?: unknown } | null | undefined, now: number): number {
  const timestamp = payload?.timestamp;
  return typeof timestamp === 'number' && Number.isFinite(timestamp) ? timestamp * 1000 : now;
}
