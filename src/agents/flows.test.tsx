import { act, cleanup, render } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { useNotices } from "../call";
import { installFakeShell, type Answer } from "../call/testShell";
import { registerCommands, runCommandAsync } from "../commands/framework";
import { appCommandList } from "../frame/commands/register";
import { usePromptStore } from "../ground/controls/Confirm";
import { newHomeMemory, rememberedRuns, saveHomeMemory } from "../workspace/homeMemory";
import { useWorkspaceStore } from "../workspace/store";
import {
  applyLit,
  isHomeLit,
  litHomes,
  litHomeSource,
  markSeenIfVisible,
  setLitHomeSource,
  subscribeLitHomes,
  useAttentionStore,
  type AttentionRow,
} from "./attention";
import AttentionDot from "../ground/AttentionDot";
import { startAgentBootstrap } from "./bootstrap";
import { useIntercomStore, type AgentProfileInfo } from "../ground/intercomStore";
import { endHomeSessions, launchAgent, startTerminalFeed } from "./launch";
import { useTerminalStore, type TerminalSession } from "./terminalStore";
import { resetAgentStores } from "./testStores";

const flush = () => new Promise((r) => setTimeout(r, 0));
const settle = async () => {
  for (let i = 0; i < 5; i++) await flush();
};

function session(id: number, over: Partial<TerminalSession> = {}): TerminalSession {
  return { id, home: "/a", profile: "claude", name: "", fullName: "Claude " + id, kind: "agent", alive: true, exitCode: null, ...over };
}

function row(terminal: number, home: string, seq: number): AttentionRow {
  return { terminal, home, fullName: "t" + terminal, need: "replied", seq };
}

function enter(root: string | null) {
  useWorkspaceStore.setState(root === null ? { entered: false } : { entered: true, home: { root, kind: "opened" } });
}

function openRight(ids: string[]) {
  const regions = useWorkspaceStore.getState().regions;
  useWorkspaceStore.setState({ regions: { ...regions, right: { ...regions.right, open: ids } } });
}

const PROFILES: AgentProfileInfo[] = ["claude", "codex", "gemini", "opencode", "shell"].map((id) => ({
  id,
  name: id,
  kind: id === "shell" ? "shell" : "agent",
  installed: true,
  resumable: id !== "shell",
  command: id,
  setup: null,
}));

let fake: ReturnType<typeof installFakeShell> | null = null;
function shellWith(answers: Record<string, Answer | ((args: unknown) => Answer)> = {}) {
  const quiet: Record<string, Answer> = {
    session_attention_seen: { ok: null },
    agent_states: { ok: [] },
    capabilities: { ok: { agentBridge: false } },
    bundled_cli_status: { ok: { installed: false } },
    agent_profiles: { ok: [] },
    get_settings: { ok: { preferred_agent: null } },
    patch_settings: { ok: {} },
  };
  fake = installFakeShell({ ...quiet, ...answers });
  return fake;
}
const seenReports = () => fake!.calls.filter((c) => c.cmd === "session_attention_seen").map((c) => (c.args as { terminal: number }).terminal);

beforeEach(() => {
  resetAgentStores();
});
afterEach(() => {
  cleanup();
  setLitHomeSource(null);
  fake?.remove();
  fake = null;
  vi.restoreAllMocks();
});

describe("lit homes", () => {
  it("a row lights another home until that home is entered, even after the row went; never the current one", async () => {
    shellWith({ session_attention: { ok: { version: 0, rows: [] } } });
    enter("/a");
    const stop = startAgentBootstrap();
    await settle();
    useAttentionStore.getState().offer({ version: 1, rows: [row(1, "/a", 1), row(2, "/b", 2)] });
    expect(litHomes.getState().lit).toEqual({ "/b": true });
    useAttentionStore.getState().offer({ version: 2, rows: [] });
    expect(isHomeLit("/b")).toBe(true);
    enter("/b");
    expect(isHomeLit("/b")).toBe(false);
    // An old row offered again does not light the home once more.
    enter("/a");
    useAttentionStore.getState().offer({ version: 3, rows: [row(2, "/b", 2)] });
    expect(isHomeLit("/b")).toBe(false);
    stop();
  });

  it("reads no light without a source, and a throwing source counts as dark", () => {
    applyLit({ kind: "lit", home: "/b" }, null);
    expect(isHomeLit("/b")).toBe(false);
    setLitHomeSource({ test: () => { throw new Error("x"); }, subscribe: () => () => {} });
    expect(isHomeLit("/b")).toBe(false);
    setLitHomeSource(litHomeSource);
    expect(isHomeLit("/b")).toBe(true);
  });

  it("the dot renders nothing before a source is registered, then follows the light", () => {
    applyLit({ kind: "lit", home: "/b" }, null);
    const { container } = render(<AttentionDot path="/b" className="ml-1" />);
    expect(container.innerHTML).toBe("");
    act(() => void setLitHomeSource(litHomeSource));
    const dot = container.querySelector('[data-ql-agent-dot="attention"]')!;
    expect(dot.getAttribute("role")).toBe("img");
    expect(dot.getAttribute("aria-label")).toBe("An agent in this home finished or has something for you");
    expect(dot.getAttribute("data-tip")).toBe(dot.getAttribute("aria-label"));
    expect(dot.className).toContain("ml-1");
    act(() => applyLit({ kind: "enter", home: "/b" }, "/b"));
    expect(container.innerHTML).toBe("");
  });

  it("subscribers hear a source registered after they subscribed", () => {
    const heard = vi.fn();
    const stop = subscribeLitHomes(heard);
    setLitHomeSource(litHomeSource);
    applyLit({ kind: "lit", home: "/c" }, null);
    expect(heard).toHaveBeenCalledTimes(2);
    stop();
    applyLit({ kind: "lit", home: "/d" }, null);
    expect(heard).toHaveBeenCalledTimes(2);
  });
});

describe("seen when visible", () => {
  // focus, row's home, terminal panel open, selected, intercom open, faced → reported
  it.each([
    ["terminal open, row selected", true, "/a", ["terminal"], 1, false, true],
    ["window without focus", false, "/a", ["terminal"], 1, false, false],
    ["row of another home", true, "/b", ["terminal"], 1, false, false],
    ["terminal closed", true, "/a", [], 1, false, false],
    ["another session selected", true, "/a", ["terminal"], 2, false, false],
    ["intercom open, row faced", true, "/a", [], 2, true, true],
    ["intercom closed, row faced", true, "/a", [], 2, false, false],
  ])("%s", (_what, focused, rowHome, open, selected, intercomOpen, reported) => {
    shellWith();
    vi.spyOn(document, "hasFocus").mockReturnValue(focused as boolean);
    enter("/a");
    openRight(open as string[]);
    useTerminalStore.setState({
      sessions: [session(1, { home: rowHome as string }), session(2)],
      selected: { "/a": selected as number },
      selectedAgent: { "/a": 1 },
    });
    useIntercomStore.setState({ open: intercomOpen as boolean });
    useAttentionStore.getState().offer({ version: 1, rows: [row(1, rowHome as string, 1)] });
    markSeenIfVisible();
    markSeenIfVisible();
    expect(seenReports()).toEqual(reported ? [1] : []);
  });

  it("reports a row once while it exists and again for a new row after it went; focus brings the report", async () => {
    shellWith({ session_attention: { ok: { version: 0, rows: [] } } });
    const focus = vi.spyOn(document, "hasFocus").mockReturnValue(false);
    enter("/a");
    openRight(["terminal"]);
    useTerminalStore.setState({ sessions: [session(1)], selected: { "/a": 1 } });
    const stop = startAgentBootstrap();
    await settle();
    useAttentionStore.getState().offer({ version: 1, rows: [row(1, "/a", 1)] });
    expect(seenReports()).toEqual([]);
    focus.mockReturnValue(true);
    window.dispatchEvent(new Event("focus"));
    useAttentionStore.getState().offer({ version: 2, rows: [row(1, "/a", 1)] });
    expect(seenReports()).toEqual([1]);
    useAttentionStore.getState().offer({ version: 3, rows: [] });
    useAttentionStore.getState().offer({ version: 4, rows: [row(1, "/a", 5)] });
    expect(seenReports()).toEqual([1, 1]);
    stop();
  });
});

describe("launching", () => {
  const terminalOpen = (answer: Answer) => ({ terminal_open: answer, agent_profiles: { ok: PROFILES } });

  beforeEach(() => {
    registerCommands(appCommandList({ setSoloMode: () => {}, getSoloMode: () => "live" }));
    useIntercomStore.getState().setBridge(true);
    useIntercomStore.getState().setProfiles(PROFILES);
    useIntercomStore.getState().setCliInstalled(true);
    saveHomeMemory(newHomeMemory("/a", "opened", { sidebarWidth: 224, now: 1 }), "/a");
    enter("/a");
  });

  it("a session answered is opened, remembered, selected and shown in the terminal panel", async () => {
    const s = shellWith({ ...terminalOpen({ ok: session(11, { name: "n", kind: "shell", profile: "shell" }) }), patch_settings: { ok: {} } });
    expect(await runCommandAsync("agent.launch", { value: "shell", focus: true })).toBe(true);
    await settle();
    expect(s.calls.find((c) => c.cmd === "terminal_open")?.args).toEqual({ home: "/a", profile: "shell", resume: false, setup: null, name: null });
    expect(useTerminalStore.getState().sessions.map((x) => x.id)).toEqual([11]);
    expect(useTerminalStore.getState().selected["/a"]).toBe(11);
    expect(rememberedRuns("/a")).toEqual([{ profile: "shell", name: "n", fullName: "Claude 11" }]);
    expect(useWorkspaceStore.getState().regions.right.open).toContain("terminal");
    expect(s.calls.some((c) => c.cmd === "patch_settings")).toBe(false);
  });

  it("an agent session started from its row replaces the ended one, keeps its name and becomes the default", async () => {
    useTerminalStore.setState({ sessions: [session(3, { name: "old", alive: false }), session(4)] });
    const s = shellWith({ ...terminalOpen({ ok: session(12, { name: "old" }) }), terminal_close: { ok: null }, patch_settings: { ok: {} } });
    await launchAgent({ value: "claude", session: 3, resume: true, fromRow: true });
    await settle();
    expect(s.calls.find((c) => c.cmd === "terminal_close")?.args).toEqual({ id: 3, reason: "userClose" });
    expect(s.calls.find((c) => c.cmd === "terminal_open")?.args).toMatchObject({ resume: true, name: "old" });
    expect(useTerminalStore.getState().sessions.map((x) => x.id)).toEqual([12, 4]);
    expect(rememberedRuns("/a")).toEqual([]);
    expect(s.calls.find((c) => c.cmd === "patch_settings")?.args).toEqual({ patch: { preferred_agent: "claude" } });
  });

  it("no terminal here: the notice, and no store changes", async () => {
    shellWith(terminalOpen({ err: { code: "TERMINAL_UNAVAILABLE", params: {} } }));
    const before = useTerminalStore.getState();
    await launchAgent({ value: "claude" });
    expect(useNotices.getState().notices.map((n) => n.msg)).toEqual(["There is no terminal on this platform."]);
    expect(useTerminalStore.getState()).toBe(before);
    expect(rememberedRuns("/a")).toEqual([]);
  });

  it("a profile that needs a setup step asks for consent in the sidebar instead of starting", async () => {
    const s = shellWith(terminalOpen({ ok: session(1) }));
    useIntercomStore.getState().setProfiles([{ ...PROFILES[0], setup: { state: "missing", commands: ["x"], undo: null, via: "plugin" } }]);
    await launchAgent({ value: "claude" });
    expect(s.calls.some((c) => c.cmd === "terminal_open")).toBe(false);
    await launchAgent({ value: "claude", consent: true });
    expect(s.calls.find((c) => c.cmd === "terminal_open")?.args).toMatchObject({ setup: "install" });
  });

  it("waits for the profile list before starting an agent", async () => {
    vi.useFakeTimers();
    try {
      useIntercomStore.setState({ profiles: [], profilesProbed: false });
      const s = shellWith(terminalOpen({ ok: session(1) }));
      const done = launchAgent({});
      await vi.advanceTimersByTimeAsync(100);
      expect(s.calls.some((c) => c.cmd === "terminal_open")).toBe(false);
      useIntercomStore.getState().setProfiles([PROFILES[1]]);
      await vi.advanceTimersByTimeAsync(0);
      await done;
      expect(s.calls.find((c) => c.cmd === "terminal_open")?.args).toMatchObject({ profile: "codex" });
    } finally {
      vi.useRealTimers();
    }
  });

  it("through the registry it is refused silently while the bridge is unavailable", async () => {
    const s = shellWith(terminalOpen({ err: { code: "TERMINAL_UNAVAILABLE", params: {} } }));
    useIntercomStore.getState().setBridge(false);
    expect(await runCommandAsync("agent.launch", { value: "claude" })).toBe(false);
    expect(s.calls.some((c) => c.cmd === "terminal_open")).toBe(false);
    expect(useNotices.getState().notices).toEqual([]);
  });

  it("a dismissed row forgets its run through the registry", async () => {
    shellWith();
    saveHomeMemory({ ...newHomeMemory("/a", "opened", { sidebarWidth: 224, now: 1 }), terminals: [{ profile: "codex" }, { profile: "claude", name: "x" }] }, "/a");
    expect(await runCommandAsync("terminal.dismissRow", { path: "/a", value: "claude", name: "x" })).toBe(true);
    expect(rememberedRuns("/a")).toEqual([{ profile: "codex" }]);
  });
});

describe("ending sessions", () => {
  it.each([
    ["none running: no question", [], null, true, 2],
    ["one running, agreed", [5], true, true, 2],
    ["one running, refused", [5], false, false, 0],
  ])("%s", async (_what, running, agree, answer, closes) => {
    const s = shellWith({ terminal_running: { ok: running }, terminal_close: { ok: null } });
    useTerminalStore.setState({ sessions: [session(5, { fullName: "Claude a" }), session(6, { alive: false }), session(7, { home: "/b" })] });
    const result = endHomeSessions("/a");
    await settle();
    const pending = usePromptStore.getState().pending;
    if (agree === null) expect(pending).toBeNull();
    else {
      expect(pending).toMatchObject({ message: "1 session(s) in this home are running. Removing it ends them.", detail: "Claude a", confirmLabel: "Remove and end" });
      pending!.resolve(agree as boolean);
      usePromptStore.setState({ pending: null });
    }
    expect(await result).toBe(answer);
    const closed = s.calls.filter((c) => c.cmd === "terminal_close").map((c) => c.args);
    expect(closed).toHaveLength(closes as number);
    if (closes) expect(closed[0]).toEqual({ id: 5, reason: "removeHome" });
    expect(useTerminalStore.getState().sessions.map((x) => x.id)).toEqual(answer ? [7] : [5, 6, 7]);
  });

  it("removing a home from the list asks first and keeps it when refused", async () => {
    registerCommands(appCommandList({ setSoloMode: () => {}, getSoloMode: () => "live" }));
    const s = shellWith({ terminal_running: { ok: [5] } });
    useTerminalStore.setState({ sessions: [session(5)] });
    const removing = runCommandAsync("workspace.remove", { path: "/a" });
    await settle();
    usePromptStore.getState().pending!.resolve(false);
    await removing;
    expect(s.calls.some((c) => c.cmd === "terminal_close")).toBe(false);
    expect(useTerminalStore.getState().sessions).toHaveLength(1);
  });

  it("a home without sessions may go without asking anything", async () => {
    const s = shellWith();
    expect(await endHomeSessions("/a")).toBe(true);
    expect(s.calls).toEqual([]);
  });

  it("a second question answers the first with no", async () => {
    shellWith({ terminal_running: { ok: [5] } });
    useTerminalStore.setState({ sessions: [session(5)] });
    const first = endHomeSessions("/a");
    await settle();
    const { confirmTerminalAction } = await import("./launch");
    const second = confirmTerminalAction({ message: "m", confirmLabel: "OK" });
    expect(await first).toBe(false);
    usePromptStore.getState().pending!.resolve(true);
    expect(await second).toBe(true);
  });
});

describe("terminal feed", () => {
  it("syncs the listed sessions, applies exits and confirms a quit with the mode it came with", async () => {
    const s = shellWith({ terminal_list: { ok: [session(1), session(2)] }, quit_confirmed: { ok: null } });
    const stop = startTerminalFeed();
    await settle();
    expect(useTerminalStore.getState().sessions.map((x) => x.id)).toEqual([1, 2]);
    s.emit("ql:terminal-exit", { id: 2, code: 9 });
    expect(useTerminalStore.getState().sessions[1]).toMatchObject({ alive: false, exitCode: 9 });
    s.emit("ql:quit-confirm", { then: "restart", labels: ["Claude a", "Codex"] });
    await settle();
    const pending = usePromptStore.getState().pending!;
    expect(pending).toMatchObject({ message: "2 session(s) running. Quit anyway?", detail: "Claude a · Codex", confirmLabel: "Quit" });
    pending.resolve(true);
    await settle();
    expect(s.calls.filter((c) => c.cmd === "quit_confirmed").map((c) => c.args)).toEqual([{ then: "restart" }]);
    stop();
    expect(s.listenerCount("ql:terminal-exit") + s.listenerCount("ql:quit-confirm")).toBe(0);
  });

  it("a refused quit sends nothing", async () => {
    const s = shellWith({ terminal_list: { ok: [] } });
    const stop = startTerminalFeed();
    s.emit("ql:quit-confirm", { then: "exit", labels: ["a"] });
    await settle();
    usePromptStore.getState().pending!.resolve(false);
    await settle();
    expect(s.calls.some((c) => c.cmd === "quit_confirmed")).toBe(false);
    stop();
  });
});

describe("bootstrap", () => {
  const thisBuild = (over: Record<string, Answer> = {}) =>
    shellWith({
      capabilities: { ok: { agentBridge: false } },
      bundled_cli_status: { ok: { installed: false } },
      agent_profiles: { ok: PROFILES },
      get_settings: { ok: { preferred_agent: "codex" } },
      agent_states: { ok: [] },
      session_attention: { ok: { version: 0, rows: [] } },
      sidebar_send: { ok: 0 },
      ...over,
    });

  it("ends with this build's answers: no bridge, no companion tool, five profiles and the preferred agent", async () => {
    const s = thisBuild();
    const stop = startAgentBootstrap();
    await settle();
    const st = useIntercomStore.getState();
    expect(st).toMatchObject({ bridge: false, cliInstalled: false, profilesProbed: true, preferredAgent: "codex" });
    expect(st.profiles.map((p) => p.id)).toEqual(["claude", "codex", "gemini", "opencode", "shell"]);
    expect(st.environment()).toBe("missingCli");
    s.emit("ql:settings-changed", { preferred_agent: null });
    expect(useIntercomStore.getState().preferredAgent).toBeNull();
    stop();
  });

  it("a bridge that capabilities grants makes Start an agent runnable, and here it ends in the no-terminal notice", async () => {
    registerCommands(appCommandList({ setSoloMode: () => {}, getSoloMode: () => "live" }));
    const s = thisBuild({
      capabilities: { ok: { agentBridge: true } },
      bundled_cli_status: { ok: { installed: true } },
      terminal_open: { err: { code: "TERMINAL_UNAVAILABLE", params: {} } },
    });
    const stop = startAgentBootstrap();
    await settle();
    expect(useIntercomStore.getState().bridge).toBe(true);
    expect(await runCommandAsync("agent.launch", { value: "codex" })).toBe(true);
    expect(s.calls.filter((c) => c.cmd === "terminal_open")).toHaveLength(1);
    expect(useNotices.getState().notices.map((n) => n.msg)).toEqual(["There is no terminal on this platform."]);
    expect(useTerminalStore.getState().sessions).toEqual([]);
    stop();
  });

  it("flushes once when an agent turns from busy to listening, not again on a second listening", async () => {
    const s = thisBuild();
    const stop = startAgentBootstrap();
    await settle();
    useTerminalStore.setState({ sessions: [session(7)] });
    s.emit("ql:agent-state", { terminal: 7, home: "/a", state: "busy", seq: 1 });
    await useIntercomStore.getState().send("hello", null, 7);
    s.emit("ql:agent-state", { terminal: 7, home: "/a", state: "listening", seq: 2 });
    await settle();
    s.emit("ql:agent-state", { terminal: 7, home: "/a", state: "listening", seq: 3 });
    await settle();
    expect(s.calls.filter((c) => c.cmd === "sidebar_send")).toHaveLength(1);
    s.emit("ql:agent-state", { terminal: 7, home: "/a", state: "exited", seq: 4 });
    expect(useIntercomStore.getState().threads[7].map((m) => m.delivery)).toEqual(["undelivered"]);
    stop();
  });

  it("takes agent messages for listed sessions only and drops a closed session's thread", async () => {
    const s = thisBuild();
    const stop = startAgentBootstrap();
    await settle();
    useTerminalStore.setState({ sessions: [session(7), session(8)] });
    s.emit("ql:agent-message", { terminal: 7, text: "done" });
    s.emit("ql:agent-message", { terminal: 99, text: "lost" });
    expect(Object.keys(useIntercomStore.getState().threads)).toEqual(["7"]);
    useTerminalStore.getState().closed(7);
    expect(useIntercomStore.getState().threads[7]).toBeUndefined();
    stop();
  });

  it("stopping leaves no listener, no source and no focus handler", async () => {
    const s = thisBuild();
    const add = vi.spyOn(window, "addEventListener");
    const remove = vi.spyOn(window, "removeEventListener");
    const stop = startAgentBootstrap();
    await settle();
    stop();
    for (const e of ["ql:agent-state", "ql:agent-message", "ql:session-attention", "ql:settings-changed"]) expect(s.listenerCount(e), e).toBe(0);
    applyLit({ kind: "lit", home: "/z" }, null);
    expect(isHomeLit("/z")).toBe(false);
    const focusAdds = add.mock.calls.filter((c) => c[0] === "focus").map((c) => c[1]);
    expect(focusAdds).toHaveLength(1);
    expect(remove.mock.calls.some((c) => c[0] === "focus" && c[1] === focusAdds[0])).toBe(true);
    // A snapshot after the stop reaches nobody.
    s.emit("ql:session-attention", { version: 9, rows: [] });
    expect(useAttentionStore.getState().version).toBe(0);
  });
});
