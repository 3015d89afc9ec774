import { act, cleanup, fireEvent, render } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { registerAppCommands } from "../frame/commands/register";
import { installFakeShell } from "../call/testShell";
import { PanelContext } from "../parts/PanelParts";
import { PANEL_META, setAgentBridgeAvailable } from "../ground/panelModel";
import { resetWorkspaceStore, useWorkspaceStore } from "../workspace/store";
import { useAgentStateStore } from "../ground/agentState";
import AgentSidebar from "./AgentSidebar";
import { resetIntercomStore, useIntercomStore, type AgentProfileInfo } from "../ground/intercomStore";
import { agentPickerRows, messageContextLabel, renderMessageText, setupPromptKey, sidebarKeyAction } from "./sidebar";
import { resetTerminalStore, useTerminalStore } from "./terminalStore";

// This build's session lookup is a stand-in that finds none, which hides the session rows.
vi.mock("./commandSession", async (importOriginal) => ({
  ...(await importOriginal<typeof import("./commandSession")>()),
  sessionOf: (ctx: { session?: unknown }) => (typeof ctx.session === "number" ? ctx.session : null),
}));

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
function freshStores(home: string) {
  localStorage.clear();
  resetWorkspaceStore();
  resetTerminalStore();
  resetIntercomStore();
  useAgentStateStore.setState({ byTerminal: {}, seqs: {} });
  useWorkspaceStore.setState({ entered: true, home: { root: home, kind: "opened" } });
}
const settle = () => act(async () => void (await new Promise((r) => setTimeout(r, 0))));

describe("AgentSidebar", () => {
  let shell: ReturnType<typeof installFakeShell>;
  beforeEach(() => {
    freshStores("/h");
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

describe("AgentSidebar marks and layouts", () => {
  let shell: ReturnType<typeof installFakeShell>;
  let stopCommands: () => void;
  beforeEach(() => {
    freshStores("/h/notes");
    useIntercomStore.setState({ cliInstalled: true, bridge: true });
    shell = installFakeShell({});
    setAgentBridgeAvailable(true);
    stopCommands = registerAppCommands({ setSoloMode: () => {}, getSoloMode: () => "live" });
  });
  afterEach(() => {
    cleanup();
    vi.restoreAllMocks();
    setAgentBridgeAvailable(false);
    stopCommands();
    shell.remove();
  });
  const marks = (root: ParentNode) =>
    [...root.querySelectorAll("[data-ql-agent-mark]")].map((m) => [m.getAttribute("data-ql-agent-mark"), m.classList.contains("ql-agent-grey")]);

  it.each<[string, AgentProfileInfo[], boolean, [string, boolean][]]>([
    ["installed agents are plain", [profile("claude"), profile("codex"), profile("gemini", { installed: false })], true, [["claude", false], ["codex", false]]],
    ["a lone agent not installed is greyed", [profile("claude", { installed: false }), profile("codex", { installed: false })], true, [["claude", true]]],
    ["without the app's qlr every mark is greyed", [profile("claude"), profile("codex")], false, [["claude", true], ["codex", true]]],
  ])("each empty-state choice shows its agent's mark: %s", async (_n, list, cli, expected) => {
    useIntercomStore.setState({ cliInstalled: cli });
    useIntercomStore.getState().setProfiles(list);
    renderSidebar();
    await settle();
    const choices = [...document.querySelectorAll("[data-ql-empty-choice]")];
    expect(choices.map((c) => marks(c)[0])).toEqual(expected);
  });

  // Two choices fill a 300 px box in the full layout and need 164 px in the compact one.
  it.each<[string, number | null, string, boolean, string]>([
    ["full", null, "Starts in /h/notes", true, "Official Quillory · No account · Remove any time"],
    ["compact", 200, "Pick an agent — starts in notes", false, "“Connects first”: a click connects Quillory, then starts it"],
  ])("the %s layout has its own hint and setup line", async (tier, height, hint, keepsEnd, line) => {
    if (height !== null) vi.spyOn(HTMLElement.prototype, "clientHeight", "get").mockReturnValue(height);
    useIntercomStore.getState().setProfiles([profile("claude", { setup: setup("missing") }), profile("codex")]);
    renderSidebar();
    await settle();
    expect(document.querySelector("[data-ql-empty-tier]")!.getAttribute("data-ql-empty-tier")).toBe(tier);
    const hintEl = document.querySelector("[data-ql-empty-hint]")!;
    expect(hintEl.textContent).toBe(hint);
    expect(hintEl.className.includes("[direction:rtl]")).toBe(keepsEnd);
    const secondary = document.querySelector("[data-ql-empty-secondary]")!;
    expect(secondary.textContent).toContain(line);
    expect(secondary.textContent).not.toContain(tier === "full" ? "“Connects first”" : "Official Quillory");
    expect(document.querySelector("[data-ql-empty-choice='claude']")!.textContent!.includes("Connects first")).toBe(tier === "compact");
  });

  it("the session menu shows each session's icon and each agent's mark, greyed when not installed", async () => {
    useIntercomStore.getState().setProfiles([profile("claude"), profile("codex"), profile("gemini", { installed: false })]);
    useTerminalStore.getState().sync([
      { id: 4, home: "/h/notes", profile: "claude", name: "c", fullName: "claude c", kind: "agent", alive: true, exitCode: null },
      { id: 5, home: "/h/notes", profile: "codex", name: "x", fullName: "codex x", kind: "agent", alive: true, exitCode: null },
    ]);
    useAgentStateStore.getState().apply({ terminal: 5, home: "/h/notes", state: "busy", fullName: "codex x", seq: 1 });
    renderSidebar();
    await settle();
    fireEvent.click(document.querySelector("[data-ql-agent-title]")!);
    const menu = document.querySelector(".ql-agent-menu")!;
    const rows = [...menu.querySelectorAll("[role^='menuitem']")];
    const shape = rows.map((r) => [
      r.textContent,
      r.querySelector("[data-ql-session-icon]")?.getAttribute("data-ql-session-icon") ?? null,
      r.querySelector("[data-ql-session-arc]") !== null,
      marks(r)[0] ?? null,
    ]);
    expect(shape).toEqual([
      ["Show claude c in the terminal", null, false, null],
      ["Cclaude c", "claude", false, ["claude", false]],
      ["Xcodex xbusy", "codex", true, ["codex", false]],
      ["CStart another claude", null, false, ["claude", false]],
      ["XStart codex", null, false, ["codex", false]],
      ["GStart gemini", null, false, ["gemini", true]],
    ]);
  });
});
