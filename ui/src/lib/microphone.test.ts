import { afterEach, describe, expect, it } from 'vitest';
import { microphoneError, openMicrophone } from './microphone';

function devices(getUserMedia: () => Promise<unknown>, kinds: string[]) {
  Object.defineProperty(navigator, 'mediaDevices', {
    configurable: true,
    value: { getUserMedia, enumerateDevices: () => Promise.resolve(kinds.map((kind) => ({ kind }))) },
  });
}
const failing = (name: string) => () => Promise.reject(Object.assign(new Error('Invalid constraint'), { name }));

afterEach(() => {
  delete (navigator as { mediaDevices?: unknown }).mediaDevices;
});

describe('openMicrophone', () => {
  it('tells a machine without a microphone as NotFoundError', async () => {
    devices(failing('OverconstrainedError'), ['videoinput']);
    await expect(openMicrophone()).rejects.toMatchObject({ name: 'NotFoundError' });
  });

  it('passes other failures on unchanged', async () => {
    devices(failing('OverconstrainedError'), ['audioinput']);
    await expect(openMicrophone()).rejects.toMatchObject({ name: 'OverconstrainedError' });
    devices(failing('NotAllowedError'), []);
    await expect(openMicrophone()).rejects.toMatchObject({ name: 'NotAllowedError' });
  });
});

describe('microphoneError', () => {
  it.each<[unknown, string]>([
    [{ name: 'NotAllowedError' }, 'denied advice'],
    [{ name: 'SecurityError' }, 'denied advice'],
    [{ name: 'NotFoundError' }, 'No microphone found on this device.'],
    [new Error('busy'), 'busy'],
    ['odd', 'Microphone unavailable.'],
  ])('%o', (err, text) => expect(microphoneError(err, 'denied advice')).toBe(text));
});
