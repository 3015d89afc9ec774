import { act, cleanup, fireEvent, render } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { installFakeShell } from "../call/testShell";
import { PanelContext } from "../shell/PanelParts";
import { PANEL_META } from "../shell/panelModel";
import { resetWorkspaceStore, useWorkspaceStore } from "../workspace/store";
import { useAgentStateStore } from "./agentState";
import AgentSidebar from "./AgentSidebar";
import { resetIntercomStore, useIntercomStore, type AgentProfileInfo } from "./intercomStore";
import { agentPickerRows, messageContextLabel, renderMessageText, setupPromptKey, sidebarKeyAction } from "./sidebar";
import { resetTerminalStore, useTerminalStore } from "./terminalStore";

function profile(id: string, over: Partial<AgentProfileInfo> = {}): AgentProfileInfo {
  return { id, name: id, kind: id === "shell" ? "shell" : "agent", installed: true, resumable: false, command: id, setup: null, ...over };
}
const setup = (state: string, via = "mcp") => ({ state, commands: ["x add"], undo: "x remove", via });

describe("agentPickerRows", () => {
  it("puts the default first, then installed, then the rest disabled; never the shell", () => {
    const rows = agentPickerRows([profile("claude", { installed: false }), profile("codex"), profile("shell"), profile("gemini")], null);
    expect(rows.map((r) => [r.profile.id, r.isDefault, r.disabled])).toEqual([
      ["codex", true, false],
      ["gemini", false, false],
      ["claude", false, true],
    ]);
  });
  it("marks the preferred installed agent as last used", () => {
    const rows = agentPickerRows([profile("claude"), profile("gemini")], "gemini");
    expect(rows.map((r) => [r.profile.id, r.isDefault, r.lastUsed])).toEqual([
      ["gemini", true, true],
      ["claude", false, false],
    ]);
  });
});

describe("setupPromptKey", () => {
  it.each([
    [setup("missing", "plugin"), "agent.setup.installPlugin"],
    [setup("missing"), "agent.setup.connectMcp"],
    [setup("disabled"), "agent.setup.enablePlugin"],
    [{ ...setup("disabled"), commands: [] }, "agent.setup.offInHost"],
    [setup("ready"), null],
    [null, null],
  ])("%j → %s", (s, key) => {
    expect(setupPromptKey(profile("claude", { setup: s }))).toBe(key);
  });
});

describe("messageContextLabel", () => {
  it.each([
    [{ path: "docs/a.md", heading: "Intro", fromLine: 3, toLine: 3 }, "a.md › Intro · 3"],
    [{ path: "docs/a.md", heading: "Intro", fromLine: 3, toLine: 7 }, "a.md › Intro · 3–7"],
    [{ fromLine: 2, toLine: 4 }, "2–4"],
    [{ path: "a.md", fromLine: 2 }, "a.md"],
    [{}, ""],
    [null, ""],
  ])("%j → %j", (ctx, label) => {
    expect(messageContextLabel(ctx)).toBe(label);
  });
});

describe("sidebarKeyAction", () => {
  it.each([
    [{ key: "Enter" }, "send"],
    [{ key: "Enter", shiftKey: true }, "newline"],
    [{ key: "Enter", isComposing: true }, "pass"],
    [{ key: "Enter", keyCode: 229 }, "pass"],
    [{ key: "a" }, "pass"],
  ])("%j → %s", (ev, action) => {
    expect(sidebarKeyAction(ev)).toBe(action);
  });
});

describe("renderMessageText", () => {
  it.each([
    ["a `b` c", [{ kind: "text", text: "a " }, { kind: "code", text: "b" }, { kind: "text", text: " c" }]],
    ["a ` b", [{ kind: "text", text: "a ` b" }]],
    ["a `b\nc` d", [{ kind: "text", text: "a `b" }, { kind: "break" }, { kind: "text", text: "c` d" }]],
    ["``x", [{ kind: "text", text: "``x" }]],
    ["x\n\ny", [{ kind: "text", text: "x" }, { kind: "break" }, { kind: "break" }, { kind: "text", text: "y" }]],
  ])("%j", (text, runs) => {
    expect(renderMessageText(text)).toEqual(runs);
  });
});

function renderSidebar() {
  const def = PANEL_META.find((p) => p.id === "intercom")!;
  return render(
    <PanelContext.Provider value={{ def, side: "right", maximized: false, folded: false, reportNatural: () => {} }}>
      <AgentSidebar />
    </PanelContext.Provider>,
  );
}
const settle = () => act(async () => void (await new Promise((r) => setTimeout(r, 0))));

describe("AgentSidebar", () => {
  let shell: ReturnType<typeof installFakeShell>;
  beforeEach(() => {
    localStorage.clear();
    resetWorkspaceStore();
    resetTerminalStore();
    resetIntercomStore();
    useAgentStateStore.setState({ byTerminal: {}, seqs: {} });
    useWorkspaceStore.setState({ entered: true, home: { root: "/h", kind: "opened" } });
    shell = installFakeShell({ sidebar_send: { ok: 0 } });
  });
  afterEach(() => {
    cleanup();
    shell.remove();
  });

  it("on this build's answers every choice is disabled and the blocked hint shows", async () => {
    useIntercomStore.setState({ cliInstalled: false, bridge: false });
    useIntercomStore.getState().setProfiles([profile("claude"), profile("codex"), profile("gemini"), profile("opencode"), profile("shell")]);
    renderSidebar();
    await settle();
    expect(document.querySelector("[data-ql-panel-head]")!.textContent).toBe("The app's own qlr is unavailable");
    const choices = [...document.querySelectorAll<HTMLButtonElement>("[data-ql-empty-choice]")];
    expect(choices.map((c) => [c.getAttribute("data-ql-empty-choice"), c.disabled])).toEqual([
      ["claude", true],
      ["codex", true],
      ["gemini", true],
      ["opencode", true],
    ]);
    expect(document.querySelector("[data-ql-agent-blocked]")!.textContent).toContain("Open settings");
    expect(document.querySelector<HTMLTextAreaElement>("textarea")!.disabled).toBe(true);
    expect(document.querySelector<HTMLTextAreaElement>("textarea")!.placeholder).toBe("No agent in this home yet — start one first");
  });

  it("with a faced agent sends on Enter, queues while busy, shows the thread and withdraws", async () => {
    useTerminalStore.getState().sync([{ id: 4, home: "/h", profile: "claude", name: "c", fullName: "claude c", kind: "agent", alive: true, exitCode: null }]);
    useAgentStateStore.getState().apply({ terminal: 4, home: "/h", state: "busy", fullName: "claude c", seq: 1 });
    useIntercomStore.getState().receive("use `npm test`", 4);
    renderSidebar();
    await settle();
    const title = document.querySelector("[data-ql-agent-title]")!;
    expect(title.getAttribute("aria-label")).toBe("claude c — busy — Pick an agent session");
    const field = document.querySelector<HTMLTextAreaElement>("textarea")!;
    fireEvent.change(field, { target: { value: "hello" } });
    fireEvent.keyDown(field, { key: "Enter", shiftKey: true });
    expect(useIntercomStore.getState().threads[4]).toHaveLength(1);
    fireEvent.keyDown(field, { key: "Enter" });
    await settle();
    const user = document.querySelector("[data-ql-message='user']")!;
    expect(user.textContent).toContain("hello");
    expect(user.textContent).toContain("Queued — the agent is busy; it gets this when it comes back");
    expect(document.querySelector("[data-ql-message='agent'] code")!.textContent).toBe("npm test");
    fireEvent.click(user.querySelector("button")!);
    await settle();
    expect(document.querySelector("[data-ql-message='user']")).toBeNull();
  });
});
