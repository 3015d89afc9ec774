// The lazily loaded modules the window's first frame with the document shows around the editor:
// the tab bar and the contents of the panels its regions show. Loaded while the start-up routes,
// and waited for before the editor shows, so that the frame arrives whole and in place; drawn
// later, the tab bar and the panels filled in around a text already on screen.
import { TabBar, type LazyModule } from "../ground/lazy";
import { usePanelLayoutStore } from "../ground/layoutStore";
import { useWorkspaceStore } from "../workspace/store";
import { shellFrame, windowWidth } from "./liveWidths";
import { panelDef } from "./panels";

// A module that never arrives holds the editor back this long at most.
const FRAME_WAIT_MS = 1500;

/** The modules the frame shows for the workspace as it stands: the tab bar's when a tab is open, each drawn panel's content. */
export function frameModules(): LazyModule[] {
  const { tabs, regions } = useWorkspaceStore.getState();
  const frame = shellFrame(windowWidth.get(), regions, usePanelLayoutStore.getState().regionWidth);
  const mods: LazyModule[] = [];
  if (tabs.length > 0) mods.push(TabBar.module);
  // A region draws its panels while shown: the left one docked (its peek waits for the pointer).
  const drawn = [...(frame.left === "docked" ? frame.shown.left : []), ...(frame.right !== "hidden" ? frame.shown.right : [])];
  for (const id of drawn) {
    const mod = panelDef(id)?.Content.module;
    if (mod) mods.push(mod);
  }
  return mods;
}

/** Starts the tab bar's load at once: nearly every start shows it, and the routing has not said yet. */
export function startFrameModules(): void {
  void TabBar.module.load();
}

/** Resolves once the modules of the frame the workspace now asks for are loaded (or failed, or took too long). */
export function frameModulesLoaded(limitMs = FRAME_WAIT_MS): Promise<void> {
  const pending = frameModules().filter((m) => m.component === null);
  if (pending.length === 0) return Promise.resolve();
  let timer: ReturnType<typeof setTimeout> | undefined;
  return Promise.race([
    Promise.all(pending.map((m) => m.load())).then(() => undefined),
    new Promise<void>((resolve) => {
      timer = setTimeout(resolve, limitMs);
    }),
  ]).finally(() => clearTimeout(timer));
}
