import { create } from "zustand";

export type PaletteMode = "default" | "workspace";

export interface PaletteState {
  open: boolean;
  initialQuery: string;
  mode: PaletteMode;
  openPalette(query?: string): void;
  openWorkspaces(): void;
  closePalette(): void;
}

export const usePaletteStore = create<PaletteState>((set) => ({
  open: false,
  initialQuery: "",
  mode: "default",
  openPalette: (query = "") => set({ open: true, initialQuery: query, mode: "default" }),
  openWorkspaces: () => set({ open: true, initialQuery: "", mode: "workspace" }),
  closePalette: () => set({ open: false }),
}));

export interface CheatSheetState {
  open: boolean;
  openCheatSheet(): void;
  closeCheatSheet(): void;
}

export const useCheatSheetStore = create<CheatSheetState>((set) => ({
  open: false,
  openCheatSheet: () => set({ open: true }),
  closeCheatSheet: () => set({ open: false }),
}));

export type ImageZoom = "fit" | "actual";

export interface ViewerZoomState {
  /** The one image shown at another zoom than "fit". */
  path: string | null;
  zoom: ImageZoom;
  toggle(path: string): void;
}

export const useViewerZoom = create<ViewerZoomState>((set, get) => ({
  path: null,
  zoom: "fit",
  toggle: (path) => {
    const now = zoomOf(get(), path);
    set({ path, zoom: now === "fit" ? "actual" : "fit" });
  },
}));

export function zoomOf(state: Pick<ViewerZoomState, "path" | "zoom">, path: string): ImageZoom {
  return state.path === path ? state.zoom : "fit";
}
