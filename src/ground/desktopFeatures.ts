import { create } from "zustand";
import { call } from "../call/call";
import { listenShell } from "../call/bridge";

/** What this desktop lets the program do; unknown until the native side has answered. */
export interface DesktopFeatures {
  /** A tray host shows the tray icon: only then does closing the window keep the program there. */
  trayHost: boolean | null;
  /** The display lets the program keep its window on top and place it (X11; Wayland lets no program). */
  windowPlacement: boolean | null;
}

export const useDesktopFeatures = create<DesktopFeatures>(() => ({ trayHost: null, windowPlacement: null }));

export function applyDesktopFeatures(answer: unknown): void {
  const a = (typeof answer === "object" && answer !== null ? answer : {}) as Record<string, unknown>;
  if (typeof a.trayHost === "boolean") useDesktopFeatures.setState({ trayHost: a.trayHost });
  if (typeof a.windowPlacement === "boolean") useDesktopFeatures.setState({ windowPlacement: a.windowPlacement });
}

/** Asks once, then follows the changes the native side reports; answers the remover. */
export function followDesktopFeatures(): () => void {
  const stop = listenShell("ql:desktop-features", applyDesktopFeatures);
  void call<unknown, null>("desktop_features", {}, { onError: "log" }, null).then(applyDesktopFeatures);
  return stop;
}
