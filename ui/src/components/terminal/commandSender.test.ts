import { afterEach, expect, it, vi } from 'vitest';
import { COMMAND_ENTER_DELAY_MS, commandSender } from './commandSender';

afterEach(() => vi.useRealTimers());

it('sends each command with its Enter before the next one, also when they come together', async () => {
  vi.useFakeTimers();
  const written: [number, string][] = [];
  const start = Date.now();
  const send = commandSender((data) => written.push([Date.now() - start, data]));
  // Two timers of Send All that a busy page runs in one go.
  send('one');
  send('two');
  await vi.advanceTimersByTimeAsync(1000);
  expect(written).toEqual([
    [0, 'one'],
    [COMMAND_ENTER_DELAY_MS, '\r'],
    [COMMAND_ENTER_DELAY_MS, 'two'],
    [2 * COMMAND_ENTER_DELAY_MS, '\r'],
  ]);
});
