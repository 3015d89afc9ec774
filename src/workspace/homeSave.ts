// Saving the entered home: the record of its tabs, document, tree, regions and viewer, written
// with the home's memory whenever the store changes what it holds.
import { regionWidths, documents } from "./links";
import { saveHomeMemory, setActiveHome, type HomeMemory } from "./homeMemory";
import type { WorkspaceState } from "./storeState";
import { syncTrayState } from "./tray";

// When the entered home was first added to the list; page-lived, as its record holds it.
let addedAt = 0;

export function setHomeAddedAt(at: number): void {
  addedAt = at;
}

/** Saves the home of `s` under `current` when given (the home being left), else its own root. */
export function saveEnteredHome(s: WorkspaceState, current: string | undefined, bumpList: () => void): void {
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
