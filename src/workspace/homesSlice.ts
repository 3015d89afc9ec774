// The homes slice of the workspace store: entering, opening and removing a home, the home a path
// opens in, and what the home holds following a rename.
import { pushNotice } from "../call";
import { translate } from "../i18n";
import { opensAs } from "../lib/opensAs";
import {
  type HomeKind,
  homeKindFor,
  isUnderRoot,
  pickNextHome,
  remapUnder,
  resolveHomeFor,
  rootOf,
} from "../lib/paths";
import {
  findHomeHoldingTab,
  forgetHomeMemory,
  listHomeMemories,
  openedRoots,
  readHomeMemory,
  remapPositions,
  shouldKeepHome,
} from "./homeMemory";
import { setHomeAddedAt } from "./homeSave";
import { defaultRegions, documents, parking, restoreRegions, withLeftDocked } from "./links";
import { gitRootOf, openImageCall, pathsExist } from "./pathCalls";
import { sessions } from "./sessionsSlice";
import { raise, type Slice } from "./slice";
import type { Tab } from "./storeState";
import { syncTrayState } from "./tray";

export const homesSlice: Slice<
  "setDefaultRoot" | "enterHome" | "openFolder" | "removeHome" | "openPath" | "remapPath"
> = ({ set, get, persist, bumpList, withClosed, setRegions, tryOpen }) => ({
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
    setHomeAddedAt(memory?.addedAt || Date.now());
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
    setHomeAddedAt(Date.now());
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
});
