// What each agent reports about itself, and a short-lived note of what it is working on.
import { create } from "zustand";
import { call } from "../call/call";
import { listenShell } from "../call/bridge";

export type AgentStateName = "starting" | "listening" | "busy" | "disconnected" | "exited";

/** As the agent socket reports it. */
export interface AgentState {
  terminal: number;
  home: string;
  state: AgentStateName | string | null;
  exitCode?: number | null;
  fullName?: string;
  selfName?: string | null;
  seq: number;
}

export interface AgentStateEntry {
  terminal: number;
  home: string;
  state: string;
  exitCode: number | null;
  fullName: string;
  selfName: string | null;
}

interface AgentStateStore {
  byTerminal: Record<number, AgentStateEntry>;
  seqs: Record<number, number>;
  apply(state: AgentState): void;
}

function sameEntry(a: AgentStateEntry | undefined, b: AgentStateEntry): boolean {
  return (
    !!a &&
    a.terminal === b.terminal &&
    a.home === b.home &&
    a.state === b.state &&
    a.exitCode === b.exitCode &&
    a.fullName === b.fullName &&
    a.selfName === b.selfName
  );
}

export const useAgentStateStore = create<AgentStateStore>((set, get) => ({
  byTerminal: {},
  seqs: {},
  apply(s) {
    if (!s || typeof s.terminal !== "number" || typeof s.seq !== "number") return;
    const { byTerminal, seqs } = get();
    const last = seqs[s.terminal];
    // A late report must not undo a newer one, a removal included.
    if (last !== undefined && !(s.seq > last)) return;
    const nextSeqs = { ...seqs, [s.terminal]: s.seq };
    if (s.state === null || s.state === undefined) {
      if (!(s.terminal in byTerminal)) return set({ seqs: nextSeqs });
      const rest = { ...byTerminal };
      delete rest[s.terminal];
      return set({ byTerminal: rest, seqs: nextSeqs });
    }
    const entry: AgentStateEntry = {
      terminal: s.terminal,
      home: s.home,
      state: s.state,
      exitCode: s.exitCode ?? null,
      fullName: s.fullName ?? "",
      selfName: s.selfName ?? null,
    };
    if (sameEntry(byTerminal[s.terminal], entry)) return set({ seqs: nextSeqs });
    set({ byTerminal: { ...byTerminal, [s.terminal]: entry }, seqs: nextSeqs });
  },
}));

export function agentStateOf(terminal: number): AgentStateEntry | undefined {
  return useAgentStateStore.getState().byTerminal[terminal];
}

/** Calls the listener only when the entries changed, not when a seq alone moved. */
export function subscribeAgentStates(
  listener: (now: Record<number, AgentStateEntry>, before: Record<number, AgentStateEntry>) => void,
): () => void {
  return useAgentStateStore.subscribe((s, prev) => {
    if (s.byTerminal !== prev.byTerminal) listener(s.byTerminal, prev.byTerminal);
  });
}

export function startAgentStateFeed(): () => void {
  let live = true;
  const stop = listenShell<AgentState>("ql:agent-state", (s) => useAgentStateStore.getState().apply(s));
  void call<AgentState[], AgentState[]>("agent_states", {}, { onError: "log" }, []).then((list) => {
    if (!live || !Array.isArray(list)) return;
    for (const s of list) useAgentStateStore.getState().apply(s);
  });
  return () => {
    live = false;
    stop();
  };
}

// Working markers ----------------------------------------------------------------------------

export const WORKING_MARKER_MS = 30_000;

export interface WorkingMarker {
  where: string | null;
}

export const useWorkingStore = create<{ byTerminal: Record<number, WorkingMarker> }>(() => ({ byTerminal: {} }));

const workingTimers = new Map<number, ReturnType<typeof setTimeout>>();

export function markWorking(terminal: number, where: string | null): void {
  const old = workingTimers.get(terminal);
  if (old !== undefined) clearTimeout(old);
  workingTimers.set(
    terminal,
    setTimeout(() => clearWorking(terminal), WORKING_MARKER_MS),
  );
  useWorkingStore.setState((s) => ({ byTerminal: { ...s.byTerminal, [terminal]: { where } } }));
}

export function clearWorking(terminal: number): void {
  const old = workingTimers.get(terminal);
  if (old !== undefined) clearTimeout(old);
  workingTimers.delete(terminal);
  if (!(terminal in useWorkingStore.getState().byTerminal)) return;
  useWorkingStore.setState((s) => {
    const rest = { ...s.byTerminal };
    delete rest[terminal];
    return { byTerminal: rest };
  });
}

/** The marker of one terminal, for components. */
export function useWorkingMarker(terminal: number | null | undefined): WorkingMarker | undefined {
  return useWorkingStore((s) => (terminal == null ? undefined : s.byTerminal[terminal]));
}
