// A microphone and media recorder for jsdom: getUserMedia gives a stream whose tracks note
// being stopped (or fails with the given error), and the recorder hands over the chunks a test
// sets when it stops.
export interface FakeMicrophone {
  chunks: Blob[];
  tracksStopped: () => boolean;
  recorders: FakeRecorder[];
  remove: () => void;
}

class FakeRecorder {
  state: 'inactive' | 'recording' = 'inactive';
  mimeType = 'audio/webm;codecs=opus';
  ondataavailable: ((e: { data: Blob }) => void) | null = null;
  onstop: (() => void) | null = null;
  onstart: (() => void) | null = null;
  constructor(private readonly mic: FakeMicrophone) {
    mic.recorders.push(this);
  }
  start() {
    this.state = 'recording';
    queueMicrotask(() => this.onstart?.());
  }
  stop() {
    this.state = 'inactive';
    for (const data of this.mic.chunks) this.ondataavailable?.({ data });
    this.onstop?.();
  }
}

// jsdom's Blob reads only through a FileReader.
if (!Blob.prototype.arrayBuffer) {
  Blob.prototype.arrayBuffer = function (this: Blob) {
    return new Promise<ArrayBuffer>((resolve, reject) => {
      const reader = new FileReader();
      reader.onload = () => resolve(reader.result as ArrayBuffer);
      reader.onerror = () => reject(reader.error);
      reader.readAsArrayBuffer(this);
    });
  };
}

export function installFakeMicrophone(failure?: { name: string; message?: string }): FakeMicrophone {
  let stopped = false;
  const mic: FakeMicrophone = {
    chunks: [new Blob([new Uint8Array([1, 2, 3])], { type: 'audio/webm' })],
    tracksStopped: () => stopped,
    recorders: [],
    remove: () => {
      delete (navigator as { mediaDevices?: unknown }).mediaDevices;
      delete (globalThis as { MediaRecorder?: unknown }).MediaRecorder;
    },
  };
  const track = { stop: () => void (stopped = true) };
  Object.defineProperty(navigator, 'mediaDevices', {
    configurable: true,
    value: {
      getUserMedia: () =>
        failure
          ? Promise.reject(Object.assign(new Error(failure.message ?? failure.name), { name: failure.name }))
          : Promise.resolve({ getTracks: () => [track] }),
    },
  });
  (globalThis as { MediaRecorder?: unknown }).MediaRecorder = class extends FakeRecorder {
    constructor() {
      super(mic);
    }
  };
  return mic;
}
