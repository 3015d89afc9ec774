import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeShell, type Answer } from "../call/testShell";
import { installWorkspaceHost, newHomeMemory, rememberedRuns, saveHomeMemory } from "../workspace/homeMemory";
import { markWorking, useAgentStateStore, useWorkingStore, WORKING_MARKER_MS } from "../ground/agentState";
import {
  defaultAgent,
  environmentOf,
  readPersistedIntercom,
  resetIntercomStore,
  setupStepOf,
  sidebarWidth,
  useIntercomStore,
  type AgentProfileInfo,
} from "../ground/intercomStore";
import { aliveCount, rememberedRowsOf, resetTerminalStore, useTerminalStore, type TerminalSession } from "./terminalStore";

// As the window's services do: the workspace counts a home's live sessions in the terminal store.
beforeAll(() => installWorkspaceHost({ liveSessions: aliveCount }));

const term = () => useTerminalStore.getState();
const intercom = () => useIntercomStore.getState();

function session(id: number, over: Partial<TerminalSession> = {}): TerminalSession {
  return { id, home: "/h", profile: "claude", name: "", fullName: "", kind: "agent", alive: true, exitCode: null, ...over };
}

function profile(id: string, over: Partial<AgentProfileInfo> = {}): AgentProfileInfo {
  return { id, name: id, kind: id === "shell" ? "shell" : "agent", installed: true, resumable: false, command: id, setup: null, ...over };
}

function rememberHome(root: string) {
  saveHomeMemory(newHomeMemory(root, "opened", { sidebarWidth: 224, now: 1 }), root);
}

let fake: ReturnType<typeof installFakeShell> | null = null;
function shellWith(answers: Record<string, Answer | ((args: unknown) => Answer)>) {
  fake = installFakeShell(answers);
  return fake;
}

beforeEach(() => {
  localStorage.clear();
  resetTerminalStore();
  resetIntercomStore();
  useAgentStateStore.setState({ byTerminal: {}, seqs: {} });
});
afterEach(() => {
  fake?.remove();
  fake = null;
  vi.useRealTimers();
});

describe("terminal store", () => {
  it("puts an opened session in the place of the one it replaces, else at the end, without doubles", () => {
    term().sync([session(1), session(2), session(3)]);
    term().opened(session(9), { replace: 2 });
    expect(term().sessions.map((s) => s.id)).toEqual([1, 9, 3]);
    term().opened(session(1, { name: "again" }), { replace: 77 });
    expect(term().sessions.map((s) => s.id)).toEqual([9, 3, 1]);
    expect(term().sessions[2].name).toBe("again");
  });

  it("sync selects the first session of each home that has no selection", () => {
    term().select("/a", 5, false);
    term().sync([session(4, { home: "/a" }), session(5, { home: "/a" }), session(6, { home: "/b" }), session(7, { home: "/b" })]);
    expect(term().selected).toEqual({ "/a": 5, "/b": 6 });
  });

  it.each([
    ["the middle one moves the selection to the next", 2, 3],
    ["the last one moves it to the one before", 3, 2],
  ])("closing the selected session: %s", (_what, closing, next) => {
    term().sync([session(1), session(2), session(3)]);
    term().select("/h", closing, true);
    term().closed(closing);
    expect(term().selected["/h"]).toBe(next);
    expect(term().selectedAgent["/h"]).toBeUndefined();
    expect(term().sessions.map((s) => s.id)).not.toContain(closing);
  });

  it("closing an unselected session keeps the selection; closing the only one leaves none", () => {
    term().sync([session(1), session(2)]);
    term().closed(2);
    expect(term().selected["/h"]).toBe(1);
    term().closed(1);
    expect("/h" in term().selected).toBe(false);
  });

  it("remembers a run when opened, forgets it when it exits, and keeps the record's other fields", () => {
    rememberHome("/h");
    term().opened(session(1, { name: "a", fullName: "Claude a" }), { remember: true });
    expect(rememberedRuns("/h")).toEqual([{ profile: "claude", name: "a", fullName: "Claude a" }]);
    expect(term().remembered["/h"]).toHaveLength(1);
    term().exited(1, 3);
    expect(term().sessions[0]).toMatchObject({ alive: false, exitCode: 3 });
    expect(rememberedRuns("/h")).toEqual([]);
    expect(JSON.parse(localStorage.getItem("ql.home:/h")!).kind).toBe("opened");
  });

  it("stores nothing for a home without a record", () => {
    term().opened(session(1, { home: "/none" }), { remember: true });
    expect(localStorage.getItem("ql.home:/none")).toBeNull();
  });

  it("forgetting a named claude run removes the unnamed one when no name matches; a dismissed row likewise", () => {
    rememberHome("/h");
    term().opened(session(1, { name: "a" }), { remember: true });
    term().opened(session(2), { remember: true });
    term().closed(3); // unknown: nothing
    term().opened(session(3, { name: "b" }));
    term().closed(3);
    expect(rememberedRuns("/h")).toEqual([{ profile: "claude", name: "a" }]);
    term().dismissRow("/h", { profile: "claude", name: "a" });
    expect(rememberedRuns("/h")).toEqual([]);
    expect(term().remembered["/h"]).toEqual([]);
  });

  it("rows are the remembered runs that no alive session matches", () => {
    const runs = [{ profile: "claude", name: "a" }, { profile: "claude" }, { profile: "codex" }];
    const rows = rememberedRowsOf(runs, [session(1, { name: "z" }), session(2, { profile: "codex", alive: false })]);
    expect(rows).toEqual([{ profile: "claude", name: "a" }, { profile: "codex" }]);
  });

  it("a passing home is kept while it runs a live session", () => {
    const passing = newHomeMemory("/p", "passing", { sidebarWidth: 224, now: 1 });
    expect(saveHomeMemory(passing, "/other")).toBe(false);
    term().sync([session(1, { home: "/p" })]);
    expect(saveHomeMemory(passing, "/other")).toBe(true);
    term().exited(1, 0);
    expect(saveHomeMemory(passing, "/other")).toBe(false);
  });

  it("focus requests count up and reveal only when asked", () => {
    term().requestFocus(4);
    term().requestFocus(5, { reveal: true });
    expect(term().focusRequest).toEqual({ id: 5, seq: 2, reveal: true });
  });
});

describe("agent states", () => {
  const apply = (seq: number, state: string | null) =>
    useAgentStateStore.getState().apply({ terminal: 1, home: "/h", state, fullName: "c", seq });

  it("ignores an older seq, removes on a null state and cannot be brought back by a late one", () => {
    apply(5, "busy");
    apply(4, "listening");
    expect(useAgentStateStore.getState().byTerminal[1].state).toBe("busy");
    apply(6, null);
    expect(useAgentStateStore.getState().byTerminal[1]).toBeUndefined();
    apply(5, "listening");
    expect(useAgentStateStore.getState().byTerminal[1]).toBeUndefined();
  });

  it("a newer seq with the same state leaves the entries untouched", () => {
    apply(1, "listening");
    const before = useAgentStateStore.getState().byTerminal;
    apply(2, "listening");
    expect(useAgentStateStore.getState().byTerminal).toBe(before);
    expect(useAgentStateStore.getState().seqs[1]).toBe(2);
  });
});

describe("intercom", () => {
  it.each([
    [1000, 560],
    [12.4, 260],
    [NaN, 320],
    [300.6, 301],
    ["400", 320],
  ])("width %s is held as %s", (v, w) => {
    intercom().setWidth(v);
    expect(intercom().width).toBe(w);
    expect(sidebarWidth(v)).toBe(w);
  });

  it("reads the persisted form: open only when exactly true", () => {
    expect(readPersistedIntercom({ open: "yes", width: 900 })).toEqual({ open: false, width: 560 });
    expect(readPersistedIntercom(null)).toEqual({ open: false, width: 320 });
    intercom().applyPersisted({ open: true, width: 400 });
    expect(intercom().persisted()).toEqual({ open: true, width: 400 });
  });

  it("chooses the default agent and the setup step", () => {
    const list = [profile("claude", { installed: false }), profile("codex"), profile("gemini"), profile("shell")];
    expect(defaultAgent(list, null)?.id).toBe("codex");
    expect(defaultAgent(list, "gemini")?.id).toBe("gemini");
    expect(defaultAgent([profile("gemini"), profile("claude")], "shell")?.id).toBe("claude");
    expect(defaultAgent([profile("shell")], null)).toBeUndefined();
    const setup = (state: string, commands: string[]) => ({ setup: { state, commands, undo: null, via: "plugin" } });
    expect(setupStepOf(setup("missing", ["x"]))).toBe("install");
    expect(setupStepOf(setup("disabled", ["x"]))).toBe("enable");
    expect(setupStepOf(setup("missing", []))).toBeUndefined();
    expect(setupStepOf(setup("ready", ["x"]))).toBeUndefined();
  });

  it("names the environment", () => {
    expect(environmentOf({ cliInstalled: false, profilesProbed: true, profiles: [profile("claude")] })).toBe("missingCli");
    expect(environmentOf({ cliInstalled: true, profilesProbed: true, profiles: [profile("shell"), profile("x", { installed: false })] })).toBe(
      "missingAgent",
    );
    expect(environmentOf({ cliInstalled: true, profilesProbed: false, profiles: [] })).toBe("ok");
  });

  it("a new workspace clears the dropped context and owes its own transient note", () => {
    intercom().setWorkspace("/a");
    intercom().dropContext();
    intercom().noteTransientShown();
    expect(intercom().owesTransientNote()).toBe(false);
    intercom().setWorkspace("/a");
    expect(intercom().contextDropped).toBe(true);
    intercom().setWorkspace("/b");
    expect(intercom().contextDropped).toBe(false);
    expect(intercom().owesTransientNote()).toBe(true);
  });

  it("toggle and reveal raise the focus request only when opening", () => {
    intercom().toggle();
    intercom().toggle();
    intercom().reveal();
    expect(intercom()).toMatchObject({ open: true, focusRequest: 2 });
  });
});

describe("deliveries", () => {
  const setState = (state: string) =>
    useAgentStateStore.getState().apply({ terminal: 7, home: "/h", state, seq: (useAgentStateStore.getState().seqs[7] ?? 0) + 1 });
  const deliveries = () => (intercom().threads[7] ?? []).map((m) => m.delivery);
  const sends = () => fake!.calls.filter((c) => c.cmd === "sidebar_send");

  it.each([
    ["busy", "pending", 0],
    ["starting", "pending", 0],
    ["exited", "undelivered", 0],
  ])("a message to an agent that is %s is %s and %s calls go out", async (state, delivery, count) => {
    shellWith({ sidebar_send: { ok: 1 } });
    setState(state);
    expect(await intercom().send("hi", null, 7)).toBe(true);
    expect(deliveries()).toEqual([delivery]);
    expect(sends()).toHaveLength(count);
  });

  it.each([
    ["a failure", { err: "gone" } as Answer, "undelivered", false],
    ["0", { ok: 0 } as Answer, "pending", false],
    ["a positive count", { ok: 1 } as Answer, "sent", true],
  ])("a listening agent answering %s leaves the message %s", async (_what, answer, delivery, working) => {
    shellWith({ sidebar_send: answer });
    vi.spyOn(console, "error").mockImplementation(() => {});
    setState("listening");
    await intercom().send("look", { path: "/h/a.md", fromLine: 2, toLine: 2 }, 7);
    expect(deliveries()).toEqual([delivery]);
    expect(sends()[0].args).toEqual({ terminal: 7, messages: [{ text: "look", context: { path: "/h/a.md", fromLine: 2, toLine: 2 } }] });
    expect(7 in useWorkingStore.getState().byTerminal).toBe(working);
  });

  it("without a terminal nothing is sent or kept", async () => {
    shellWith({});
    expect(await intercom().send("x", null, null)).toBe(false);
    expect(intercom().threads).toEqual({});
  });

  it("a flush sends every pending message in one call; 0 keeps them pending, a positive count sends them", async () => {
    let answer = 0;
    shellWith({ sidebar_send: () => ({ ok: answer }) });
    setState("busy");
    await intercom().send("one", null, 7);
    await intercom().send("two", null, 7);
    await intercom().flushPending(7);
    expect(deliveries()).toEqual(["pending", "pending"]);
    answer = 2;
    await Promise.all([intercom().flushPending(7), intercom().flushPending(7)]);
    expect(sends().map((c) => (c.args as { messages: { text: string }[] }).messages.map((m) => m.text))).toEqual([
      ["one", "two"],
      ["one", "two"],
    ]);
    expect(deliveries()).toEqual(["sent", "sent"]);
  });

  it("withdraws only pending messages; an exit turns the rest undelivered; a close drops the thread and marker", async () => {
    shellWith({ sidebar_send: { ok: 1 } });
    setState("listening");
    await intercom().send("sent", null, 7);
    setState("busy");
    await intercom().send("a", null, 7);
    await intercom().send("b", null, 7);
    intercom().receive("reply", 7);
    const [sent, a] = intercom().threads[7];
    intercom().withdraw(7, [sent.id, a.id]);
    expect(intercom().threads[7].map((m) => m.text)).toEqual(["sent", "b", "reply"]);
    expect(intercom().latestReply(7)?.text).toBe("reply");
    intercom().sessionExited(7);
    expect(deliveries()).toEqual(["sent", "undelivered", undefined]);
    expect(7 in useWorkingStore.getState().byTerminal).toBe(false);
    intercom().sessionClosed(7);
    expect(intercom().threads[7]).toBeUndefined();
  });

  it("the working marker goes 30 s after it was last set", () => {
    vi.useFakeTimers();
    shellWith({});
    useWorkingStore.setState({ byTerminal: {} });
    markWorking(3, "a.md");
    vi.advanceTimersByTime(WORKING_MARKER_MS - 1000);
    markWorking(3, "b.md");
    vi.advanceTimersByTime(WORKING_MARKER_MS - 1);
    expect(useWorkingStore.getState().byTerminal[3]).toEqual({ where: "b.md" });
    vi.advanceTimersByTime(1);
    expect(useWorkingStore.getState().byTerminal[3]).toBeUndefined();
  });
});
