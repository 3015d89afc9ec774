// The lazily loaded modules the window's first frame with the document shows around the editor:
// the tab bar and the contents of the panels its regions show, and the file tree's folders when
// it is shown. Loaded while the start-up routes, and waited for before the editor shows, so that
// the frame arrives whole and in place; drawn later, the tab bar, the panels and the tree's rows
// filled in around a text already on screen.
import type { LazyModule } from "../ground/lazy";
import { TabBar } from "./lazyChunks";
import { usePanelLayoutStore } from "../ground/layoutStore";
import { listAhead } from "../workspace/homeFeed";
import { useWorkspaceStore } from "../workspace/store";
import { shellFrame, windowWidth } from "./liveWidths";
import { panelDef } from "./panels";

// A module that never arrives holds the editor back this long at most.
const FRAME_WAIT_MS = 1500;

/** The panels the frame draws for the workspace as it stands. */
function drawnPanels(): string[] {
  const { regions } = useWorkspaceStore.getState();
  const frame = shellFrame(windowWidth.get(), regions, usePanelLayoutStore.getState().regionWidth);
  // A region draws its panels while shown: the left one docked (its peek waits for the pointer).
  return [...(frame.left === "docked" ? frame.shown.left : []), ...(frame.right !== "hidden" ? frame.shown.right : [])];
}

/** The modules the frame shows for the workspace as it stands: the tab bar's when a tab is open, each drawn panel's content. */
export function frameModules(): LazyModule[] {
  const mods: LazyModule[] = [];
  if (useWorkspaceStore.getState().tabs.length > 0) mods.push(TabBar.module);
  for (const id of drawnPanels()) {
    const mod = panelDef(id)?.Content.module;
    if (mod) mods.push(mod);
  }
  return mods;
}

/** Starts the tab bar's load at once: nearly every start shows it, and the routing has not said yet. */
export function startFrameModules(): void {
  void TabBar.module.load();
}

/** The file tree's shown folders listed ahead, when the frame draws the tree; null otherwise. */
function treeListed(): Promise<void> | null {
  if (!drawnPanels().includes("files")) return null;
  const { home, expandedDirs } = useWorkspaceStore.getState();
  return home.root ? listAhead(home.root, [home.root, ...expandedDirs]) : null;
}

/** Resolves once the modules of the frame the workspace now asks for are loaded (or failed, or took too long), the tree's folders listed. */
export function frameModulesLoaded(limitMs = FRAME_WAIT_MS): Promise<void> {
  const pending: Promise<unknown>[] = frameModules()
    .filter((m) => m.component === null)
    .map((m) => m.load());
  const listed = treeListed();
  if (listed) pending.push(listed);
  if (pending.length === 0) return Promise.resolve();
  let timer: ReturnType<typeof setTimeout> | undefined;
  return Promise.race([
    Promise.all(pending).then(() => undefined),
    new Promise<void>((resolve) => {
      timer = setTimeout(resolve, limitMs);
    }),
  ]).finally(() => clearTimeout(timer));
}
