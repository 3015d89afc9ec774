import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { installFakeShell, type Answer } from "../call/testShell";
import { sessionOf } from "./commandSession";
import { registerCommands, runCommandAsync, type CommandContext } from "../commands/framework";
import { appCommandList } from "../frame/commands/register";
import { agentSidebarOf, newHomeMemory, saveHomeMemory } from "../workspace/homeMemory";
import { useWorkspaceStore } from "../workspace/store";
import { useIntercomStore } from "../ground/intercomStore";
import { useTerminalStore, type TerminalSession } from "./terminalStore";
import { resetAgentStores } from "./testStores";

const settle = async () => {
  for (let i = 0; i < 5; i++) await new Promise((r) => setTimeout(r, 0));
};

function session(id: number, over: Partial<TerminalSession> = {}): TerminalSession {
  return { id, home: "/a", profile: "shell", name: "", fullName: "Shell " + id, kind: "shell", alive: true, exitCode: null, ...over };
}

function enter(root: string) {
  useWorkspaceStore.setState({ entered: true, home: { root, kind: "opened" } });
}

const rightOpen = () => useWorkspaceStore.getState().regions.right.open;

function openRight(ids: string[]) {
  const regions = useWorkspaceStore.getState().regions;
  useWorkspaceStore.setState({ regions: { ...regions, right: { docked: ids.length > 0, open: ids } } });
}

let fake: ReturnType<typeof installFakeShell> | null = null;
function shellWith(answers: Record<string, Answer> = {}) {
  fake = installFakeShell({ terminal_running: { ok: [] }, patch_settings: { ok: {} }, terminal_list: { ok: [] }, ...answers });
  return fake;
}
const opens = () => fake!.calls.filter((c) => c.cmd === "terminal_open");

beforeEach(() => {
  resetAgentStores();
  registerCommands(appCommandList({ setSoloMode: () => {}, getSoloMode: () => "live" }));
  useIntercomStore.getState().setBridge(true);
  useIntercomStore.getState().setCliInstalled(true);
  saveHomeMemory(newHomeMemory("/a", "opened", { sidebarWidth: 224, now: 1 }), "/a");
  enter("/a");
});
afterEach(() => {
  document.body.innerHTML = "";
  useIntercomStore.getState().setBridge(false);
  fake?.remove();
  fake = null;
});

describe("the session a command means", () => {
  it.each<[string, CommandContext, number | null, number | null]>([
    ["the named session", { session: 2 }, 3, 2],
    ["a named session that is gone is not replaced by the focused one", { session: 9 }, 3, null],
    ["the focused session without a name", {}, 3, 3],
    ["else the current home's selected one", {}, null, 1],
  ])("%s", (_what, ctx, focused, expected) => {
    useTerminalStore.setState({ sessions: [session(1), session(2), session(3, { home: "/b" })], selected: { "/a": 1, "/b": 3 } });
    if (focused !== null) {
      const host = document.createElement("div");
      host.setAttribute("data-ql-terminal-session", String(focused));
      host.tabIndex = 0;
      document.body.append(host);
      host.focus();
    }
    expect(sessionOf(ctx)?.id ?? null).toBe(expected);
  });

  it("finds none outside a home with nothing focused", () => {
    useTerminalStore.setState({ sessions: [session(1)], selected: { "/a": 1 } });
    useWorkspaceStore.setState({ entered: false });
    expect(sessionOf({})).toBeNull();
  });
});

describe("terminal commands", () => {
  it("select chooses the session in its home, faces an agent-like one and focuses only when asked", async () => {
    shellWith();
    useTerminalStore.setState({ sessions: [session(1), session(2, { home: "/b" }), session(3, { home: "/b", kind: "agent" })] });
    expect(await runCommandAsync("terminal.select", { session: 2 })).toBe(true);
    expect(useTerminalStore.getState()).toMatchObject({ selected: { "/b": 2 }, selectedAgent: {}, focusRequest: null });
    expect(await runCommandAsync("terminal.select", { session: 3, focus: true })).toBe(true);
    expect(useTerminalStore.getState()).toMatchObject({ selected: { "/b": 3 }, selectedAgent: { "/b": 3 }, focusRequest: { id: 3, reveal: false } });
    expect(await runCommandAsync("terminal.select", { session: 8 })).toBe(false);
  });

  it("ensureShell starts one shell for two quick runs in a home without sessions", async () => {
    shellWith({ terminal_open: { ok: session(5) } });
    await Promise.all([runCommandAsync("terminal.ensureShell"), runCommandAsync("terminal.ensureShell")]);
    await settle();
    expect(opens().map((c) => c.args)).toEqual([{ home: "/a", profile: "shell", resume: false, setup: null, name: null }]);
    expect(useTerminalStore.getState()).toMatchObject({ selected: { "/a": 5 }, focusRequest: { id: 5 } });
    expect(rightOpen()).toContain("terminal");
  });

  it.each([
    ["focuses the selected session", { "/a": 2 }, 2],
    ["focuses the first session without a selection", {}, 1],
  ])("ensureShell with sessions %s and starts nothing", async (_what, selected, focused) => {
    shellWith({ terminal_open: { ok: session(5) } });
    useTerminalStore.setState({ sessions: [session(7, { home: "/b" }), session(1), session(2)], selected });
    await runCommandAsync("terminal.ensureShell");
    expect(opens()).toEqual([]);
    expect(useTerminalStore.getState().focusRequest?.id).toBe(focused);
  });

  it("reveal opens the closed panel, which starts the shell; with the panel open it focuses the shown session", async () => {
    shellWith({ terminal_open: { ok: session(5) } });
    await runCommandAsync("terminal.reveal");
    await settle();
    expect(rightOpen()).toContain("terminal");
    expect(opens()).toHaveLength(1);
    useTerminalStore.setState({ focusRequest: null });
    await runCommandAsync("terminal.reveal");
    await settle();
    expect(rightOpen()).toContain("terminal");
    expect(opens()).toHaveLength(1);
    expect(useTerminalStore.getState().focusRequest?.id).toBe(5);
  });

  it.each([
    ["enters the session's home first, then shows, selects and reveals it", true],
    ["stops when its home could not be entered", false],
  ])("revealSession %s", async (_what, enters) => {
    shellWith();
    useWorkspaceStore.setState({
      enterHome: async (root: string) => {
        if (enters) enter(root);
        return enters;
      },
    });
    useTerminalStore.setState({ sessions: [session(1), session(4, { home: "/b", kind: "agent" })] });
    expect(await runCommandAsync("terminal.revealSession", { session: 4 })).toBe(true);
    await settle();
    const terminals = useTerminalStore.getState();
    if (enters) {
      expect(useWorkspaceStore.getState().home.root).toBe("/b");
      expect(rightOpen()).toContain("terminal");
      expect(terminals).toMatchObject({ selected: { "/b": 4 }, selectedAgent: { "/b": 4 }, focusRequest: { id: 4, reveal: true } });
    } else {
      expect(rightOpen()).not.toContain("terminal");
      expect(terminals).toMatchObject({ selected: {}, focusRequest: null });
    }
  });

  it("without the bridge only select finds its session; the rest are refused and change nothing", async () => {
    const s = shellWith({ terminal_open: { ok: session(5) } });
    useIntercomStore.getState().setBridge(false);
    useTerminalStore.setState({ sessions: [session(1)] });
    for (const id of ["terminal.reveal", "terminal.ensureShell"]) expect(await runCommandAsync(id), id).toBe(false);
    expect(await runCommandAsync("terminal.revealSession", { session: 1 })).toBe(false);
    expect(await runCommandAsync("terminal.select", { session: 1 })).toBe(true);
    expect(s.calls.some((c) => c.cmd === "terminal_open")).toBe(false);
    expect(rightOpen()).toEqual([]);
  });
});

describe("the intercom's open flag and the right region", () => {
  it("opening the panel opens the sidebar and is remembered; closing the sidebar takes the panel out", async () => {
    shellWith();
    useWorkspaceStore.getState().setPanelOpen("intercom", true);
    expect(useIntercomStore.getState().open).toBe(true);
    expect(rightOpen()).toEqual(["intercom"]);
    expect(agentSidebarOf("/a")).toMatchObject({ open: true });
    useIntercomStore.getState().toggle();
    expect(rightOpen()).toEqual([]);
    expect(agentSidebarOf("/a")).toMatchObject({ open: false });
  });

  it.each([
    ["regions with the sidebar open it", ["intercom", "terminal"], true],
    ["regions without it close it", ["viewer"], false],
  ])("%s", (_what, ids, open) => {
    useIntercomStore.getState().setOpen(!open);
    openRight(ids);
    expect(useIntercomStore.getState().open).toBe(open);
    expect(rightOpen()).toEqual(ids);
  });
});
