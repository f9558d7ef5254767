import { describe, expect, it } from 'vitest';
import { activityTime, mobileStatus } from './mobileStatus';

describe('mobileStatus', () => {
  const now = 1_000_000_000;
  it.each<[string, number | null, string, number, string]>([
    ['a request 44.999 s ago', now - 44_999, 'tok', 3002, 'connected'],
    ['a request 45 s ago', now - 45_000, 'tok', 3002, 'ready'],
    ['no request yet', null, 'tok', 3004, 'ready'],
    ['no token', null, '', 3002, 'offline'],
    ['no port', now - 60_000, 'tok', 0, 'offline'],
    ['a recent request without a token', now - 1_000, '', 0, 'connected'],
  ])('%s', (_name, last, token, port, status) => {
    expect(mobileStatus(last, now, token, port)).toBe(status);
  });

  it('takes the timestamp in seconds, or now when it is missing or no number', () => {
    expect(activityTime({ timestamp: 1_700_000_000 }, now)).toBe(1_700_000_000_000);
    expect(activityTime({}, now)).toBe(now);
    expect(activityTime({ timestamp: '5' }, now)).toBe(now);
    expect(activityTime(null, now)).toBe(now);
  });
});
