// A JSON object kept in local storage, read over its defaults: a field missing from the stored
// object keeps its default, and an unreadable value gives the defaults.
export function loadOverDefaults<T extends object>(key: string, defaults: T): T {
  try {
    const text = localStorage.getItem(key);
    if (text === null) return { ...defaults };
    const stored: unknown = JSON.parse(text);
    if (typeof stored !== 'object' || stored === null || Array.isArray(stored)) return { ...defaults };
    return { ...defaults, ...(stored as Partial<T>) };
  } catch {
    return { ...defaults };
  }
}
