// The build panel's state: the session's folder and its projects, the devices per platform,
// and one build (or an iOS then Android pair) started over the companion server and followed
// on its event stream to the end.
import { useCallback, useEffect, useRef, useState } from 'react';
import { invoke } from '../../lib/bridge';
import { stripAnsi } from '../../lib/stripAnsi';
import { useBuildStore } from '../../stores/buildStore';
import { useWebcamStore } from '../../stores/webcamStore';

export interface MobileDevice {
  identifier: string;
  name: string;
  model: string;
  connected: boolean;
}

export interface BuildProject {
  name: string;
  path: string;
  relative_path: string;
  kind: string;
}

export type Platform = 'ios' | 'android' | 'both';
export type Single = 'ios' | 'android';
export type Phase = 'picking' | 'starting' | 'building' | 'succeeded' | 'failed' | 'cancelled';

const DONE_SUCCESS = '__BUILD_DONE__:success';
const DONE_FAILURE = '__BUILD_DONE__:failure';
const RULE = '━'.repeat(40);

// The error text of a refused start request.
async function refusalText(response: Response): Promise<string> {
  try {
    const body = (await response.json()) as { error?: unknown };
    return typeof body?.error === 'string' ? body.error : `Build request failed: ${response.status}`;
  } catch {
    return `HTTP ${response.status}`;
  }
}

export function useBuildPanel(sessionName: string) {
  const token = useWebcamStore((s) => s.token);
  const port = useWebcamStore((s) => s.serverPort);
  const [platform, setPlatform] = useState<Platform>('ios');
  // The working folder as looked up for a session, and the project listing for a folder: what
  // is shown while a lookup runs follows from which session or folder it answered for.
  const [cwd, setCwd] = useState<{ session: string; folder: string } | null>(null);
  const detecting = !!sessionName && cwd?.session !== sessionName;
  const folder = sessionName && cwd?.session === sessionName ? cwd.folder : '';
  const [phase, setPhase] = useState<Phase>('picking');
  const [iosDevices, setIosDevices] = useState<MobileDevice[]>([]);
  const [androidDevices, setAndroidDevices] = useState<MobileDevice[]>([]);
  const [iosLoading, setIosLoading] = useState(true);
  const [androidLoading, setAndroidLoading] = useState(false);
  const [iosChoice, setIosChoice] = useState<string | null>(null);
  const [androidChoice, setAndroidChoice] = useState<string | null>(null);
  const scanKey = folder && port && token ? `${port}\n${token}\n${folder}` : '';
  const [scan, setScan] = useState<{ key: string; projects: BuildProject[] }>({ key: '', projects: [] });
  const scanning = !!scanKey && scan.key !== scanKey;
  const projects = scan.key === scanKey ? scan.projects : [];
  const [projectChoice, setProjectChoice] = useState<string | null>(null);
  const [lines, setLines] = useState<string[]>([]);
  const [error, setError] = useState<string | null>(null);
  const [copied, setCopied] = useState(false);
  const [current, setCurrent] = useState<Single>('ios');
  const waitingAndroid = useRef<string | undefined>(undefined);
  const iosFailed = useRef(false);
  const stream = useRef<EventSource | null>(null);
  const startAbort = useRef<AbortController | null>(null);
  const logEnd = useRef<HTMLDivElement>(null);
  const setIsBuilding = useBuildStore((s) => s.setIsBuilding);

  const base = `http://localhost:${port}`;
  const closeStream = () => {
    stream.current?.close();
    stream.current = null;
  };

  useEffect(() => {
    let gone = false;
    void useWebcamStore.getState().fetchStatus();
    if (!sessionName) return;
    invoke<string>('get_session_cwd', { session: sessionName }).then(
      (found) => {
        if (!gone) setCwd({ session: sessionName, folder: found || '' });
      },
      () => {
        if (!gone) setCwd({ session: sessionName, folder: '' });
      },
    );
    return () => {
      gone = true;
    };
  }, [sessionName]);

  useEffect(() => {
    if (!scanKey) return;
    let gone = false;
    const done = (found: BuildProject[]) => {
      if (gone) return;
      setScan({ key: scanKey, projects: found });
      if (found.length === 1) setProjectChoice(found[0]!.path);
    };
    fetch(`${base}/build/projects?path=${encodeURIComponent(folder)}`, { headers: { Authorization: `Bearer ${token}` } })
      .then((r) => r.json() as Promise<unknown>)
      .then((list) => done(Array.isArray(list) ? (list as BuildProject[]) : []))
      .catch(() => done([]));
    return () => {
      gone = true;
    };
  }, [scanKey, base, folder, token]);

  // The loading flags are raised where the platform is chosen; this asks for the lists.
  useEffect(() => {
    let gone = false;
    const load = (
      command: string,
      setList: (d: MobileDevice[]) => void,
      setLoading: (b: boolean) => void,
      choose: (id: string | null) => void,
    ) => {
      invoke<MobileDevice[]>(command).then(
        (devices) => {
          if (gone) return;
          const connected = devices.filter((d) => d.connected);
          setList(connected);
          if (connected.length === 1) choose(connected[0]!.identifier);
          setLoading(false);
        },
        () => {
          if (!gone) setLoading(false);
        },
      );
    };
    if (platform === 'ios' || platform === 'both') load('list_ios_devices', setIosDevices, setIosLoading, setIosChoice);
    if (platform === 'android' || platform === 'both') load('list_android_devices', setAndroidDevices, setAndroidLoading, setAndroidChoice);
    return () => {
      gone = true;
    };
  }, [platform]);

  const choosePlatform = (next: Platform) => {
    if (next === platform) return;
    setPlatform(next);
    const ios = next === 'ios' || next === 'both';
    const android = next === 'android' || next === 'both';
    setIosLoading(ios);
    setAndroidLoading(android);
    if (!ios) {
      setIosDevices([]);
      setIosChoice(null);
    }
    if (!android) {
      setAndroidDevices([]);
      setAndroidChoice(null);
    }
  };

  useEffect(() => logEnd.current?.scrollIntoView?.({ block: 'end' }), [lines]);

  useEffect(
    () => () => {
      stream.current?.close();
      startAbort.current?.abort();
    },
    [],
  );

  const finish = useCallback(
    (end: Phase) => {
      setPhase(end);
      setIsBuilding(false);
    },
    [setIsBuilding],
  );

  // The stream is open before the build is asked for, so that even a build that ends before the
  // start is answered is seen to its end; what comes before that answer waits for it.
  const startBuild = (destination: string | undefined, only?: Single) => {
    const building: Single = only ?? (platform === 'both' ? 'ios' : platform);
    setCurrent(building);
    setPhase('starting');
    const abort = new AbortController();
    startAbort.current = abort;
    const body: Record<string, string> = { path: folder, platform: building };
    if (destination) body.destination = destination;
    if (projectChoice) body.project_path = projectChoice;
    const headers = { Authorization: `Bearer ${token}` };
    const events = new EventSource(`${base}/build/stream?token=${encodeURIComponent(token)}`);
    stream.current = events;
    let started = false;
    let ended = false;
    const early: string[] = [];
    const end = (data: string) => {
      if (ended) return;
      ended = true;
      events.close();
      if (stream.current === events) stream.current = null;
      if (platform === 'both' && building === 'ios') {
        const failed = data === DONE_FAILURE;
        setLines((l) => [...l, '', RULE, ...(failed ? ['iOS build failed — continuing with Android...'] : []), '']);
        if (failed) iosFailed.current = true;
        startBuild(waitingAndroid.current, 'android');
        return;
      }
      // A "both" run succeeds only when both halves did.
      finish(data === DONE_SUCCESS && !iosFailed.current ? 'succeeded' : 'failed');
    };
    const take = (data: string) => {
      if (data === DONE_SUCCESS || data === DONE_FAILURE) end(data);
      else setLines((l) => [...l, stripAnsi(data)]);
    };
    // Lines sent while the stream was down are lost: the build's state tells whether its end was.
    const lookAtStatus = async () => {
      try {
        const response = await fetch(`${base}/build/status`, { headers });
        const status = (await response.json()) as { active?: unknown; result?: unknown };
        if (status.active === false && typeof status.result === 'string' && stream.current === events)
          end(status.result === 'success' ? DONE_SUCCESS : DONE_FAILURE);
      } catch {
        // The stream goes on; its next opening looks again.
      }
    };
    const opened = new Promise<void>((resolve) => {
      events.onopen = () => {
        if (started) void lookAtStatus();
        resolve();
      };
      // A stream that cannot open now does not hold the build back; it tries again by itself.
      events.onerror = () => resolve();
    });
    events.onmessage = (event: MessageEvent<string>) => {
      if (started) take(event.data);
      else early.push(event.data);
    };
    const refused = (text: string) => {
      if (stream.current !== events) return;
      events.close();
      if (stream.current === events) stream.current = null;
      setError(text);
      finish('failed');
    };
    const run = async () => {
      await opened;
      if (stream.current !== events) return; // cancelled meanwhile
      let reply: { scheme?: string };
      try {
        const response = await fetch(`${base}/build`, {
          method: 'POST',
          headers: { ...headers, 'Content-Type': 'application/json' },
          body: JSON.stringify(body),
          signal: abort.signal,
        });
        if (!response.ok) {
          refused(await refusalText(response));
          return;
        }
        reply = (await response.json()) as { scheme?: string };
      } catch (err) {
        refused(err instanceof Error ? err.message : String(err));
        return;
      }
      if (stream.current !== events) return;
      started = true;
      setLines((l) => [...l, `Building ${building.toUpperCase()} — ${reply.scheme || 'auto-detect'}`, '']);
      setPhase('building');
      for (const data of early.splice(0)) take(data);
    };
    void run();
  };
  const build = () => {
    setIsBuilding(true);
    setError(null);
    iosFailed.current = false;
    const ios = iosChoice ? `platform=iOS,id=${iosChoice}` : undefined;
    const android = androidChoice ? `adb:${androidChoice}` : undefined;
    if (platform === 'both') {
      waitingAndroid.current = android;
      startBuild(ios, 'ios');
    } else {
      startBuild(platform === 'ios' ? ios : android);
    }
  };

  const cancel = () => {
    fetch(`${base}/build`, { method: 'DELETE', headers: { Authorization: `Bearer ${token}` } }).catch(() => {});
    closeStream();
    finish('cancelled');
  };

  const copy = () => {
    navigator.clipboard.writeText(lines.join('\n')).then(
      () => {
        setCopied(true);
        setTimeout(() => setCopied(false), 2000);
      },
      (err) => console.error('[BuildPanel] copy failed:', err),
    );
  };

  const deviceName = (devices: MobileDevice[], id: string | null) => devices.find((d) => d.identifier === id)?.name;
  const buttonText = (() => {
    if (detecting) return 'Detecting project...';
    if (!folder) return 'No active terminal';
    if (platform === 'both') {
      const names = [
        iosChoice ? deviceName(iosDevices, iosChoice) || 'iOS device' : null,
        androidChoice ? deviceName(androidDevices, androidChoice) || 'Android device' : null,
      ].filter(Boolean);
      return names.length ? `Build & Run on ${names.join(' + ')}` : 'Compile Only';
    }
    const [devices, choice] = platform === 'ios' ? [iosDevices, iosChoice] : [androidDevices, androidChoice];
    return choice ? `Build & Run on ${deviceName(devices, choice) || 'device'}` : 'Compile Only';
  })();
  const disabled = iosLoading || androidLoading || detecting || scanning || !folder;
  const running = phase === 'starting' || phase === 'building';

  return {
    platform,
    choosePlatform,
    phase,
    current,
    detecting,
    folder,
    scanning,
    projects,
    projectChoice,
    setProjectChoice,
    iosDevices,
    iosLoading,
    iosChoice,
    setIosChoice,
    androidDevices,
    androidLoading,
    androidChoice,
    setAndroidChoice,
    lines,
    error,
    copied,
    logEnd,
    build,
    cancel,
    copy,
    buttonText,
    disabled,
    running,
  };
}
