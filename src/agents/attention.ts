// Sessions that need the user: the newest snapshot of the native rows, the homes they light up,
// and the seen reports once the user is looking at such a session.
import { create } from "zustand";
import { call } from "../call/call";
import { listenShell } from "../call/bridge";
import { useWorkspaceStore } from "../workspace/store";
import { useIntercomStore } from "../ground/intercomStore";
import { facedSession, useTerminalStore } from "./terminalStore";
import type { LitHomeSource } from "../ground/litHomes";

export { setLitHomeSource, isHomeLit, subscribeLitHomes, type LitHomeSource } from "../ground/litHomes";

export type Need = "replied" | "done" | "exited";

export interface AttentionRow {
  terminal: number;
  home: string;
  fullName: string;
  need: Need;
  seq: number;
}

export interface AttentionSnapshot {
  version: number;
  rows: AttentionRow[];
}

interface AttentionStore extends AttentionSnapshot {
  offer(snapshot: AttentionSnapshot | null | undefined): void;
}

export const useAttentionStore = create<AttentionStore>((set, get) => ({
  version: 0,
  rows: [],
  // Answers and events may arrive in any order: only a newer version replaces what is held.
  offer(snapshot) {
    if (!snapshot || typeof snapshot.version !== "number" || !(snapshot.version > get().version)) return;
    set({ version: snapshot.version, rows: Array.isArray(snapshot.rows) ? snapshot.rows : [] });
  },
}));

export function startAttentionFeed(): () => void {
  let live = true;
  const offer = (s: AttentionSnapshot | undefined) => {
    if (live) useAttentionStore.getState().offer(s);
  };
  const stop = listenShell<AttentionSnapshot>("ql:session-attention", offer);
  void call<AttentionSnapshot>("session_attention", {}, { onError: "log" }).then(offer);
  return () => {
    live = false;
    stop();
  };
}

// Lit homes ------------------------------------------------------------------------------------

export const litHomes = create<{ lit: Record<string, true> }>(() => ({ lit: {} }));

export type LitEvent = { kind: "lit" | "enter"; home: string };

export function applyLit(event: LitEvent, current: string | null): void {
  const { lit } = litHomes.getState();
  if (event.kind === "enter") {
    if (!(event.home in lit)) return;
    const rest = { ...lit };
    delete rest[event.home];
    litHomes.setState({ lit: rest });
    return;
  }
  if (event.home === current || lit[event.home]) return;
  litHomes.setState({ lit: { ...lit, [event.home]: true } });
}

export const litHomeSource: LitHomeSource = {
  test: (root) => litHomes.getState().lit[root] === true,
  subscribe: (listener) => litHomes.subscribe(listener),
};

/** The entered home's root, or null. */
export function currentHome(): string | null {
  const ws = useWorkspaceStore.getState();
  return ws.entered && ws.home.root !== "" ? ws.home.root : null;
}

/** Lights the homes of rows newer than the last seq seen; answers the new last seq. */
export function lightNewRows(rows: readonly AttentionRow[], lastSeq: number): number {
  let last = lastSeq;
  const current = currentHome();
  for (const r of rows) {
    if (r.seq > lastSeq) applyLit({ kind: "lit", home: r.home }, current);
    if (r.seq > last) last = r.seq;
  }
  return last;
}

// Seen reports ------------------------------------------------------------------------------------

const seen = new Set<number>();

export function resetAttention(): void {
  seen.clear();
  useAttentionStore.setState({ version: 0, rows: [] });
  litHomes.setState({ lit: {} });
}

function hasFocus(): boolean {
  return typeof document !== "undefined" && document.hasFocus();
}

/** Reports once each row whose session the user is looking at right now. */
export function markSeenIfVisible(): void {
  const { rows } = useAttentionStore.getState();
  const present = new Set(rows.map((r) => r.terminal));
  for (const t of [...seen]) if (!present.has(t)) seen.delete(t);
  if (rows.length === 0) return;
  const focused = hasFocus();
  const home = currentHome();
  const terminalOpen = useWorkspaceStore.getState().regions.right.open.includes("terminal");
  const selected = home === null ? undefined : useTerminalStore.getState().selected[home];
  const intercomOpen = useIntercomStore.getState().open;
  const faced = home === null ? undefined : facedSession(home)?.id;
  for (const r of rows) {
    if (seen.has(r.terminal)) continue;
    const visible =
      focused &&
      home !== null &&
      r.home === home &&
      ((terminalOpen && r.terminal === selected) || (intercomOpen && r.terminal === faced));
    if (!visible) continue;
    seen.add(r.terminal);
    void call("session_attention_seen", { terminal: r.terminal }, { onError: "log" });
  }
}
