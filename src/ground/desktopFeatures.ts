import { create } from "zustand";
import { call } from "../call/call";
import { listenShell } from "../call/bridge";

/** What this desktop lets the program do; unknown until the native side has answered. */
export interface DesktopFeatures {
  /** A tray host shows the tray icon: only then does closing the window keep the program there. */
  trayHost: boolean | null;
}

export const useDesktopFeatures = create<DesktopFeatures>(() => ({ trayHost: null }));

export function applyDesktopFeatures(answer: unknown): void {
  const a = (typeof answer === "object" && answer !== null ? answer : {}) as Record<string, unknown>;
  if (typeof a.trayHost === "boolean") useDesktopFeatures.setState({ trayHost: a.trayHost });
}

/** Asks once, then follows the changes the native side reports; answers the remover. */
export function followDesktopFeatures(): () => void {
  const stop = listenShell("ql:desktop-features", applyDesktopFeatures);
  void call<unknown, null>("desktop_features", {}, { onError: "log" }, null).then(applyDesktopFeatures);
  return stop;
}
