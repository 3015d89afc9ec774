// Turns the older per-folder session records into home records once, keeping a backup.
import { logError } from "../call";
import {
  ACTIVE_HOME_KEY,
  HOME_KEY_PREFIX,
  isSavedTabLike,
  isValidHomeRecord,
  newHomeMemory,
  normalizeTab,
  readHomeMemory,
  type HomeMemory,
  type SavedTab,
} from "./homeMemory";
import { homeKindFor, resolveHomeFor, trimSlash } from "../lib/paths";

export const SESSION_PREFIX = "ql.session:";
export const SESSION_ACTIVE_KEY = "ql.session.active";
export const OLD_SESSION_KEY = "ql.ui.session";
export const BACKUP_KEY = "ql.session.backup.v1";
const SOLO = "solo";

interface LegacySession {
  folder: string | null;
  tabs: SavedTab[];
  activePath: string | null;
  expandedDirs: string[];
  agentSidebar?: unknown;
  lastActive: number;
}

export interface MigrationOptions {
  probe(path: string): Promise<string | null | undefined>;
  defaultRoot: string | null;
  sidebarOpen: boolean;
  sidebarWidth: number;
}

export interface PlanInput {
  shards: Record<string, string>;
  pointer: string | null;
  existing: HomeMemory[];
}

export interface PlanOptions {
  gitRootOf: (path: string) => string | null | undefined;
  defaultRoot: string | null;
  sidebarOpen: boolean;
  sidebarWidth: number;
  now: number;
}

export function parseLegacySession(text: string): LegacySession | null {
  let v: unknown;
  try {
    v = JSON.parse(text);
  } catch {
    return null;
  }
  if (typeof v !== "object" || v === null) return null;
  const r = v as Record<string, unknown>;
  if (!(typeof r.folder === "string" || r.folder === null)) return null;
  if (!Array.isArray(r.tabs) || !Array.isArray(r.expandedDirs)) return null;
  const out: LegacySession = {
    folder: r.folder,
    tabs: r.tabs.filter(isSavedTabLike).map((t) => normalizeTab(t as SavedTab)),
    activePath: typeof r.activePath === "string" ? r.activePath : null,
    expandedDirs: r.expandedDirs.filter((d): d is string => typeof d === "string"),
    lastActive: typeof r.lastActive === "number" && Number.isFinite(r.lastActive) ? r.lastActive : 0,
  };
  if ("agentSidebar" in r) out.agentSidebar = r.agentSidebar;
  return out;
}

export function mergeTabs(first: readonly SavedTab[] | null | undefined, more: readonly SavedTab[]): SavedTab[] {
  const out = (first ?? []).map((t) => ({ path: t.path, pinned: t.pinned, mode: t.mode }));
  for (const t of more) if (!out.some((o) => o.path === t.path)) out.push({ path: t.path, pinned: t.pinned, mode: t.mode });
  return out;
}

export function planMigration(input: PlanInput, options: PlanOptions): { homes: HomeMemory[]; active: string | null } {
  const byRoot = new Map<string, HomeMemory>();
  for (const e of input.existing) byRoot.set(e.root, e);
  const changed = new Set<string>();
  const parsed = new Map<string, LegacySession>();
  for (const [name, text] of Object.entries(input.shards)) {
    const s = parseLegacySession(text);
    if (s) parsed.set(name, s);
  }
  for (const [name, s] of parsed) {
    if (name === SOLO || s.folder === null) continue;
    const root = trimSlash(s.folder);
    const E = byRoot.get(root);
    const rec: HomeMemory = {
      root,
      kind: homeKindFor(root, options.defaultRoot, E?.kind ?? null, "opened"),
      tabs: mergeTabs(E?.tabs, s.tabs),
      activePath: E ? E.activePath : s.activePath,
      expandedDirs: E ? E.expandedDirs : s.expandedDirs,
      sidebar: E ? E.sidebar : { open: options.sidebarOpen, width: options.sidebarWidth },
      addedAt: E ? E.addedAt : s.lastActive,
      lastActive: Math.max(E?.lastActive ?? 0, s.lastActive),
    };
    const agent = E?.agentSidebar ?? s.agentSidebar;
    if (agent !== undefined) rec.agentSidebar = agent as HomeMemory["agentSidebar"];
    byRoot.set(root, rec);
    changed.add(root);
  }
  const opened = [...byRoot.values()].filter((r) => r.kind === "opened").map((r) => r.root);
  const homeOf = (path: string) => resolveHomeFor(path, opened, options.gitRootOf, options.defaultRoot);
  const solo = parsed.get(SOLO);
  if (solo) {
    const soloTime = solo.lastActive || options.now;
    for (const tab of solo.tabs) {
      const { root, kind } = homeOf(tab.path);
      const held = byRoot.get(root);
      const rec = held ? { ...held } : newHomeMemory(root, kind, { sidebarOpen: false, sidebarWidth: options.sidebarWidth, now: soloTime });
      rec.tabs = mergeTabs(rec.tabs, [tab]);
      if (rec.activePath === null) rec.activePath = tab.path;
      if (solo.lastActive > rec.lastActive) rec.lastActive = solo.lastActive;
      byRoot.set(root, rec);
      changed.add(root);
    }
    if (solo.activePath !== null) {
      const root = homeOf(solo.activePath).root;
      const rec = byRoot.get(root);
      if (rec && rec.tabs.some((t) => t.path === solo.activePath)) {
        byRoot.set(root, { ...rec, activePath: solo.activePath });
        changed.add(root);
      }
    }
  }
  let active: string | null = null;
  if (input.pointer === SOLO && solo) {
    const p = solo.activePath ?? solo.tabs[0]?.path ?? null;
    active = p === null ? null : homeOf(p).root;
  } else if (input.pointer !== null && input.pointer !== SOLO) {
    const r = trimSlash(input.pointer);
    if (byRoot.has(r)) active = r;
  }
  return { homes: [...changed].map((r) => byRoot.get(r)!), active };
}

export async function migrateSessions(options: MigrationOptions): Promise<boolean> {
  try {
    const s = localStorage;
    const keys: string[] = [];
    for (let i = 0; i < s.length; i++) {
      const k = s.key(i);
      if (k !== null) keys.push(k);
    }
    const sessionKeys = keys.filter((k) => k.startsWith(SESSION_PREFIX));
    const oldText = s.getItem(OLD_SESSION_KEY);
    const pointerText = s.getItem(SESSION_ACTIVE_KEY);
    if (oldText === null && sessionKeys.length === 0 && pointerText === null) return false;
    const remove: string[] = [];
    const shards: Record<string, string> = {};
    for (const k of sessionKeys) {
      const text = s.getItem(k);
      if (text !== null) shards[k.slice(SESSION_PREFIX.length)] = text;
      remove.push(k);
    }
    if (pointerText !== null) remove.push(SESSION_ACTIVE_KEY);
    let oldFolder: string | null = null;
    if (oldText !== null) {
      remove.push(OLD_SESSION_KEY);
      const old = parseLegacySession(oldText);
      if (old && typeof old.folder === "string") {
        oldFolder = old.folder;
        if (!(old.folder in shards)) shards[old.folder] = oldText;
      }
    }
    const existing: HomeMemory[] = [];
    for (const k of keys) {
      if (!k.startsWith(HOME_KEY_PREFIX)) continue;
      try {
        if (isValidHomeRecord(JSON.parse(s.getItem(k) ?? ""))) {
          const rec = readHomeMemory(k.slice(HOME_KEY_PREFIX.length));
          if (rec) existing.push(rec);
        }
      } catch {
        // a foreign record is not ours to merge
      }
    }
    const gitRoots = new Map<string, string | null>();
    const solo = shards[SOLO] !== undefined ? parseLegacySession(shards[SOLO]) : null;
    if (solo) {
      const paths = [...new Set([...solo.tabs.map((t) => t.path), ...(solo.activePath ? [solo.activePath] : [])])];
      for (const p of paths) {
        try {
          gitRoots.set(p, (await options.probe(p)) ?? null);
        } catch (e) {
          logError("migration git-root probe", e);
          gitRoots.set(p, null);
        }
      }
    }
    const plan = planMigration(
      { shards, pointer: pointerText ?? (oldText !== null ? oldFolder : null), existing },
      {
        gitRootOf: (p) => gitRoots.get(p) ?? null,
        defaultRoot: options.defaultRoot,
        sidebarOpen: options.sidebarOpen,
        sidebarWidth: options.sidebarWidth,
        now: Date.now(),
      },
    );
    if (s.getItem(BACKUP_KEY) === null) {
      const backup: Record<string, string | null> = {};
      for (const k of remove) backup[k] = s.getItem(k);
      s.setItem(BACKUP_KEY, JSON.stringify(backup));
    }
    for (const rec of plan.homes) s.setItem(HOME_KEY_PREFIX + rec.root, JSON.stringify(rec));
    if (plan.active !== null) s.setItem(ACTIVE_HOME_KEY, plan.active);
    for (const k of remove) s.removeItem(k);
    return true;
  } catch (e) {
    logError("session migration", e);
    return false;
  }
}
