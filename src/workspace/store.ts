// The workspace store: where the user is (the entered home, its tabs and edit sessions, the closed
// stack, the image viewer, the panels and the file tree's requests), put together from its slices
// with the steps they share. Every change is saved with the home.
import { create } from "zustand";
import { report } from "../call";
import { useIntercomStore } from "../ground/intercomStore";
import { closedSlice, pushClosed } from "./closedSlice";
import { activeHome } from "./homeMemory";
import { saveEnteredHome, setHomeAddedAt } from "./homeSave";
import { homesSlice } from "./homesSlice";
import { documents, effectiveFoldedIds, withPanelOpen, type PanelRegions } from "./links";
import { panelsSlice } from "./panelsSlice";
import { sessions, sessionsSlice } from "./sessionsSlice";
import { raise, type SliceKit } from "./slice";
import { initialWorkspaceFields, type ClosedItem, type Tab, type WorkspaceState } from "./storeState";
import { tabsSlice } from "./tabsSlice";
import { treeSlice } from "./treeSlice";
import { viewerSlice } from "./viewerSlice";

export { SIDEBAR_DEFAULT_WIDTH, type PanelRegions } from "./links";
export {
  initialWorkspaceFields,
  isTabless,
  type ClosedItem,
  type EditSession,
  type OpenOptions,
  type PendingReveal,
  type Tab,
  type TreeRequest,
  type ViewerState,
  type WorkspaceActions,
  type WorkspaceFields,
  type WorkspaceState,
} from "./storeState";

export { MAX_CLOSED } from "./closedSlice";

// The home each document was last asked for in: a read that ends after a home switch still belongs there.
const askedIn = new Map<string, string>();
let documentPathWatch: () => void = () => {};

export const useWorkspaceStore = create<WorkspaceState>((set, get) => {
  const bumpList = () => set((s) => ({ workspaceListVersion: raise(s.workspaceListVersion) }));

  function persist(current?: string): void {
    saveEnteredHome(get(), current, bumpList);
  }

  function setTabs(tabs: Tab[]): void {
    set({ tabs });
  }

  function withClosed(item: ClosedItem): ClosedItem[] {
    return pushClosed(get().closed, item);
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

  async function tryOpen(path: string): Promise<boolean> {
    try {
      await openDocument(path);
      return true;
    } catch (e) {
      report(e, { onError: "notify" }, "open tab");
      return false;
    }
  }

  useIntercomStore.subscribe((s, prev) => {
    if (s.open !== prev.open && setRegions(withPanelOpen(get().regions, "intercom", s.open))) persist();
  });

  const kit: SliceKit = { set, get, persist, bumpList, setTabs, withClosed, setRegions, openDocument, tryOpen };

  // The open document is part of what is saved.
  documentPathWatch = () => persist();

  return {
    ...initialWorkspaceFields(),
    ...homesSlice(kit),
    ...tabsSlice(kit),
    ...closedSlice(kit),
    ...sessionsSlice(kit),
    ...viewerSlice(kit),
    ...panelsSlice(kit),
    ...treeSlice(kit),
  };
});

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
  setHomeAddedAt(0);
  useWorkspaceStore.setState(initialWorkspaceFields());
}

export { activeHome };
