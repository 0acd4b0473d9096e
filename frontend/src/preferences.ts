// The two interface preferences, JSON-encoded in the page's local storage.

export const SHOW_BOTH_KEY = 'tovan-show-both';
export const PAUSED_KEY = 'tovan-paused';

/** The part of Storage used here; tests pass a map-backed one. */
export interface PreferenceStore {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
}

/** The stored boolean, or the default when absent, JSON null, not JSON, not a boolean or unreadable. */
export function readFlag(store: PreferenceStore | null, key: string, fallback: boolean): boolean {
  try {
    const raw = store?.getItem(key);
    if (raw == null) return fallback;
    const value: unknown = JSON.parse(raw);
    return typeof value === 'boolean' ? value : fallback;
  } catch {
    return fallback;
  }
}

/** Stores the value; a failed write (quota, disabled storage) is ignored on purpose. */
export function writeFlag(store: PreferenceStore | null, key: string, value: boolean): void {
  try {
    store?.setItem(key, JSON.stringify(value));
  } catch {
    // The preference then lasts only for this run.
  }
}

/** Local storage if the page may use it. */
export function pageStore(): PreferenceStore | null {
  try {
    return typeof localStorage === 'undefined' ? null : localStorage;
  } catch {
    return null;
  }
}
