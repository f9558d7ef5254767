// What the page keeps in local storage, read back with care: a stored value that another
// version, a hand edit or a broken write left malformed must never break the window. Bad
// entries are dropped, each with a line in the debug log.
import { useDebugLogStore } from './debugLogStore';

function describe(value: unknown): string {
  try {
    const text = JSON.stringify(value);
    return text === undefined ? String(value) : text.length > 80 ? `${text.slice(0, 77)}...` : text;
  } catch {
    return String(value);
  }
}

export function noteDropped(key: string, what: string): void {
  const message = `Dropped ${what} of "${key}" in local storage`;
  console.warn(`[storage] ${message}`);
  useDebugLogStore.getState().addLog({ type: 'log', level: 'warn', source: 'storage', timestamp: Math.floor(Date.now() / 1000), message });
}

// The stored JSON, or undefined when there is none or it cannot be read (noted).
function readJson(key: string): unknown {
  let text: string | null;
  try {
    text = localStorage.getItem(key);
  } catch {
    return undefined;
  }
  if (text === null) return undefined;
  try {
    return JSON.parse(text);
  } catch {
    noteDropped(key, 'a value that is not JSON');
    return undefined;
  }
}

// A stored list, entry by entry: entries that `valid` refuses are dropped.
export function loadList<T>(key: string, valid: (value: unknown) => value is T): T[] {
  const stored = readJson(key);
  if (stored === undefined) return [];
  if (!Array.isArray(stored)) {
    noteDropped(key, `a value that is not a list (${describe(stored)})`);
    return [];
  }
  return stored.filter((entry): entry is T => {
    if (valid(entry)) return true;
    noteDropped(key, `the malformed entry ${describe(entry)}`);
    return false;
  });
}

// A JSON object kept in local storage, read over its defaults: a field missing from the stored
// object keeps its default, and so does a field of the wrong kind (a text where the default is
// a text or none, a boolean for a boolean) or one that `valid` refuses; an unreadable value
// gives the defaults.
export function loadOverDefaults<T extends object>(
  key: string,
  defaults: T,
  valid: Partial<Record<keyof T, (value: unknown) => boolean>> = {},
): T {
  const stored = readJson(key);
  if (stored === undefined) return { ...defaults };
  if (typeof stored !== 'object' || stored === null || Array.isArray(stored)) {
    noteDropped(key, `a value that is not an object (${describe(stored)})`);
    return { ...defaults };
  }
  const out = { ...defaults };
  for (const [field, value] of Object.entries(stored as Record<string, unknown>)) {
    // Fields of another version are kept as they are: nothing here reads them.
    if (!(field in defaults)) {
      (out as Record<string, unknown>)[field] = value;
      continue;
    }
    const fallback = (defaults as Record<string, unknown>)[field];
    const kindFits = fallback === null ? value === null || typeof value === 'string' : typeof value === typeof fallback;
    const check = valid[field as keyof T];
    if (kindFits && (!check || check(value))) (out as Record<string, unknown>)[field] = value;
    else noteDropped(key, `the malformed field ${field}: ${describe(value)}`);
  }
  return out;
}
