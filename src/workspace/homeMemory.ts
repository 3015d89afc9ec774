// What the page remembers of each home, one JSON record per home in local storage.
import { createEmitter } from "../lib/emitter";
import { homeName, isHomeKind, type HomeKind } from "../lib/paths";

export const HOME_KEY_PREFIX = "ql.home:";
export const ACTIVE_HOME_KEY = "ql.home.active";
export const MAX_KEPT_HOMES = 20;
export const MAX_POSITIONS = 200;

export type TabMode = "live" | "source" | "reading";

export interface SavedTab {
  path: string;
  pinned: boolean;
  mode: TabMode;
}

export interface EditorPosition {
  anchor: number;
  head: number;
  top: number;
}

export interface RememberedRun {
  profile: string;
  name?: string;
  fullName?: string;
}

export interface HomeMemory {
  root: string;
  kind: HomeKind;
  tabs: SavedTab[];
  activePath: string | null;
  expandedDirs: string[];
  regions?: unknown;
  viewer?: { images: string[]; active: string | null };
  sidebar: { open: boolean; width: number };
  agentSidebar?: { open: boolean; width: number };
  addedAt: number;
  lastActive: number;
  positions?: Record<string, EditorPosition>;
  terminals?: RememberedRun[];
}

export interface HomeSummary {
  root: string;
  kind: HomeKind;
  tabCount: number;
  addedAt: number;
  lastActive: number;
  liveSessions: number;
}

export interface HomeRow {
  path: string;
  name: string;
  ambiguous: boolean;
  lastActive: number;
  addedAt: number;
  current: boolean;
}

const TAB_MODES = ["live", "source", "reading", "skill"];

/** Fires with the root whenever the recency order of a home's positions changed. */
export const positionsChanged = createEmitter<string>();

/** What the workspace needs of the layers above it, installed once by the window's services. */
export interface WorkspaceHost {
  /** The live terminal sessions of a home: a home that runs sessions is kept in the list. */
  liveSessions(root: string): number;
}

let workspaceHost: WorkspaceHost | null = null;

/** Installs the workspace's host; null, or the answer, removes it. */
export function installWorkspaceHost(next: WorkspaceHost | null): () => void {
  workspaceHost = next;
  return () => {
    if (workspaceHost === next) workspaceHost = null;
  };
}

function liveSessionsOf(root: string): number {
  try {
    return workspaceHost ? workspaceHost.liveSessions(root) : 0;
  } catch {
    return 0;
  }
}

function storage(): Storage | null {
  try {
    return typeof localStorage === "undefined" ? null : localStorage;
  } catch {
    return null;
  }
}

function keyOf(root: string): string {
  return HOME_KEY_PREFIX + root;
}

function isObject(v: unknown): v is Record<string, unknown> {
  return typeof v === "object" && v !== null && !Array.isArray(v);
}

function num(v: unknown): number {
  return typeof v === "number" && Number.isFinite(v) ? v : 0;
}

export function isSavedTabLike(t: unknown): boolean {
  return (
    isObject(t) &&
    typeof t.path === "string" &&
    typeof t.pinned === "boolean" &&
    typeof t.mode === "string" &&
    TAB_MODES.includes(t.mode)
  );
}

export function normalizeTab(t: { path: string; pinned: boolean; mode: string }): SavedTab {
  return { path: t.path, pinned: t.pinned, mode: t.mode === "skill" ? "live" : (t.mode as TabMode) };
}

/** Whether a parsed value passes the record's validity test. */
export function isValidHomeRecord(v: unknown): v is Record<string, unknown> {
  if (!isObject(v)) return false;
  if (typeof v.root !== "string" || !isHomeKind(v.kind)) return false;
  if (!Array.isArray(v.tabs) || !v.tabs.every(isSavedTabLike)) return false;
  if (!Array.isArray(v.expandedDirs)) return false;
  const sb = v.sidebar;
  return isObject(sb) && typeof sb.open === "boolean" && typeof sb.width === "number";
}

function validViewer(v: unknown): HomeMemory["viewer"] | undefined {
  if (!isObject(v) || !Array.isArray(v.images)) return undefined;
  const images: string[] = [];
  for (const i of v.images) if (typeof i === "string" && !images.includes(i)) images.push(i);
  if (images.length === 0) return undefined;
  const active = typeof v.active === "string" && images.includes(v.active) ? v.active : null;
  return { images, active };
}

function isPosValue(n: unknown): n is number {
  return typeof n === "number" && Number.isInteger(n) && n >= 0;
}

export function validPositions(v: unknown): Record<string, EditorPosition> | undefined {
  if (!isObject(v)) return undefined;
  const entries: [string, EditorPosition][] = [];
  for (const [k, p] of Object.entries(v)) {
    if (isObject(p) && isPosValue(p.anchor) && isPosValue(p.head) && isPosValue(p.top)) {
      entries.push([k, { anchor: p.anchor, head: p.head, top: p.top }]);
    }
  }
  return Object.fromEntries(entries.slice(-MAX_POSITIONS));
}

function readRuns(v: unknown): RememberedRun[] {
  if (!Array.isArray(v)) return [];
  const out: RememberedRun[] = [];
  for (const r of v) {
    if (!isObject(r) || typeof r.profile !== "string") continue;
    const run: RememberedRun = { profile: r.profile };
    if (typeof r.name === "string" && r.name !== "") run.name = r.name;
    if (typeof r.label === "string" && r.label !== "") run.fullName = r.label;
    out.push(run);
  }
  return out;
}

function writeRuns(runs: readonly RememberedRun[]): Record<string, string>[] {
  return runs.map((r) => {
    const o: Record<string, string> = { profile: r.profile };
    if (r.name) o.name = r.name;
    if (r.fullName) o.label = r.fullName;
    return o;
  });
}

function normalize(v: Record<string, unknown>): HomeMemory {
  const rec = { ...v } as Record<string, unknown>;
  rec.tabs = (v.tabs as SavedTab[]).map(normalizeTab);
  rec.activePath = typeof v.activePath === "string" ? v.activePath : null;
  rec.addedAt = num(v.addedAt);
  rec.lastActive = num(v.lastActive);
  const viewer = validViewer(v.viewer);
  if (viewer) rec.viewer = viewer;
  else delete rec.viewer;
  if ("positions" in v) {
    const p = validPositions(v.positions);
    if (p) rec.positions = p;
    else delete rec.positions;
  }
  if ("terminals" in v) rec.terminals = readRuns(v.terminals);
  return rec as unknown as HomeMemory;
}

/** The raw stored object of a home (parsed, not validated), or null. */
function readRaw(root: string): Record<string, unknown> | null {
  try {
    const text = storage()?.getItem(keyOf(root));
    if (text === null || text === undefined) return null;
    const v = JSON.parse(text);
    return isObject(v) ? v : null;
  } catch {
    return null;
  }
}

export function readHomeMemory(root: string): HomeMemory | null {
  try {
    const text = storage()?.getItem(keyOf(root));
    if (text === null || text === undefined) return null;
    let v: unknown;
    try {
      v = JSON.parse(text);
    } catch {
      v = null;
    }
    if (!isValidHomeRecord(v)) {
      forgetHomeMemory(root);
      return null;
    }
    return normalize(v);
  } catch {
    return null;
  }
}

export function forgetHomeMemory(root: string): void {
  try {
    const s = storage();
    if (!s) return;
    s.removeItem(keyOf(root));
    if (s.getItem(ACTIVE_HOME_KEY) === root) s.removeItem(ACTIVE_HOME_KEY);
  } catch {
    // storage gone: nothing to forget
  }
}

export function activeHome(): string | null {
  try {
    const v = storage()?.getItem(ACTIVE_HOME_KEY);
    return v === undefined || v === null || v === "" ? null : v;
  } catch {
    return null;
  }
}

export function setActiveHome(root: string): void {
  try {
    storage()?.setItem(ACTIVE_HOME_KEY, root);
  } catch {
    // dropped
  }
}

export function shouldKeepHome(summary: Pick<HomeSummary, "root" | "kind" | "tabCount" | "liveSessions">, current: string | null | undefined): boolean {
  return summary.kind !== "passing" || summary.tabCount > 0 || summary.root === current || summary.liveSessions > 0;
}

export function listHomeMemories(): HomeSummary[] {
  try {
    const s = storage();
    if (!s) return [];
    const out: HomeSummary[] = [];
    for (let i = 0; i < s.length; i++) {
      const key = s.key(i);
      if (key === null || !key.startsWith(HOME_KEY_PREFIX)) continue;
      const root = key.slice(HOME_KEY_PREFIX.length);
      let v: unknown = null;
      try {
        v = JSON.parse(s.getItem(key) ?? "");
      } catch {
        v = null;
      }
      const liveSessions = liveSessionsOf(root);
      if (isObject(v) && isHomeKind(v.kind)) {
        out.push({
          root,
          kind: v.kind,
          tabCount: Array.isArray(v.tabs) ? v.tabs.length : 0,
          addedAt: num(v.addedAt),
          lastActive: num(v.lastActive),
          liveSessions,
        });
      } else {
        out.push({ root, kind: "passing", tabCount: 0, addedAt: 0, lastActive: 0, liveSessions });
      }
    }
    return out;
  } catch {
    return [];
  }
}

export function pruneHomeMemories(current: string | null | undefined): void {
  const counted = listHomeMemories().filter((s) => s.kind === "opened" || s.kind === "git");
  if (counted.length <= MAX_KEPT_HOMES) return;
  const active = activeHome();
  const candidates = counted
    .filter((s) => s.root !== current && s.root !== active)
    .sort((a, b) => a.lastActive - b.lastActive);
  let left = counted.length;
  for (const c of candidates) {
    if (left <= MAX_KEPT_HOMES) break;
    forgetHomeMemory(c.root);
    left--;
  }
}

export function saveHomeMemory(record: HomeMemory, current: string | null | undefined): boolean {
  try {
    const summary = {
      root: record.root,
      kind: record.kind,
      tabCount: record.tabs.length,
      liveSessions: liveSessionsOf(record.root),
    };
    if (!shouldKeepHome(summary, current)) {
      forgetHomeMemory(record.root);
      return false;
    }
    const stored = readRaw(record.root);
    const out: Record<string, unknown> = { ...record };
    const runs = record.terminals && record.terminals.length > 0 ? record.terminals : readRuns(stored?.terminals);
    if (runs.length > 0 || stored?.terminals !== undefined) out.terminals = writeRuns(runs);
    else delete out.terminals;
    const positions = record.positions ?? (stored ? validPositions(stored.positions) : undefined);
    if (positions) out.positions = positions;
    else delete out.positions;
    const s = storage();
    if (!s) return false;
    s.setItem(keyOf(record.root), JSON.stringify(out));
    pruneHomeMemories(current);
    return true;
  } catch {
    return false;
  }
}

export function openedRoots(): string[] {
  return listHomeMemories()
    .filter((s) => s.kind === "opened")
    .map((s) => s.root);
}

export function findHomeHoldingTab(path: string): string | null {
  for (const s of listHomeMemories()) {
    if (s.tabCount === 0) continue;
    const rec = readHomeMemory(s.root);
    if (rec && rec.tabs.some((t) => t.path === path)) return s.root;
  }
  return null;
}

// Made on the first tie of two homes' times: a collator's making loads the locale's collation
// data, some 10 ms that the start-up's list of one or two homes seldom needs.
let sharedCollator: Intl.Collator | null = null;
const collator = () => (sharedCollator ??= new Intl.Collator(undefined));

export function homeList(summaries: readonly HomeSummary[], current: string | null | undefined): HomeRow[] {
  const kept = summaries.filter((s) => shouldKeepHome(s, current));
  const names = new Map<string, number>();
  for (const s of kept) names.set(homeName(s.root), (names.get(homeName(s.root)) ?? 0) + 1);
  const sorted = [...kept].sort((a, b) => b.lastActive - a.lastActive || collator().compare(a.root, b.root));
  return sorted.map((s) => ({
    path: s.root,
    name: homeName(s.root),
    ambiguous: (names.get(homeName(s.root)) ?? 0) > 1,
    lastActive: s.lastActive,
    addedAt: s.addedAt,
    current: s.root === current,
  }));
}

export function homesByAdded(list: readonly HomeRow[]): HomeRow[] {
  return [...list].sort((a, b) => a.addedAt - b.addedAt || collator().compare(a.path, b.path));
}

export function hasSeveralHomes(list: readonly unknown[]): boolean {
  return list.length >= 2;
}

export function newHomeMemory(
  root: string,
  kind: HomeKind,
  options: { sidebarOpen?: boolean; sidebarWidth: number; now?: number },
): HomeMemory {
  const now = options.now ?? Date.now();
  return {
    root,
    kind,
    tabs: [],
    activePath: null,
    expandedDirs: [],
    sidebar: { open: options.sidebarOpen ?? false, width: options.sidebarWidth },
    addedAt: now,
    lastActive: now,
  };
}

// Positions ---------------------------------------------------------------------------------

/** Rewrites the stored record with only the given fields replaced; a storage error is dropped. */
function rewrite(root: string, fields: Record<string, unknown>): void {
  try {
    const raw = readRaw(root);
    if (!raw) return;
    storage()?.setItem(keyOf(root), JSON.stringify({ ...raw, ...fields }));
  } catch {
    // dropped
  }
}

function storedPositions(root: string): Record<string, EditorPosition> | null {
  const raw = readRaw(root);
  if (!raw || !isValidHomeRecord(raw)) return null;
  return validPositions(raw.positions) ?? {};
}

export function rememberPosition(root: string, path: string, position: EditorPosition): void {
  const positions = storedPositions(root);
  if (!positions) return;
  const keys = Object.keys(positions);
  const wasLast = keys[keys.length - 1] === path;
  const old = positions[path];
  if (wasLast && old && old.anchor === position.anchor && old.head === position.head && old.top === position.top) return;
  const entries = Object.entries(positions).filter(([k]) => k !== path);
  entries.push([path, { anchor: position.anchor, head: position.head, top: position.top }]);
  rewrite(root, { positions: Object.fromEntries(entries.slice(-MAX_POSITIONS)) });
  if (!wasLast) positionsChanged.emit(root);
}

export function positionOf(root: string, path: string): EditorPosition | null {
  return storedPositions(root)?.[path] ?? null;
}

export function forgetPositions(root: string, path: string): void {
  const positions = storedPositions(root);
  if (!positions) return;
  const entries = Object.entries(positions);
  const kept = entries.filter(([k]) => k !== path && !k.startsWith(path + "/"));
  if (kept.length === entries.length) return;
  rewrite(root, { positions: Object.fromEntries(kept) });
  positionsChanged.emit(root);
}

export function remapPositions(root: string, from: string, to: string): void {
  const positions = storedPositions(root);
  if (!positions) return;
  const entries = Object.entries(positions).map(([k, p]): [string, EditorPosition] => {
    if (k === from) return [to, p];
    if (k.startsWith(from + "/")) return [to + k.slice(from.length), p];
    return [k, p];
  });
  // A key that already held the new name gives way to the moved one, which keeps its place.
  const seen = new Map<string, EditorPosition>();
  for (const [k, p] of entries) {
    if (seen.has(k)) seen.delete(k);
    seen.set(k, p);
  }
  rewrite(root, { positions: Object.fromEntries(seen) });
  if (from !== to) positionsChanged.emit(root);
}

export function clampPosition(position: EditorPosition, length: number): EditorPosition {
  const c = (n: number) => Math.max(0, Math.min(length, n));
  return { anchor: c(position.anchor), head: c(position.head), top: c(position.top) };
}

// Remembered runs ----------------------------------------------------------------------------

export function rememberedRuns(root: string): RememberedRun[] {
  const raw = readRaw(root);
  return raw ? readRuns(raw.terminals) : [];
}

export function writeRememberedRuns(root: string, runs: readonly RememberedRun[]): void {
  rewrite(root, { terminals: writeRuns(runs) });
}

export function rememberRun(root: string, run: RememberedRun): void {
  if (!readRaw(root)) return;
  writeRememberedRuns(root, [...rememberedRuns(root), { ...run }]);
}

/** The stored run a run stands for: same profile and name, else same profile where a name is missing. */
export function matchingRunIndex(runs: readonly RememberedRun[], run: Pick<RememberedRun, "profile" | "name">): number {
  const at = run.name ? runs.findIndex((r) => r.profile === run.profile && r.name === run.name) : -1;
  return at >= 0 ? at : runs.findIndex((r) => r.profile === run.profile && (!r.name || !run.name));
}

export function forgetRun(root: string, run: RememberedRun): void {
  const runs = rememberedRuns(root);
  const at = matchingRunIndex(runs, run);
  if (at < 0) return;
  runs.splice(at, 1);
  writeRememberedRuns(root, runs);
}

// The agent sidebar -----------------------------------------------------------------------------

/** The stored {open, width} of the home's agent sidebar, unread; null without a record or member. */
export function agentSidebarOf(root: string): unknown {
  const raw = readRaw(root);
  return raw && "agentSidebar" in raw ? raw.agentSidebar : null;
}

/** Replaces the member in the home's record; a home without a record gets none. */
export function writeAgentSidebar(root: string, value: { open: boolean; width: number }): void {
  rewrite(root, { agentSidebar: { open: value.open, width: value.width } });
}
