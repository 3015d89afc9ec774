import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeShell, type Answer } from "../call/testShell";
import { runCommandAsync } from "../commands";
import { registerAppCommands } from "../frame/commands/register";
import { PanelContext } from "../parts/PanelParts";
import { PANEL_META } from "../ground/panelModel";
import { usePromptStore } from "../ground/controls/Confirm";
import { newHomeMemory, rememberRun, saveHomeMemory } from "../workspace/homeMemory";
import { resetWorkspaceStore, useWorkspaceStore } from "../workspace/store";
import { useAgentStateStore } from "../ground/agentState";
import { agentStateText, sessionTitle } from "./SessionChips";
import { closeTerminalSession } from "./terminalClose";
import { disposeAllEmulators, setEmulatorFactory, type EmulatorLike } from "./terminalEmulators";
import { resetTerminalStore, useTerminalStore, type TerminalSession } from "./terminalStore";
import TerminalPanel from "./TerminalPanel";

function session(id: number, over: Partial<TerminalSession> = {}): TerminalSession {
  return { id, home: "/h", profile: "claude", name: `c${id}`, fullName: `claude ${id}`, kind: "agent", alive: true, exitCode: null, ...over };
}

const quiet: EmulatorLike = {
  cols: 80,
  rows: 24,
  options: {},
  open: () => {},
  write: () => {},
  onData: () => ({ dispose: () => {} }),
  attachCustomKeyEventHandler: () => {},
  focus: () => {},
  scrollToBottom: () => {},
  dispose: () => {},
};

let shell: ReturnType<typeof installFakeShell>;
function shellWith(answers: Record<string, Answer | ((a: unknown) => Answer)> = {}) {
  shell = installFakeShell({ terminal_close: { ok: null }, terminal_attach: { ok: null }, terminal_resize: { ok: null }, ...answers });
}
const settle = () => act(async () => void (await new Promise((r) => setTimeout(r, 0))));

beforeEach(() => {
  localStorage.clear();
  usePromptStore.setState({ pending: null });
  resetWorkspaceStore();
  resetTerminalStore();
  useAgentStateStore.setState({ byTerminal: {}, seqs: {} });
  setEmulatorFactory(() => ({ term: { ...quiet, options: {} }, fit: { fit: () => {} } }));
  useWorkspaceStore.setState({ entered: true, home: { root: "/h", kind: "opened" } });
});
afterEach(() => {
  cleanup();
  disposeAllEmulators();
  setEmulatorFactory(null);
  shell?.remove();
});

describe("session texts", () => {
  it.each([
    ["listening", null, "listening", "c — listening"],
    ["exited", 2, "exited · code 2", "c — exited · code 2"],
    ["exited", null, "exited · code ?", "c — exited · code ?"],
    ["disconnected", null, "disconnected · check its terminal", "c — disconnected · check its terminal"],
    [null, null, "", "c"],
  ])("%s / %s", (state, code, text, title) => {
    expect(agentStateText(state, code)).toBe(text);
    expect(sessionTitle("c", state, code)).toBe(title);
  });
});

describe("closeTerminalSession", () => {
  const openTerminalPanel = () => useWorkspaceStore.getState().setPanelOpen("terminal", true);
  const panelOpen = () => useWorkspaceStore.getState().regions.right.open.includes("terminal");

  it("asks while the program runs; a refusal keeps the session", async () => {
    shellWith({ terminal_running: { ok: [1] } });
    useTerminalStore.getState().sync([session(1), session(2)]);
    const closing = closeTerminalSession(session(1));
    await settle();
    expect(usePromptStore.getState().pending?.message).toBe("“claude 1” is running. End it?");
    expect(usePromptStore.getState().pending?.confirmLabel).toBe("End");
    usePromptStore.getState().pending!.resolve(false);
    expect(await closing).toBe(false);
    expect(shell.calls.some((c) => c.cmd === "terminal_close")).toBe(false);
    expect(useTerminalStore.getState().sessions).toHaveLength(2);
  });

  it.each<[string, TerminalSession, number[], boolean]>([
    ["alive but no longer running", session(1), [], false],
    ["ended", session(1, { alive: false, exitCode: 0 }), [1], false],
  ])("asks nothing for a session %s", async (_n, s, running) => {
    shellWith({ terminal_running: { ok: running } });
    useTerminalStore.getState().sync([s, session(2)]);
    expect(await closeTerminalSession(s)).toBe(true);
    expect(usePromptStore.getState().pending).toBeNull();
    expect(shell.calls.find((c) => c.cmd === "terminal_close")?.args).toEqual({ id: 1, reason: "userClose" });
    expect(useTerminalStore.getState().sessions.map((x) => x.id)).toEqual([2]);
  });

  it("closing the current home's last session closes the panel; one of another home leaves it", async () => {
    shellWith({ terminal_running: { ok: [] } });
    openTerminalPanel();
    useTerminalStore.getState().sync([session(1, { home: "/other" }), session(2)]);
    await closeTerminalSession(session(1, { home: "/other" }));
    expect(panelOpen()).toBe(true);
    await closeTerminalSession(session(2));
    expect(panelOpen()).toBe(false);
  });

  it("is the body of terminal.closeSession, which is hidden for a session the store does not list", async () => {
    shellWith({ terminal_running: { ok: [] } });
    const stop = registerAppCommands({ setSoloMode: () => {}, getSoloMode: () => "live" });
    try {
      useTerminalStore.getState().sync([session(1)]);
      expect(await runCommandAsync("terminal.closeSession", { session: 9 })).toBe(false);
      expect(await runCommandAsync("terminal.closeSession", { session: 1 })).toBe(true);
      expect(useTerminalStore.getState().sessions).toEqual([]);
    } finally {
      stop();
    }
  });

  it("a failed close is shown and the store still lets the session go", async () => {
    shellWith({ terminal_running: { ok: [] }, terminal_close: { err: "socket gone" } });
    useTerminalStore.getState().sync([session(1)]);
    await closeTerminalSession(session(1));
    expect(useTerminalStore.getState().sessions).toEqual([]);
  });
});

function renderPanel() {
  const def = PANEL_META.find((p) => p.id === "terminal")!;
  return render(
    <PanelContext.Provider value={{ def, side: "right", maximized: false, folded: false, reportNatural: () => {} }}>
      <TerminalPanel />
    </PanelContext.Provider>,
  );
}

describe("TerminalPanel", () => {
  it("shows the home's sessions, the shown one's viewport and the exit bar of an ended session", async () => {
    shellWith({ terminal_running: { ok: [] } });
    useTerminalStore.getState().sync([session(1), session(2, { alive: false, exitCode: 3 }), session(3, { home: "/other" })]);
    useTerminalStore.getState().select("/h", 2, true);
    renderPanel();
    await settle();
    const panel = document.querySelector("[data-ql-terminal-panel]")!;
    expect(panel.textContent).toContain("claude 1");
    expect(panel.textContent).not.toContain("claude 3");
    const viewport = document.querySelector("[data-ql-terminal-viewport]")!;
    expect(viewport.getAttribute("data-ql-terminal-viewport")).toBe("2");
    expect(viewport.querySelector("[data-ql-terminal-session='2']")).not.toBeNull();
    expect(document.querySelector("[data-ql-terminal-exit]")!.getAttribute("data-ql-terminal-exit")).toBe("3");
    expect(screen.getByText("Ended · exit code 3")).toBeTruthy();
  });

  it("without a session shows the empty state and the runs of last time", async () => {
    shellWith();
    saveHomeMemory(newHomeMemory("/h", "opened", { sidebarWidth: 224, now: 1 }), "/h");
    rememberRun("/h", { profile: "codex", name: "x", fullName: "codex x" });
    renderPanel();
    await settle();
    expect(document.querySelector("[data-ql-empty-title]")!.textContent).toBe("No terminal");
    const row = document.querySelector("[data-ql-terminal-row='codex']")!;
    expect(row.textContent).toContain("Last time there was");
    expect(row.querySelector("[data-ql-session-chip]")!.getAttribute("data-ql-session-chip")).toBe("x");
    expect(row.textContent).toContain("Reopen");
  });
});

describe("TerminalPanel tabs", () => {
  afterEach(() => vi.restoreAllMocks());
  it("label each session by its whole chip: mark, name and state note", async () => {
    vi.spyOn(HTMLElement.prototype, "clientWidth", "get").mockReturnValue(600);
    shellWith();
    useTerminalStore.getState().sync([session(1), session(2, { profile: "shell", kind: "shell", name: "zsh", fullName: "zsh" })]);
    useAgentStateStore.getState().apply({ terminal: 1, home: "/h", state: "disconnected", fullName: "claude one", seq: 1 });
    renderPanel();
    await settle();
    const tabs = [...document.querySelectorAll("[data-ql-tab]")].map((t) => {
      const chip = t.querySelector("[data-ql-tab-label] [data-ql-session-chip]");
      return [
        t.getAttribute("data-ql-tab"),
        chip?.getAttribute("data-ql-session-chip"),
        chip?.getAttribute("data-ql-agent-state"),
        chip?.querySelector("[data-ql-session-icon]")?.getAttribute("data-ql-session-icon") ?? null,
        chip?.textContent,
      ];
    });
    expect(tabs).toEqual([
      ["1", "claude one", "disconnected", "claude", "Cclaude onedisconnected"],
      ["2", "zsh", "", null, "zsh"],
    ]);
    expect(document.querySelector("[data-ql-tab='1']")!.getAttribute("aria-label")).toBe("claude one — disconnected · check its terminal");
  });

  it("the overflow menu lists each session with its icon and name", async () => {
    // jsdom lays nothing out: a strip of no width keeps only the shown tab.
    shellWith();
    useTerminalStore.getState().sync([session(1), session(2, { profile: "codex" }), session(3, { profile: "shell", kind: "shell", name: "zsh", fullName: "zsh" })]);
    renderPanel();
    await settle();
    fireEvent.click(document.querySelector("[data-ql-tab-overflow]")!);
    const rows = [...document.querySelectorAll(".ql-tab-overflow-menu [role^='menuitem']")];
    expect(rows.map((r) => [r.querySelector("[data-ql-session-icon]")?.getAttribute("data-ql-session-icon") ?? null, r.textContent])).toEqual([
      ["claude", "Cclaude 1"],
      ["codex", "Xclaude 2"],
      [null, "zsh"],
    ]);
  });
});
