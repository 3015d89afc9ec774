// The terminal sessions the terminal server runs, the selection per home and the runs each home
// remembers from earlier sessions.
import { create } from "zustand";
import { call } from "../call/call";
import {
  forgetRun,
  matchingRunIndex,
  rememberRun,
  rememberedRuns,
  type RememberedRun,
} from "../workspace/homeMemory";
import { useAgentStateStore } from "../ground/agentState";

export interface TerminalSession {
  id: number;
  home: string;
  profile: string;
  name: string;
  fullName: string;
  kind: "agent" | "shell" | string;
  alive: boolean;
  exitCode: number | null;
}

export interface FocusRequest {
  id: number;
  seq: number;
  reveal: boolean;
}

export interface TerminalFields {
  sessions: TerminalSession[];
  selected: Record<string, number>;
  selectedAgent: Record<string, number>;
  remembered: Record<string, RememberedRun[]>;
  focusRequest: FocusRequest | null;
}

export interface TerminalActions {
  sync(list: readonly TerminalSession[]): void;
  opened(session: TerminalSession, options?: { remember?: boolean; replace?: number | null }): void;
  exited(id: number, code: number | null): void;
  closed(id: number): void;
  homeRemoved(root: string): void;
  select(root: string, id: number, agentLike: boolean): void;
  loadRemembered(root: string): void;
  dismissRow(root: string, run: RememberedRun): void;
  requestFocus(id: number, options?: { reveal?: boolean }): void;
}

export type TerminalState = TerminalFields & TerminalActions;

export function initialTerminalFields(): TerminalFields {
  return { sessions: [], selected: {}, selectedAgent: {}, remembered: {}, focusRequest: null };
}

export function runOf(session: Pick<TerminalSession, "profile" | "name" | "fullName">): RememberedRun {
  const run: RememberedRun = { profile: session.profile };
  if (session.name) run.name = session.name;
  if (session.fullName) run.fullName = session.fullName;
  return run;
}

function without<T>(map: Record<string, T>, key: string): Record<string, T> {
  if (!(key in map)) return map;
  const rest = { ...map };
  delete rest[key];
  return rest;
}

export const useTerminalStore = create<TerminalState>((set, get) => {
  const refreshed = (root: string) => ({ ...get().remembered, [root]: rememberedRuns(root) });
  return {
    ...initialTerminalFields(),
    sync: (list) => {
      const sessions = [...list];
      const selected = { ...get().selected };
      for (const s of sessions) if (!(s.home in selected)) selected[s.home] = s.id;
      set({ sessions, selected });
    },
    opened: (session, options = {}) => {
      if (options.remember) rememberRun(session.home, runOf(session));
      const rest = get().sessions.filter((s) => s.id !== session.id);
      const at = options.replace == null ? -1 : rest.findIndex((s) => s.id === options.replace);
      const sessions = at >= 0 ? rest.map((s, i) => (i === at ? session : s)) : [...rest, session];
      set({ sessions, remembered: refreshed(session.home) });
    },
    exited: (id, code) => {
      const s = get().sessions.find((x) => x.id === id);
      if (!s || !s.alive) return;
      forgetRun(s.home, runOf(s));
      set({
        sessions: get().sessions.map((x) => (x.id === id ? { ...x, alive: false, exitCode: code } : x)),
        remembered: refreshed(s.home),
      });
    },
    closed: (id) => {
      const { sessions, selected, selectedAgent } = get();
      const s = sessions.find((x) => x.id === id);
      if (!s) return;
      if (s.alive) forgetRun(s.home, runOf(s));
      let nextSelected = selected;
      if (selected[s.home] === id) {
        const ofHome = sessionsOf(sessions, s.home);
        const i = ofHome.findIndex((x) => x.id === id);
        const next = ofHome[i + 1] ?? ofHome[i - 1];
        nextSelected = next ? { ...selected, [s.home]: next.id } : without(selected, s.home);
      }
      set({
        sessions: sessions.filter((x) => x.id !== id),
        selected: nextSelected,
        selectedAgent: selectedAgent[s.home] === id ? without(selectedAgent, s.home) : selectedAgent,
        remembered: refreshed(s.home),
      });
    },
    homeRemoved: (root) => {
      const st = get();
      set({
        sessions: st.sessions.filter((s) => s.home !== root),
        selected: without(st.selected, root),
        selectedAgent: without(st.selectedAgent, root),
        remembered: without(st.remembered, root),
      });
    },
    select: (root, id, agentLike) =>
      set((st) => ({
        selected: { ...st.selected, [root]: id },
        selectedAgent: agentLike ? { ...st.selectedAgent, [root]: id } : st.selectedAgent,
      })),
    loadRemembered: (root) => set({ remembered: refreshed(root) }),
    dismissRow: (root, run) => {
      forgetRun(root, run);
      set({ remembered: refreshed(root) });
    },
    requestFocus: (id, options = {}) =>
      set((st) => ({ focusRequest: { id, seq: (st.focusRequest?.seq ?? 0) + 1, reveal: options.reveal === true } })),
  };
});

export function resetTerminalStore(): void {
  useTerminalStore.setState(initialTerminalFields());
}

// Queries -------------------------------------------------------------------------------------

export function sessionsOf(sessions: readonly TerminalSession[], root: string): TerminalSession[] {
  return sessions.filter((s) => s.home === root);
}

/** An agent session, or a shell in which an agent announced itself. */
export function isAgentLike(session: TerminalSession): boolean {
  return session.kind === "agent" || session.id in useAgentStateStore.getState().byTerminal;
}

export function agentSessionsOf(root: string): TerminalSession[] {
  return sessionsOf(useTerminalStore.getState().sessions, root).filter(isAgentLike);
}

/** The agent session the sidebar faces in a home: the chosen one, else the first. */
export function facedSession(root: string): TerminalSession | undefined {
  const agents = agentSessionsOf(root);
  const chosen = useTerminalStore.getState().selectedAgent[root];
  return agents.find((s) => s.id === chosen) ?? agents[0];
}

export function aliveCount(root: string): number {
  return sessionsOf(useTerminalStore.getState().sessions, root).filter((s) => s.alive).length;
}

/** The ids the terminal server still runs a program in. */
export async function runningTerminals(): Promise<Set<number>> {
  const list = await call<number[], number[]>("terminal_running", {}, { onError: "log" }, []);
  return new Set(Array.isArray(list) ? list : []);
}

/** The remembered runs that no alive session stands for. */
export function rememberedRowsOf(runs: readonly RememberedRun[], sessions: readonly TerminalSession[]): RememberedRun[] {
  const rows = [...runs];
  for (const s of sessions) {
    if (!s.alive) continue;
    const at = matchingRunIndex(rows, s);
    if (at >= 0) rows.splice(at, 1);
  }
  return rows;
}
