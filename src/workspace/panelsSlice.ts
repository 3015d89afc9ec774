// The panels slice of the workspace store: the regions' open, maximized and folded panels, the
// sidebar and the floating outline.
import { useIntercomStore } from "../ground/intercomStore";
import { UI_PREF_KEYS, writePref } from "../ground/prefs";
import { canMaximize, panelSide, withLeftDocked, withPanelFolded, withPanelOpen } from "./links";
import type { Slice } from "./slice";

export const panelsSlice: Slice<
  | "toggleSidebar"
  | "setPanelOpen"
  | "togglePanelMaximized"
  | "togglePanelFolded"
  | "setPanelFolded"
  | "isPanelFolded"
  | "toggleOutlineOverlay"
> = ({ set, get, persist, setRegions }) => ({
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
});
