// The intercom: the conversations with the agents of the current home, the agent environment
// and the profiles that can be started.
import { create } from "zustand";
import { call } from "../call/call";
import { setAgentBridgeAvailable } from "../ground/agentBridge";
import { agentStateOf, clearWorking, markWorking } from "./agentState";

export interface AgentSetup {
  state: "ready" | "missing" | "disabled" | "unknown" | string;
  commands: string[];
  undo: string | null;
  via: string;
}

export interface AgentProfileInfo {
  id: string;
  name: string;
  kind: "agent" | "shell" | string;
  installed: boolean;
  resumable: boolean;
  command: string;
  setup: AgentSetup | null;
}

export interface MessageContext {
  path?: string;
  heading?: string;
  fromLine?: number;
  toLine?: number;
}

export type Delivery = "sent" | "pending" | "undelivered";

export interface Message {
  id: string;
  author: "user" | "agent";
  text: string;
  context?: MessageContext;
  delivery?: Delivery;
}

export type AgentEnvironment = "missingCli" | "missingAgent" | "ok";

export const SIDEBAR_MIN_WIDTH = 260;
export const SIDEBAR_MAX_WIDTH = 560;
export const SIDEBAR_DEFAULT_WIDTH = 320;

/** A finite width rounded and held to 260..560; anything else the default. */
export function sidebarWidth(v: unknown): number {
  if (typeof v !== "number" || !Number.isFinite(v)) return SIDEBAR_DEFAULT_WIDTH;
  return Math.min(SIDEBAR_MAX_WIDTH, Math.max(SIDEBAR_MIN_WIDTH, Math.round(v)));
}

export interface PersistedIntercom {
  open: boolean;
  width: number;
}

export function readPersistedIntercom(v: unknown): PersistedIntercom {
  const o = typeof v === "object" && v !== null ? (v as Record<string, unknown>) : {};
  return { open: o.open === true, width: sidebarWidth(o.width) };
}

/** Among the installed agents: the preferred one, else claude, else the first. */
export function defaultAgent(
  profiles: readonly AgentProfileInfo[],
  preferred: string | null | undefined,
): AgentProfileInfo | undefined {
  const usable = profiles.filter((p) => p.installed && p.kind !== "shell");
  return (
    usable.find((p) => p.id === preferred) ?? usable.find((p) => p.id === "claude") ?? usable[0]
  );
}

export type SetupStep = "install" | "enable";

export function setupStepOf(profile: Pick<AgentProfileInfo, "setup"> | null | undefined): SetupStep | undefined {
  const setup = profile?.setup;
  if (!setup || !Array.isArray(setup.commands) || setup.commands.length === 0) return undefined;
  if (setup.state === "missing") return "install";
  if (setup.state === "disabled") return "enable";
  return undefined;
}

export function environmentOf(s: Pick<IntercomFields, "cliInstalled" | "profilesProbed" | "profiles">): AgentEnvironment {
  if (!s.cliInstalled) return "missingCli";
  if (s.profilesProbed && !s.profiles.some((p) => p.installed && p.kind !== "shell")) return "missingAgent";
  return "ok";
}

export interface IntercomFields {
  open: boolean;
  width: number;
  workspace: string | null;
  threads: Record<number, Message[]>;
  notedTransient: Record<string, true>;
  cliInstalled: boolean;
  profiles: AgentProfileInfo[];
  profilesProbed: boolean;
  preferredAgent: string | null;
  bridge: boolean;
  contextDropped: boolean;
  focusRequest: number;
}

export interface IntercomActions {
  setOpen(open: boolean): void;
  reveal(): void;
  toggle(): void;
  setWidth(width: unknown): void;
  setWorkspace(root: string | null): void;
  applyPersisted(v: unknown): void;
  persisted(): PersistedIntercom;
  setCliInstalled(v: boolean): void;
  setProfiles(profiles: AgentProfileInfo[]): void;
  setPreferredAgent(id: string | null): void;
  setBridge(v: boolean): void;
  environment(): AgentEnvironment;
  noteTransientShown(): void;
  owesTransientNote(): boolean;
  dropContext(): void;
  restoreContext(): void;
  receive(text: string, terminal: number): void;
  send(text: string, context: MessageContext | null, terminal: number | null | undefined): Promise<boolean>;
  withdraw(terminal: number, ids: readonly string[]): void;
  withdrawAllPending(terminal: number): void;
  flushPending(terminal: number): Promise<void>;
  sessionExited(terminal: number): void;
  sessionClosed(terminal: number): void;
  pending(terminal: number): Message[];
  latestReply(terminal: number): Message | undefined;
}

export type IntercomState = IntercomFields & IntercomActions;

export function initialIntercomFields(): IntercomFields {
  return {
    open: false,
    width: SIDEBAR_DEFAULT_WIDTH,
    workspace: null,
    threads: {},
    notedTransient: {},
    cliInstalled: true,
    profiles: [],
    profilesProbed: false,
    preferredAgent: null,
    bridge: false,
    contextDropped: false,
    focusRequest: 0,
  };
}

let messageCounter = 0;
const nextMessageId = () => "m" + ++messageCounter;

const flushing = new Set<number>();

function wire(m: Message): { text: string; context: MessageContext | null } {
  return { text: m.text, context: m.context ?? null };
}

export const useIntercomStore = create<IntercomState>((set, get) => {
  const thread = (terminal: number) => get().threads[terminal] ?? [];
  const setThread = (terminal: number, messages: Message[]) =>
    set((s) => ({ threads: { ...s.threads, [terminal]: messages } }));
  // Sets the delivery of the given messages that are still in the thread.
  const deliver = (terminal: number, ids: ReadonlySet<string>, delivery: Delivery) => {
    const list = get().threads[terminal];
    if (!list) return;
    setThread(
      terminal,
      list.map((m) => (ids.has(m.id) ? { ...m, delivery } : m)),
    );
  };
  // Answers from sidebar_send: nothing is a failure, 0 no taker, more the agent took them.
  const settle = (terminal: number, ids: ReadonlySet<string>, answer: unknown) => {
    if (typeof answer !== "number") deliver(terminal, ids, "undelivered");
    else if (answer > 0) {
      deliver(terminal, ids, "sent");
      markWorking(terminal, null);
    } else deliver(terminal, ids, "pending");
  };
  return {
    ...initialIntercomFields(),
    setOpen: (open) => set({ open }),
    reveal: () => set((s) => ({ open: true, focusRequest: s.focusRequest + 1 })),
    toggle: () => set((s) => (s.open ? { open: false } : { open: true, focusRequest: s.focusRequest + 1 })),
    setWidth: (width) => set({ width: sidebarWidth(width) }),
    setWorkspace: (root) => {
      if (root === get().workspace) return;
      set({ workspace: root, contextDropped: false });
    },
    applyPersisted: (v) => set(readPersistedIntercom(v)),
    persisted: () => ({ open: get().open, width: get().width }),
    setCliInstalled: (v) => set({ cliInstalled: v }),
    setProfiles: (profiles) => set({ profiles: Array.isArray(profiles) ? profiles : [], profilesProbed: true }),
    setPreferredAgent: (id) => set({ preferredAgent: id ?? null }),
    setBridge: (v) => {
      // The panel model and the commands read the same flag.
      setAgentBridgeAvailable(v);
      set({ bridge: v });
    },
    environment: () => environmentOf(get()),
    noteTransientShown: () => {
      const ws = get().workspace;
      if (ws === null || get().notedTransient[ws]) return;
      set((s) => ({ notedTransient: { ...s.notedTransient, [ws]: true } }));
    },
    owesTransientNote: () => {
      const ws = get().workspace;
      return ws !== null && !get().notedTransient[ws];
    },
    dropContext: () => set({ contextDropped: true }),
    restoreContext: () => set({ contextDropped: false }),
    receive: (text, terminal) => setThread(terminal, [...thread(terminal), { id: nextMessageId(), author: "agent", text }]),
    send: async (text, context, terminal) => {
      if (terminal === null || terminal === undefined) return false;
      const state = agentStateOf(terminal)?.state;
      const delivery: Delivery = state === "listening" ? "sent" : state === "exited" ? "undelivered" : "pending";
      const message: Message = { id: nextMessageId(), author: "user", text, delivery };
      if (context) message.context = context;
      setThread(terminal, [...thread(terminal), message]);
      set({ contextDropped: false });
      if (delivery !== "sent") return true;
      const answer = await call<number>("sidebar_send", { terminal, messages: [wire(message)] }, { onError: "log" });
      settle(terminal, new Set([message.id]), answer);
      return true;
    },
    withdraw: (terminal, ids) => {
      const list = get().threads[terminal];
      if (!list) return;
      const gone = new Set(ids);
      const kept = list.filter((m) => !(gone.has(m.id) && m.delivery === "pending"));
      if (kept.length !== list.length) setThread(terminal, kept);
    },
    withdrawAllPending: (terminal) => get().withdraw(terminal, get().pending(terminal).map((m) => m.id)),
    flushPending: async (terminal) => {
      if (flushing.has(terminal)) return;
      const pending = get().pending(terminal);
      if (pending.length === 0) return;
      flushing.add(terminal);
      try {
        const answer = await call<number>("sidebar_send", { terminal, messages: pending.map(wire) }, { onError: "log" });
        settle(terminal, new Set(pending.map((m) => m.id)), answer);
      } finally {
        flushing.delete(terminal);
      }
    },
    sessionExited: (terminal) => {
      clearWorking(terminal);
      const list = get().threads[terminal];
      if (!list || !list.some((m) => m.delivery === "pending")) return;
      setThread(
        terminal,
        list.map((m) => (m.delivery === "pending" ? { ...m, delivery: "undelivered" } : m)),
      );
    },
    sessionClosed: (terminal) => {
      clearWorking(terminal);
      if (!(terminal in get().threads)) return;
      const rest = { ...get().threads };
      delete rest[terminal];
      set({ threads: rest });
    },
    pending: (terminal) => thread(terminal).filter((m) => m.author === "user" && m.delivery === "pending"),
    latestReply: (terminal) => {
      const list = thread(terminal);
      for (let i = list.length - 1; i >= 0; i--) if (list[i].author === "agent") return list[i];
      return undefined;
    },
  };
});

/** Back to the initial values; for tests and a fresh page. */
export function resetIntercomStore(): void {
  flushing.clear();
  useIntercomStore.setState(initialIntercomFields());
  setAgentBridgeAvailable(false);
}
