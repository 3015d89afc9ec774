import { create, type StoreApi, type UseBoundStore } from "zustand";
import { clampRegionWidth, REGION_LIMITS, type Side } from "./panelModel";
import { readPref, UI_PREF_KEYS, writePref } from "./prefs";
import type { StackRatios } from "./layoutMath";

export interface PanelLayoutState {
  regionWidth: Record<Side, number>;
  stackRatios: Record<Side, StackRatios>;
  setRegionWidth(side: Side, width: number): void;
  setStackRatios(side: Side, partial: StackRatios): void;
}

const MISSING = Symbol("missing");

const widthOr = (side: Side, v: unknown) =>
  typeof v === "number" && Number.isFinite(v) ? clampRegionWidth(side, v) : REGION_LIMITS[side].default;

function ratiosOf(v: unknown): StackRatios {
  if (typeof v !== "object" || v === null || Array.isArray(v)) return {};
  const out: StackRatios = {};
  for (const [id, r] of Object.entries(v)) if (typeof r === "number" && Number.isFinite(r) && r > 0) out[id] = r;
  return out;
}

const field = (o: unknown, key: string): unknown =>
  typeof o === "object" && o !== null && !Array.isArray(o) ? (o as Record<string, unknown>)[key] : undefined;

function activeHomeRecord(): unknown {
  try {
    const root = localStorage.getItem("ql.home.active");
    if (!root) return undefined;
    return readPref<unknown>("ql.home:" + root, undefined);
  } catch {
    return undefined;
  }
}

/** The layout as stored; a first start builds it from the older places and writes it at once. */
export function readPanelLayout(): Pick<PanelLayoutState, "regionWidth" | "stackRatios"> {
  const stored = readPref<unknown>(UI_PREF_KEYS.panelLayout, MISSING);
  if (stored !== MISSING) {
    const w = field(stored, "regionWidth");
    const r = field(stored, "stackRatios");
    return {
      regionWidth: { left: widthOr("left", field(w, "left")), right: widthOr("right", field(w, "right")) },
      stackRatios: { left: ratiosOf(field(r, "left")), right: ratiosOf(field(r, "right")) },
    };
  }
  const home = activeHomeRecord();
  const homeLeft = field(field(home, "sidebar"), "width");
  const left =
    typeof homeLeft === "number" && Number.isFinite(homeLeft)
      ? homeLeft
      : readPref<unknown>(UI_PREF_KEYS.sidebarWidth, undefined);
  const layout = {
    regionWidth: { left: widthOr("left", left), right: widthOr("right", field(field(home, "agentSidebar"), "width")) },
    stackRatios: { left: {}, right: {} },
  };
  writePref(UI_PREF_KEYS.panelLayout, layout);
  return layout;
}

export function createPanelLayoutStore(): UseBoundStore<StoreApi<PanelLayoutState>> {
  return create<PanelLayoutState>((set, get) => {
    const save = () => {
      const { regionWidth, stackRatios } = get();
      writePref(UI_PREF_KEYS.panelLayout, { regionWidth, stackRatios });
    };
    return {
      ...readPanelLayout(),
      setRegionWidth(side, width) {
        const w = clampRegionWidth(side, width);
        if (w === get().regionWidth[side]) return;
        set({ regionWidth: { ...get().regionWidth, [side]: w } });
        save();
      },
      setStackRatios(side, partial) {
        set({ stackRatios: { ...get().stackRatios, [side]: { ...get().stackRatios[side], ...partial } } });
        save();
      },
    };
  });
}

/** The window-wide region widths and stack proportions, shared by every home. */
export const usePanelLayoutStore = createPanelLayoutStore();
