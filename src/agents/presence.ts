// Which open files agents are watching, as the companion tool reports it; the tab bar marks them.
import { create } from "zustand";
import { listenShell } from "../call/bridge";

export interface PresenceState {
  /** Path to a positive count of watching agents. */
  presence: Record<string, number>;
  apply(update: { path: string; count: number }): void;
}

export const watchPresenceStore = create<PresenceState>((set, get) => ({
  presence: {},
  apply({ path, count }) {
    const next = typeof count === "number" && count > 0 ? count : 0;
    const presence = get().presence;
    if ((presence[path] ?? 0) === next) return;
    const copy = { ...presence };
    if (next === 0) delete copy[path];
    else copy[path] = next;
    set({ presence: copy });
  },
}));

export function isWatched(presence: Record<string, number>, path: string): boolean {
  return (presence[path] ?? 0) > 0;
}

/** Feeds `ql:watch-presence` into the store; answers the remover. */
export function listenWatchPresence(): () => void {
  return listenShell<{ path?: unknown; count?: unknown }>("ql:watch-presence", (p) => {
    if (p && typeof p.path === "string") {
      watchPresenceStore.getState().apply({ path: p.path, count: typeof p.count === "number" ? p.count : 0 });
    }
  });
}
