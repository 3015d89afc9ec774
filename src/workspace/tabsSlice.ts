// The tabs slice of the workspace store: opening, pinning, closing and ordering the tabs of the
// entered home, and the heading to reveal once a document opens.
import { docNoticeKey, pushNotice, report } from "../call";
import { recentFiles } from "../ground/prefs";
import { translate } from "../i18n";
import { forgetPositions } from "./homeMemory";
import { documents, parking } from "./links";
import { completeSession, outcomeAfterFlush, sessions } from "./sessionsSlice";
import type { Slice } from "./slice";
import type { Tab } from "./storeState";

export const tabsSlice: Slice<
  | "openTab"
  | "addTab"
  | "pinTab"
  | "setTabPinned"
  | "setTabMode"
  | "closeTab"
  | "closeOtherTabs"
  | "closeTabsDiscard"
  | "activateAdjacentTab"
  | "activateTabAt"
  | "reorderTab"
  | "setPendingReveal"
> = ({ set, get, persist, setTabs, withClosed, openDocument, tryOpen }) => ({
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

  setPendingReveal(reveal) {
    set({ pendingReveal: reveal });
  },
});
