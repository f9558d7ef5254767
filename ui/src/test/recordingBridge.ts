// A stand-in for the injected bridge: records every command and answers from a table that a
// test fills (a value, or a rejection with a message).
export interface RecordedCall {
  cmd: string;
  args: Record<string, unknown>;
}

export type Answer = { ok: unknown } | { err: string } | ((args: Record<string, unknown>) => unknown);

export interface RecordingBridge {
  calls: RecordedCall[];
  answers: Record<string, Answer>;
  remove: () => void;
}

export function installRecordingBridge(answers: Record<string, Answer> = {}): RecordingBridge {
  const calls: RecordedCall[] = [];
  window.__ZEPH_BRIDGE__ = {
    invoke: (cmd, args) => {
      const a = (args ?? {}) as Record<string, unknown>;
      calls.push({ cmd, args: a });
      const answer = answers[cmd];
      if (answer === undefined) return Promise.resolve(null);
      if (typeof answer === 'function') return Promise.resolve(answer(a));
      if ('err' in answer) return Promise.reject(answer.err);
      return Promise.resolve(answer.ok);
    },
    transformCallback: () => 1,
    convertFileSrc: (path, protocol = 'asset') => `${protocol}://localhost/${encodeURIComponent(path)}`,
  };
  return {
    calls,
    answers,
    remove: () => {
      delete window.__ZEPH_BRIDGE__;
    },
  };
}
