// Records the back end sends the page. The back end's test writes a sample of each into
// wire-records.json, and wire.test.ts holds these types to that sample: a field renamed, added
// or dropped on either side fails one of the two.

// One session of the multiplexer's list, as the back end sends it. Times are Unix seconds.
export interface ListEntry {
  name: string;
  cwd?: string | null;
  created_at: number;
  last_updated: number;
  attached: boolean;
  live: boolean;
  title?: string | null;
  tool_id?: string | null;
  origin?: string | null;
  platform?: string | null;
}

// One project of the companion server's build projects.
export interface BuildProject {
  name: string;
  path: string;
  relative_path: string;
  kind: string;
}

// One device of the iOS and Android device lists.
export interface MobileDevice {
  identifier: string;
  name: string;
  model: string;
  connected: boolean;
}
