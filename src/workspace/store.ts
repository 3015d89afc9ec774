// Where the user is: the entered home, its tabs and edit sessions, the closed stack, the image
// viewer, the panels and the file tree's requests. Every change is saved with the home.
import { create } from "zustand";
import { call, docNoticeKey, pushNotice, report } from "../call";
import { translate } from "../i18n";
import { opensAs } from "../lib/opensAs";
import { readPref, recentFiles, UI_PREF_KEYS, writePref } from "../ground/prefs";
import {
  activeHome,
  findHomeHoldingTab,
  forgetHomeMemory,
  forgetPositions,
  listHomeMemories,
  openedRoots,
  readHomeMemory,
  remapPositions,
  saveHomeMemory,
  setActiveHome,
  shouldKeepHome,
  type HomeMemory,
  type TabMode,
} from "./homeMemory";
import {
  canMaximize,
  defaultRegions,
  documents,
  effectiveFoldedIds,
  emptyRegions,
  panelSide,
  parking,
  regionWidths,
  restoreRegions,
  storedWindowFolded,
  withLeftDocked,
  withPanelFolded,
  withPanelOpen,
  type PanelRegions,
  type Side,
} from "./links";
import {
  foldersBetween,
  homeKindFor,
  isUnderRoot,
  pickNextHome,
  remapUnder,
  resolveHomeFor,
  rootOf,
  type HomeKind,
} from "../lib/paths";
import { useIntercomStore } from "../ground/intercomStore";
import { refreshHome } from "./homeFeed";
import { syncTrayState } from "./tray";

export { SIDEBAR_DEFAULT_WIDTH, type PanelRegions } from "./links";

export interface EditSession {
  waitId: number;
  source?: string;
  returnHome?: string;
}

export interface Tab {
  path: string;
  pinned: boolean;
  mode: TabMode;
  session?: EditSession;
}

export type ClosedItem =
  | { kind: "tab"; path: string; pinned: boolean; mode: TabMode; index: number }
  | { kind: "image"; home: string; path: string; index: number }
  | { kind: "home"; memory: HomeMemory };

export interface TreeRequest {
  kind: "note" | "folder" | "rename" | "delete";
  path: string;
  isDir?: boolean;
}

export interface PendingReveal {
  path: string;
  heading: string;
  revealId: number;
}

export interface ViewerState {
  images: string[];
  active: string | null;
}

export interface OpenOptions {
  pin?: boolean;
  session?: EditSession;
  initialCursor?: string;
}

export interface WorkspaceFields {
  home: { root: string; kind: HomeKind };
  entered: boolean;
  defaultRoot: string;
  tabs: Tab[];
  viewer: ViewerState;
  closed: ClosedItem[];
  regions: PanelRegions;
  workspaceListVersion: number;
  expandedDirs: ReadonlySet<string>;
  pendingReveal: PendingReveal | null;
  renameRequest: string | null;
  treeRequest: TreeRequest | null;
  revealTarget: string | null;
  maximized: Partial<Record<Side, string>>;
  windowFolded: string[];
  outlineOverlayEnabled: boolean;
}

export interface WorkspaceActions {
  setDefaultRoot(path: string): void;
  enterHome(root: string, options?: { kind?: HomeKind; sidebarOpen?: boolean }): Promise<boolean>;
  openFolder(path: string): Promise<boolean>;
  removeHome(root: string): Promise<void>;
  openPath(path: string, options?: OpenOptions): Promise<boolean>;
  openTab(path: string, options?: OpenOptions): Promise<boolean>;
  addTab(path: string): void;
  pinTab(path: string): void;
  setTabPinned(path: string, pinned: boolean): void;
  setTabMode(path: string, mode: TabMode): void;
  closeTab(path: string, options?: { outcome?: string }): Promise<void>;
  closeOtherTabs(path: string): Promise<void>;
  closeTabsDiscard(paths: readonly string[]): void;
  activateAdjacentTab(step: 1 | -1): Promise<void>;
  activateTabAt(index: number): Promise<void>;
  reorderTab(from: number, to: number): void;
  reopenClosed(): Promise<void>;
  remapPath(from: string, to: string): void;
  detachSession(waitId: number): void;
  completeAllSessions(outcome: string): void;
  setPendingReveal(reveal: PendingReveal | null): void;

  openImage(path: string, options?: { quiet?: boolean; index?: number }): Promise<boolean>;
  selectImage(path: string): void;
  closeImage(path: string): void;
  dropImages(paths: readonly string[]): void;
  restoreViewer(remembered: ViewerState | undefined): Promise<ViewerState>;

  toggleSidebar(collapse?: boolean): void;
  setPanelOpen(id: string, open: boolean): void;
  togglePanelMaximized(id: string): void;
  togglePanelFolded(id: string): void;
  setPanelFolded(id: string, folded: boolean): void;
  isPanelFolded(id: string): boolean;
  toggleOutlineOverlay(on?: boolean): void;

  toggleDir(path: string): void;
  expandDirs(paths: readonly string[]): void;
  refreshDir(path: string): Promise<void>;
  refreshTree(): Promise<void>;
  requestRename(path: string | null): void;
  requestTreeAction(request: TreeRequest | null): void;
  revealInSidebar(path: string): void;
  clearRevealTarget(): void;
}

export type WorkspaceState = WorkspaceFields & WorkspaceActions;

export const MAX_CLOSED = 10;

export function isTabless(path: string | null | undefined, tabs: readonly Tab[]): boolean {
  return !!path && !tabs.some((t) => t.path === path);
}

interface GitRootResult {
  path: string;
  root: string | null;
}

// Page-lived state beside the store: sessions survive leaving and re-entering a home.
const sessions = new Map<string, EditSession>();
// The home each document was last asked for in: a read that ends after a home switch still belongs there.
const askedIn = new Map<string, string>();
let addedAt = 0;
let documentPathWatch: () => void = () => {};

function initialOverlay(): boolean {
  return readPref<unknown>(UI_PREF_KEYS.outlineOverlayEnabled, true) !== false;
}

export function initialWorkspaceFields(): WorkspaceFields {
  return {
    home: { root: "", kind: "default" },
    entered: false,
    defaultRoot: "",
    tabs: [],
    viewer: { images: [], active: null },
    closed: [],
    regions: emptyRegions(),
    workspaceListVersion: 0,
    expandedDirs: new Set(),
    pendingReveal: null,
    renameRequest: null,
    treeRequest: null,
    revealTarget: null,
    maximized: {},
    windowFolded: storedWindowFolded(),
    outlineOverlayEnabled: initialOverlay(),
  };
}

async function gitRootOf(path: string): Promise<GitRootResult> {
  const answer = await call<GitRootResult | null>("git_root_of", { path }, { onError: "log" });
  if (!answer || typeof answer.path !== "string") return { path, root: null };
  return answer;
}

/** Existence of each path; a failed call counts every path as existing. */
async function pathsExist(paths: string[]): Promise<boolean[]> {
  if (paths.length === 0) return [];
  const answer = await call<boolean[] | null>("paths_exist", { paths }, { onError: "log" });
  if (!Array.isArray(answer) || answer.length !== paths.length) return paths.map(() => true);
  return answer.map((v) => v !== false);
}

async function openImageCall(path: string, quiet: boolean): Promise<string | null> {
  const answer = await call<{ path?: string } | null>("open_image", { path }, { onError: quiet ? "log" : "notify" });
  return answer && typeof answer.path === "string" ? answer.path : null;
}

function completeSession(session: EditSession, outcome: string, onError: "notify" | "log"): void {
  void call("session_complete", { waitId: session.waitId, outcome }, { onError });
}

// "done" hands the file on disk back as the edit; when the last write of the shown document did
// not land, that file is stale, so the session is given up instead.
function outcomeAfterFlush(path: string, outcome: string): string {
  return outcome === "done" && documents().path() === path && !documents().saved() ? "discarded" : outcome;
}

function raise(v: number): number {
  return v + 1;
}

export const useWorkspaceStore = create<WorkspaceState>((set, get) => {
  const bumpList = () => set((s) => ({ workspaceListVersion: raise(s.workspaceListVersion) }));

  function persist(current?: string): void {
    const s = get();
    if (!s.entered) return;
    const docPath = documents().path();
    const activePath = docPath && s.tabs.some((t) => t.path === docPath) ? docPath : (s.tabs[0]?.path ?? null);
    const widths = regionWidths();
    const record: HomeMemory = {
      root: s.home.root,
      kind: s.home.kind,
      tabs: s.tabs.map((t) => ({ path: t.path, pinned: t.pinned, mode: t.mode })),
      activePath,
      expandedDirs: [...s.expandedDirs],
      regions: s.regions,
      sidebar: { open: s.regions.left.docked, width: widths.left },
      agentSidebar: { open: s.regions.right.open.includes("intercom"), width: widths.right },
      addedAt,
      lastActive: Date.now(),
    };
    if (s.viewer.images.length > 0) record.viewer = { images: [...s.viewer.images], active: s.viewer.active };
    const root = current ?? s.home.root;
    const saved = saveHomeMemory(record, root);
    if (current === undefined || current === s.home.root) setActiveHome(s.home.root);
    if (!saved) bumpList();
    syncTrayState();
  }

  function setTabs(tabs: Tab[]): void {
    set({ tabs });
  }

  function withClosed(item: ClosedItem): ClosedItem[] {
    return [...get().closed, item].slice(-MAX_CLOSED);
  }

  async function openDocument(path: string, initialCursor?: string): Promise<void> {
    askedIn.set(path, get().home.root);
    await documents().openFile(path, initialCursor ? { initialCursor } : undefined);
  }

  function setRegions(regions: PanelRegions): boolean {
    if (regions === get().regions) return false;
    set({ regions });
    return true;
  }

  useIntercomStore.subscribe((s, prev) => {
    if (s.open !== prev.open && setRegions(withPanelOpen(get().regions, "intercom", s.open))) persist();
  });

  const api: WorkspaceState = {
    ...initialWorkspaceFields(),

    setDefaultRoot(path) {
      set({ defaultRoot: path === "" ? "" : rootOf(path) });
    },

    async enterHome(rootIn, options = {}) {
      const R = rootOf(rootIn);
      const s0 = get();
      if (s0.entered && s0.home.root === R) {
        const kind = homeKindFor(R, s0.defaultRoot, s0.home.kind, options.kind ?? s0.home.kind);
        set({ home: { root: R, kind } });
        if (options.sidebarOpen) setRegions(withLeftDocked(get().regions, true));
        persist();
        return true;
      }
      await documents().flush();
      const memory = readHomeMemory(R);
      const remembered = memory?.tabs ?? [];
      const [exists, viewer] = await Promise.all([
        pathsExist([R, ...remembered.map((t) => t.path)]),
        get().restoreViewer(memory?.viewer),
      ]);
      const defaultRoot = get().defaultRoot;
      if (!exists[0] && R !== defaultRoot) {
        forgetHomeMemory(R);
        bumpList();
        if (defaultRoot !== "" && defaultRoot !== R) await get().enterHome(defaultRoot, { kind: "default" });
        return false;
      }
      const before = get();
      if (before.entered && before.home.root !== R) persist(R);
      const kind = homeKindFor(R, defaultRoot, memory?.kind ?? null, options.kind ?? "passing");
      const tabs: Tab[] = [];
      remembered.forEach((t, i) => {
        if (!exists[i + 1]) return;
        const session = sessions.get(t.path);
        tabs.push(session ? { ...t, session } : { ...t });
      });
      addedAt = memory?.addedAt || Date.now();
      let regions = memory
        ? restoreRegions(memory.regions, { sidebarOpen: memory.sidebar.open, agentOpen: memory.agentSidebar?.open }, { homeRoot: R })
        : defaultRegions({ homeRoot: R });
      if (options.sidebarOpen) regions = withLeftDocked(regions, true);
      set((s) => ({
        entered: true,
        home: { root: R, kind },
        tabs,
        viewer,
        expandedDirs: new Set(memory?.expandedDirs.filter((d): d is string => typeof d === "string") ?? []),
        regions,
        maximized: {},
        workspaceListVersion: raise(s.workspaceListVersion),
      }));
      // Choose the document to show.
      let first: Tab | undefined;
      const activePath = memory?.activePath ?? null;
      const formerIndex = activePath === null ? -1 : remembered.findIndex((t) => t.path === activePath);
      if (formerIndex >= 0) {
        const kept = tabs.find((t) => t.path === activePath);
        if (kept) first = kept;
        else {
          // The active file is gone: the tab now at its former place.
          const before = remembered.slice(0, formerIndex).filter((t) => tabs.some((k) => k.path === t.path)).length;
          first = tabs[Math.min(before, tabs.length - 1)];
        }
      } else first = tabs[0];
      if (first) {
        const opened = await tryOpen(first.path);
        if (!opened) {
          const other = tabs.find((t) => t !== first);
          if (!other || !(await tryOpen(other.path))) documents().clear();
        }
      } else documents().clear();
      persist();
      return true;
    },

    async openFolder(path) {
      const answer = await gitRootOf(rootOf(path));
      return get().enterHome(rootOf(answer.path), { kind: "opened", sidebarOpen: true });
    },

    async removeHome(rootIn) {
      const R = rootOf(rootIn);
      const s = get();
      if (!s.entered || R !== s.home.root) {
        const memory = readHomeMemory(R);
        if (memory) set({ closed: withClosed({ kind: "home", memory }) });
        forgetHomeMemory(R);
        bumpList();
        syncTrayState();
        return;
      }
      const kept = listHomeMemories().filter((h) => shouldKeepHome(h, R));
      const next = pickNextHome(kept, R, s.defaultRoot);
      if (next !== R) {
        // Save first so the removed home's record holds its last state.
        persist();
        const memory = readHomeMemory(R);
        await get().enterHome(next);
        if (memory) set({ closed: withClosed({ kind: "home", memory }) });
        forgetHomeMemory(R);
        bumpList();
        syncTrayState();
        return;
      }
      await documents().flush();
      persist();
      const memory = readHomeMemory(R);
      if (memory) set({ closed: withClosed({ kind: "home", memory }) });
      forgetHomeMemory(R);
      addedAt = Date.now();
      set((st) => ({
        tabs: [],
        viewer: { images: [], active: null },
        expandedDirs: new Set(),
        regions: defaultRegions({ homeRoot: R }),
        maximized: {},
        workspaceListVersion: raise(st.workspaceListVersion),
      }));
      documents().clear();
      persist();
    },

    async openPath(path, options = {}) {
      if (opensAs(path) === "image") return get().openImage(path);
      const git = await gitRootOf(rootOf(path));
      const P = git.path;
      const s = get();
      if (s.entered && s.tabs.some((t) => t.path === P)) return get().openTab(P, options);
      const [exists] = await pathsExist([P]);
      if (!exists) {
        pushNotice({ kind: "error", msg: translate("open.notFound", { path: P }) });
        return false;
      }
      let target: { root: string; kind: HomeKind };
      const holder = findHomeHoldingTab(P);
      if (holder !== null) target = { root: holder, kind: readHomeMemory(holder)?.kind ?? "passing" };
      else {
        const defaultRoot = get().defaultRoot;
        target = resolveHomeFor(P, openedRoots(), () => git.root, defaultRoot === "" ? null : defaultRoot);
      }
      const now = get();
      if (!now.entered || rootOf(target.root) !== now.home.root) {
        const previous = now.entered ? now.home.root : null;
        await get().enterHome(target.root, { kind: target.kind });
        if (options.session && previous !== null) options = { ...options, session: { ...options.session, returnHome: previous } };
      }
      return get().openTab(P, options);
    },

    async openTab(path, options = {}) {
      const session = options.session;
      const pinned = options.pin === true || session !== undefined;
      const rollback = get().tabs;
      if (session) sessions.set(path, session);
      let replaced: string | null = null;
      const at = rollback.findIndex((t) => t.path === path);
      if (at >= 0) {
        if (pinned) {
          const tabs = [...rollback];
          const t = tabs[at];
          tabs[at] = { ...t, pinned: t.pinned || pinned, session: session ?? t.session };
          setTabs(tabs);
        }
      } else {
        const tab: Tab = { path, pinned, mode: session ? "source" : "live", session };
        if (!session) delete tab.session;
        const preview = pinned ? -1 : rollback.findIndex((t) => !t.pinned);
        if (preview >= 0) {
          replaced = rollback[preview].path;
          const tabs = [...rollback];
          tabs[preview] = tab;
          setTabs(tabs);
        } else setTabs([...rollback, tab]);
      }
      persist();
      // The document already open is only shown: reading it again would rebuild the editor and
      // drop what is typed meanwhile.
      if (documents().path() !== path) {
        try {
          await openDocument(path, options.initialCursor);
        } catch (e) {
          if (session) sessions.delete(path);
          setTabs(rollback);
          persist();
          report(e, { onError: "notify" }, "open tab");
          return false;
        }
      }
      if (replaced !== null && replaced !== path) parking().drop(replaced, "close");
      recentFiles.push(path);
      return true;
    },

    addTab(path) {
      if (!get().tabs.some((t) => t.path === path)) {
        setTabs([...get().tabs, { path, pinned: true, mode: "live" }]);
        persist();
      }
      recentFiles.push(path);
    },

    pinTab(path) {
      const tabs = get().tabs;
      const at = tabs.findIndex((t) => t.path === path && !t.pinned);
      if (at < 0) return;
      setTabs(tabs.map((t, i) => (i === at ? { ...t, pinned: true } : t)));
      persist();
    },

    setTabPinned(path, pinned) {
      const tabs = get().tabs;
      if (!tabs.some((t) => t.path === path)) return;
      setTabs(tabs.map((t) => (t.path === path ? { ...t, pinned } : t)));
      persist();
    },

    setTabMode(path, mode) {
      const tabs = get().tabs;
      if (!tabs.some((t) => t.path === path)) return;
      setTabs(tabs.map((t) => (t.path === path ? { ...t, mode } : t)));
      persist();
    },

    async closeTab(path, options = {}) {
      const wasOpen = documents().path() === path;
      if (wasOpen) await documents().flush();
      const tabs = get().tabs;
      const index = tabs.findIndex((t) => t.path === path);
      if (index < 0) return;
      const tab = tabs[index];
      const rest = tabs.filter((_, i) => i !== index);
      setTabs(rest);
      parking().drop(path, "close");
      set({ closed: withClosed({ kind: "tab", path, pinned: tab.pinned, mode: tab.mode, index }) });
      persist();
      const session = tab.session;
      if (session) {
        sessions.delete(path);
        completeSession(session, outcomeAfterFlush(path, options.outcome ?? "done"), "notify");
      }
      if (wasOpen && documents().path() === path) {
        const next = rest[Math.min(index, rest.length - 1)];
        if (next) await tryOpen(next.path);
        else documents().clear();
        persist();
      }
      const back = session?.returnHome;
      if (back !== undefined && back !== get().home.root) await get().enterHome(back);
    },

    async closeOtherTabs(path) {
      if (documents().path() !== path) {
        if (!(await get().openTab(path))) return;
      }
      for (const t of [...get().tabs]) {
        if (t.path !== path) await get().closeTab(t.path);
      }
    },

    closeTabsDiscard(paths) {
      const D = new Set(paths);
      const s = get();
      const active = documents().path();
      const activeGone = active !== null && D.has(active);
      const remaining = s.tabs.filter((t) => !D.has(t.path));
      const keepActive = activeGone && remaining.length === 0;
      for (const p of D) {
        if (keepActive && p === active) continue;
        parking().drop(p, "delete");
        forgetPositions(s.home.root, p);
      }
      if (activeGone) documents().discard();
      for (const t of s.tabs) {
        if (D.has(t.path) && t.session) {
          sessions.delete(t.path);
          completeSession(t.session, "discarded", "notify");
        }
      }
      if (keepActive && active !== null) {
        const own = s.tabs.find((t) => t.path === active);
        setTabs([own ? { path: own.path, pinned: own.pinned, mode: own.mode } : { path: active, pinned: true, mode: "live" }]);
        pushNotice({
          kind: "info",
          key: docNoticeKey(active),
          about: docNoticeKey(active),
          msg: translate("sync.fileDeleted"),
          ttl: null,
        });
        persist();
        return;
      }
      const activeIndex = activeGone ? s.tabs.findIndex((t) => t.path === active) : -1;
      setTabs(remaining);
      persist();
      if (activeGone) {
        const next = remaining[Math.max(0, Math.min(activeIndex, remaining.length - 1))];
        if (next) void tryOpen(next.path);
      }
    },

    async activateAdjacentTab(step) {
      const tabs = get().tabs;
      if (tabs.length === 0) return;
      const at = tabs.findIndex((t) => t.path === documents().path());
      const target = at < 0 ? (step > 0 ? tabs[0] : tabs[tabs.length - 1]) : tabs[(at + step + tabs.length) % tabs.length];
      await get().openTab(target.path);
    },

    async activateTabAt(index) {
      const tab = get().tabs[index];
      if (tab) await get().openTab(tab.path);
    },

    reorderTab(from, to) {
      const tabs = [...get().tabs];
      if (from === to || from < 0 || to < 0 || from >= tabs.length || to >= tabs.length) return;
      const [t] = tabs.splice(from, 1);
      tabs.splice(to, 0, t);
      setTabs(tabs);
      persist();
    },

    async reopenClosed() {
      while (get().closed.length > 0) {
        const closed = [...get().closed];
        const item = closed.pop()!;
        set({ closed });
        if (item.kind === "home") {
          saveHomeMemory(item.memory, item.memory.root);
          if (await get().enterHome(item.memory.root)) return;
        } else if (item.kind === "image") {
          if (get().home.root !== item.home && !(await get().enterHome(item.home))) continue;
          if (await get().openImage(item.path, { quiet: true, index: item.index })) return;
        } else {
          if (!(await get().openPath(item.path, { pin: item.pinned }))) continue;
          const tabs = [...get().tabs];
          const at = tabs.findIndex((t) => t.path === item.path);
          if (at >= 0) {
            const [t] = tabs.splice(at, 1);
            tabs.splice(Math.min(item.index, tabs.length), 0, { ...t, mode: item.mode });
            setTabs(tabs);
            persist();
          }
          return;
        }
      }
    },

    remapPath(from, to) {
      const map = (p: string) => remapUnder(p, from, to) ?? p;
      for (const [k, v] of [...sessions]) {
        const next = remapUnder(k, from, to);
        if (next !== null) {
          sessions.delete(k);
          sessions.set(next, v);
        }
      }
      const s = get();
      const images: string[] = [];
      for (const i of s.viewer.images.map(map)) if (!images.includes(i)) images.push(i);
      set({
        tabs: s.tabs.map((t) => ({ ...t, path: map(t.path) })),
        viewer: { images, active: s.viewer.active === null ? null : map(s.viewer.active) },
        expandedDirs: new Set([...s.expandedDirs].map(map)),
      });
      for (const img of images) {
        if (isUnderRoot(img, to)) void openImageCall(img, true);
      }
      parking().rekey(from, to);
      remapPositions(s.home.root, from, to);
      persist();
    },

    detachSession(waitId) {
      for (const [k, v] of [...sessions]) if (v.waitId === waitId) sessions.delete(k);
      setTabs(get().tabs.map((t) => (t.session?.waitId === waitId ? withoutSession(t) : t)));
    },

    completeAllSessions(outcome) {
      for (const [path, v] of sessions) completeSession(v, outcomeAfterFlush(path, outcome), "log");
      sessions.clear();
      setTabs(get().tabs.map((t) => (t.session ? withoutSession(t) : t)));
    },

    setPendingReveal(reveal) {
      set({ pendingReveal: reveal });
    },

    // Viewer ---------------------------------------------------------------------------------

    async openImage(pathIn, options = {}) {
      const P = rootOf(pathIn);
      const [exists] = await pathsExist([P]);
      if (!exists) {
        if (!options.quiet) pushNotice({ kind: "error", msg: translate("open.notFound", { path: P }) });
        return false;
      }
      const path = await openImageCall(P, options.quiet === true);
      if (path === null) return false;
      if (!get().entered) {
        const git = await gitRootOf(path);
        const d = get().defaultRoot;
        const home = resolveHomeFor(path, openedRoots(), () => git.root, d === "" ? null : d);
        await get().enterHome(home.root, { kind: home.kind });
      }
      const { images } = get().viewer;
      if (!images.includes(path)) {
        const next = [...images];
        const at = options.index === undefined ? next.length : Math.max(0, Math.min(options.index, next.length));
        next.splice(at, 0, path);
        set({ viewer: { images: next, active: path } });
      } else set({ viewer: { images, active: path } });
      get().setPanelOpen("viewer", true);
      persist();
      return true;
    },

    selectImage(path) {
      const v = get().viewer;
      if (!v.images.includes(path) || v.active === path) return;
      set({ viewer: { images: v.images, active: path } });
      persist();
    },

    closeImage(path) {
      const v = get().viewer;
      const index = v.images.indexOf(path);
      if (index < 0) return;
      const images = v.images.filter((i) => i !== path);
      const active = v.active === path ? (images[Math.min(index, images.length - 1)] ?? null) : v.active;
      set({ viewer: { images, active }, closed: withClosed({ kind: "image", home: get().home.root, path, index }) });
      if (images.length === 0) get().setPanelOpen("viewer", false);
      persist();
    },

    dropImages(paths) {
      const gone = new Set(paths);
      const v = get().viewer;
      const images = v.images.filter((i) => !gone.has(i));
      if (images.length === v.images.length) return;
      let active = v.active;
      if (active !== null && gone.has(active)) {
        const at = v.images.indexOf(active);
        active = images[Math.min(at, images.length - 1)] ?? null;
      }
      set({ viewer: { images, active } });
      if (images.length === 0) get().setPanelOpen("viewer", false);
      persist();
    },

    async restoreViewer(remembered) {
      if (!remembered || remembered.images.length === 0) return { images: [], active: null };
      const answers = await Promise.all(remembered.images.map((p) => openImageCall(p, true)));
      const images: string[] = [];
      let active: string | null = null;
      answers.forEach((a, i) => {
        if (a === null || images.includes(a)) return;
        images.push(a);
        if (remembered.images[i] === remembered.active) active = a;
      });
      return { images, active: active ?? images[0] ?? null };
    },

    // Panels ---------------------------------------------------------------------------------

    toggleSidebar(collapse) {
      const docked = collapse === undefined ? !get().regions.left.docked : !collapse;
      if (setRegions(withLeftDocked(get().regions, docked))) persist();
    },

    setPanelOpen(id, open) {
      // The agent sidebar owns its open flag; the regions follow it below.
      if (id === "intercom") return useIntercomStore.getState().setOpen(open);
      if (setRegions(withPanelOpen(get().regions, id, open))) persist();
    },

    togglePanelMaximized(id) {
      if (!canMaximize(id)) return;
      const side = panelSide(id)!;
      const m = { ...get().maximized };
      if (m[side] === id) delete m[side];
      else m[side] = id;
      set({ maximized: m });
    },

    togglePanelFolded(id) {
      const side = panelSide(id);
      if (side && get().maximized[side] === id) {
        const m = { ...get().maximized };
        delete m[side];
        set({ maximized: m });
      }
      get().setPanelFolded(id, !get().isPanelFolded(id));
    },

    setPanelFolded(id, folded) {
      const s = get();
      const next = withPanelFolded({ regions: s.regions, window: s.windowFolded }, id, folded);
      if (next.window !== s.windowFolded) {
        set({ windowFolded: next.window });
        writePref(UI_PREF_KEYS.windowFolded, next.window);
      }
      if (setRegions(next.regions)) persist();
    },

    isPanelFolded(id) {
      const s = get();
      return s.regions.folded.includes(id) || s.windowFolded.includes(id);
    },

    toggleOutlineOverlay(on) {
      const value = on ?? !get().outlineOverlayEnabled;
      writePref(UI_PREF_KEYS.outlineOverlayEnabled, value);
      set({ outlineOverlayEnabled: value });
    },

    // Tree -----------------------------------------------------------------------------------

    toggleDir(path) {
      const dirs = new Set(get().expandedDirs);
      if (dirs.has(path)) dirs.delete(path);
      else dirs.add(path);
      set({ expandedDirs: dirs });
      persist();
    },

    expandDirs(paths) {
      const cur = get().expandedDirs;
      if (paths.every((p) => cur.has(p))) return;
      set({ expandedDirs: new Set([...cur, ...paths]) });
      persist();
    },

    async refreshDir(path) {
      await refreshHome(get().home.root, path);
    },

    async refreshTree() {
      await refreshHome(get().home.root);
    },

    requestRename(path) {
      set({ renameRequest: path });
    },

    requestTreeAction(request) {
      if (request === null) {
        set({ treeRequest: null });
        return;
      }
      get().setPanelOpen("files", true);
      if (request.kind === "note" || request.kind === "folder") get().expandDirs([request.path]);
      set({ treeRequest: request });
    },

    revealInSidebar(path) {
      get().setPanelOpen("files", true);
      const root = get().home.root;
      const between = foldersBetween(root, path);
      if (between.length > 0) get().expandDirs(between);
      set({ revealTarget: path });
    },

    clearRevealTarget() {
      set({ revealTarget: null });
    },
  };

  async function tryOpen(path: string): Promise<boolean> {
    try {
      await openDocument(path);
      return true;
    } catch (e) {
      report(e, { onError: "notify" }, "open tab");
      return false;
    }
  }

  // The open document is part of what is saved.
  documentPathWatch = () => persist();

  return api;
});

function withoutSession(t: Tab): Tab {
  const { session: _drop, ...rest } = t;
  return rest;
}

let stopPathWatch: (() => void) | null = null;

/** Saves the home whenever the open document changes; the window root installs it once. */
export function watchDocumentPath(): () => void {
  stopPathWatch?.();
  const stop = documents().onPathChange(() => documentPathWatch());
  stopPathWatch = stop;
  return () => {
    stop();
    if (stopPathWatch === stop) stopPathWatch = null;
  };
}

/** Folded panel ids of both scopes, in panel order. */
export function useFoldedIds(): string[] {
  const home = useWorkspaceStore((s) => s.regions.folded);
  const window = useWorkspaceStore((s) => s.windowFolded);
  return effectiveFoldedIds(home, window);
}

/** The home a document shown now belongs to: the one it was opened in, else the entered one. */
export function homeOfDocument(path: string | null): string {
  return (path === null ? undefined : askedIn.get(path)) ?? useWorkspaceStore.getState().home.root;
}

/** For tests: back to the state of a fresh page. */
// Regions restored or reset with a home open or close the agent sidebar to match.
useWorkspaceStore.subscribe((s, prev) => {
  if (s.regions === prev.regions) return;
  const open = s.regions.right.open.includes("intercom");
  if (useIntercomStore.getState().open !== open) useIntercomStore.getState().setOpen(open);
});

export function resetWorkspaceStore(): void {
  sessions.clear();
  askedIn.clear();
  addedAt = 0;
  useWorkspaceStore.setState(initialWorkspaceFields());
}

export { activeHome };
