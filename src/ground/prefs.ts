/** Window-wide interface preferences, stored as JSON text in local storage. */
export const UI_PREF_KEYS = {
  panelLayout: "ql.ui.panelLayout",
  sidebarWidth: "ql.ui.sidebarWidth",
  sidebarCollapsed: "ql.ui.sidebarCollapsed",
  outlineOverlayEnabled: "ql.ui.outlineOverlayEnabled",
  windowFolded: "ql.ui.windowFolded",
  zoom: "ql.ui.zoom",
  recentFiles: "ql.ui.recentFiles",
} as const;

/** The parsed value, or the fallback when the key is missing, unreadable or not JSON. */
export function readPref<T>(key: string, fallback: T): T {
  try {
    const text = localStorage.getItem(key);
    if (text === null) return fallback;
    return JSON.parse(text) as T;
  } catch {
    return fallback;
  }
}

/** Stores the value's JSON text; a full or missing storage drops the write. */
export function writePref(key: string, value: unknown): void {
  try {
    localStorage.setItem(key, JSON.stringify(value));
  } catch {
    // the running window keeps its in-memory value
  }
}

/** A content zoom as stored: non-finite counts as 1; clamped to 0.5–2.0, one decimal. */
export function normalizeZoom(value: unknown): number {
  const n = typeof value === "number" ? value : NaN;
  if (!Number.isFinite(n)) return 1;
  return Math.round(Math.min(2, Math.max(0.5, n)) * 10) / 10;
}

const RECENT_MAX = 20;

export const recentFiles = {
  read(): string[] {
    const v = readPref<unknown>(UI_PREF_KEYS.recentFiles, []);
    return Array.isArray(v) ? v.filter((p): p is string => typeof p === "string") : [];
  },
  push(path: string): string[] {
    const next = [path, ...recentFiles.read().filter((p) => p !== path)].slice(0, RECENT_MAX);
    writePref(UI_PREF_KEYS.recentFiles, next);
    return next;
  },
};
