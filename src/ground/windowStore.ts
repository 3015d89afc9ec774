import { create } from "zustand";
import type { WindowFrame } from "./layoutMath";

export interface WindowFlags {
  alwaysOnTop: boolean;
  setAlwaysOnTop(value: boolean): void;
  miniFrom: WindowFrame | null;
  setMiniFrom(frame: WindowFrame | null): void;
}

/** What the window commands switch; nothing of it is saved, so a reload starts afresh. */
export const useWindowStore = create<WindowFlags>((set) => ({
  alwaysOnTop: false,
  setAlwaysOnTop: (alwaysOnTop) => set({ alwaysOnTop }),
  miniFrom: null,
  setMiniFrom: (miniFrom) => set({ miniFrom }),
}));

export const useWindowFlags = useWindowStore;

export interface SettingsDialogState {
  open: boolean;
  openSettings(): void;
  closeSettings(): void;
  toggleSettings(): void;
}

export const useSettingsDialog = create<SettingsDialogState>((set, get) => ({
  open: false,
  openSettings: () => set({ open: true }),
  closeSettings: () => set({ open: false }),
  toggleSettings: () => set({ open: !get().open }),
}));

export interface FeedbackComposerState {
  open: boolean;
  openComposer(): void;
  close(): void;
}

export const useFeedbackComposer = create<FeedbackComposerState>((set) => ({
  open: false,
  openComposer: () => set({ open: true }),
  close: () => set({ open: false }),
}));
