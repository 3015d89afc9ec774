import "../editor/core/testDom";
import "../editor/editing/signposts";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { AGENT, registerCommands } from "../commands/framework";
import { useDocumentStore } from "../documents/store";
import { createEditor, createEditorState, setCurrentEditor, type EditorHandle } from "../editor/core/state";
import { hasAgentTurn, undoAgentEdit } from "../documents/remote";
import { undo } from "@codemirror/commands";
import { resetWorkspaceStore, useWorkspaceStore } from "../workspace/store";
import { makeWorld, type World } from "../workspace/testWorld";
import { useWorkingStore } from "../ground/agentState";
import { cutSelection, handleBridgeRequest, startBridgeListener } from "./bridge";
import { flashField, glowField } from "../editor/live/flash";
import { sectionHash } from "./sections";

let world: World;
let editor: EditorHandle | null = null;
const responses = () => world.calls("bridge_response") as Array<{ token: number; data: Record<string, unknown> }>;
const flush = () => new Promise((r) => setTimeout(r, 0));

beforeEach(() => {
  localStorage.clear();
  resetWorkspaceStore();
  world = makeWorld({ "/n/a.md": "# Intro\npara\n\n# Next\nn\n" }, { extra: { bridge_response: { ok: null } } });
});
afterEach(() => {
  if (editor) {
    setCurrentEditor(null);
    editor.destroy();
    editor = null;
  }
  world.remove();
});

async function openA(withEditor: boolean) {
  useWorkspaceStore.getState().setDefaultRoot("/n");
  await useWorkspaceStore.getState().enterHome("/n");
  await useWorkspaceStore.getState().openPath("/n/a.md", { pin: true });
  if (withEditor) {
    const parent = document.createElement("div");
    document.body.append(parent);
    editor = createEditor(parent, createEditorState({ doc: useDocumentStore.getState().currentText() }));
    setCurrentEditor(editor);
  }
}

describe("handleBridgeRequest", () => {
  it("answers each known kind once by its token and leaves an unknown kind unanswered", async () => {
    await openA(false);
    handleBridgeRequest({ kind: "shrug", token: 1, payload: {} });
    handleBridgeRequest({ kind: "read_section", token: 2, payload: { path: "/n/a.md", heading: "Next" } });
    handleBridgeRequest({ kind: "context", token: 3 });
    await flush();
    expect(responses().map((r) => r.token)).toEqual([2, 3]);
    expect(responses()[0].data).toEqual({
      ok: true,
      data: { content: "# Next\nn\n", baseHash: sectionHash("# Next\nn\n"), range: { fromLine: 4, toLine: 5 } },
    });
    expect(responses()[1].data).toMatchObject({ folder: "/n", tabs: [{ path: "/n/a.md", mode: "live" }], active: "/n/a.md" });
  });

  it.each(["/n/A.md", "/n//a.md", "\\n\\a.md", undefined])("a request for %j is not active", async (path) => {
    await openA(false);
    handleBridgeRequest({ kind: "read_section", token: 7, payload: { path } });
    handleBridgeRequest({ kind: "write_section", token: 8, payload: { path, operation: "append", content: "x" } });
    await flush();
    expect(responses().map((r) => r.data)).toEqual([{ notActive: true }, { notActive: true }]);
  });

  it("execute runs only commands an agent may execute", async () => {
    const ran: string[] = [];
    registerCommands([
      { id: "test.bridgeOpen", agent: AGENT.execute, group: "app", title: () => "open", run: () => void ran.push("open") },
      { id: "test.bridgeUserOnly", agent: AGENT.userOnly, group: "app", title: () => "user", run: () => void ran.push("user") },
    ]);
    for (const [token, id] of [[1, "test.bridgeOpen"], [2, "test.bridgeUserOnly"], [3, "no.such"], [4, undefined]] as const) {
      handleBridgeRequest({ kind: "execute", token, payload: { id } });
    }
    await flush();
    expect(responses().map((r) => [r.token, r.data])).toEqual([
      [1, { ran: true }],
      [2, { ran: false }],
      [3, { ran: false }],
      [4, { ran: false }],
    ]);
    expect(ran).toEqual(["open"]);
  });

  it("a write lands in the editor as one agent edit, outside the undo history, and glows then lands", async () => {
    await openA(true);
    handleBridgeRequest({ kind: "read_section", token: 1, payload: { path: "/n/a.md", heading: "Intro", terminal: 4 } });
    const glowing = () => view.state.field(glowField)?.starts.map((p) => view.state.doc.lineAt(p).number) ?? [];
    const view = editor!.view;
    expect(glowing()).toEqual([1, 2, 3]);
    expect(useWorkingStore.getState().byTerminal[4]).toEqual({ where: "Intro" });
    handleBridgeRequest({ kind: "write_section", token: 2, payload: { path: "/n/a.md", heading: "Intro", operation: "append", content: "New" } });
    expect(glowing()).toEqual([]);
    await flush();
    const text = "# Intro\npara\n\nNew\n\n# Next\nn\n";
    expect(editor!.getDoc()).toBe(text);
    expect(responses()[1].data).toEqual({ ok: true, data: { applied: true, baseHash: sectionHash("# Intro\npara\n\nNew\n\n") } });
    await new Promise((r) => requestAnimationFrame(() => r(null)));
    expect(view.state.field(flashField)).toMatchObject({ actor: "agent" });
    expect(view.state.doc.lineAt(view.state.field(flashField)!.pos).number).toBe(3);
    expect(undo(editor!.view)).toBe(false);
    expect(hasAgentTurn(editor!.view.state)).toBe(true);
    undoAgentEdit(editor!.view);
    expect(editor!.getDoc()).toBe("# Intro\npara\n\n# Next\nn\n");
  });

  it("without an editor a write is a document edit that autosaves", async () => {
    vi.useFakeTimers();
    try {
      await openA(false);
      handleBridgeRequest({ kind: "write_section", token: 5, payload: { path: "/n/a.md", operation: "prepend", content: "Top" } });
      expect(useDocumentStore.getState().currentText()).toBe("Top\n\n# Intro\npara\n\n# Next\nn\n");
      await vi.advanceTimersByTimeAsync(2000);
      expect(world.files.get("/n/a.md")).toBe("Top\n\n# Intro\npara\n\n# Next\nn\n");
    } finally {
      vi.useRealTimers();
    }
  });

  it("a refused write changes nothing and carries the current text", async () => {
    await openA(true);
    handleBridgeRequest({ kind: "write_section", token: 9, payload: { path: "/n/a.md", heading: "Intro", operation: "replace", content: "x", baseHash: "0000000000000000" } });
    await flush();
    expect(responses()[0].data).toEqual({
      ok: false,
      error: { code: "CONFLICT", params: { content: "# Intro\npara\n\n", baseHash: sectionHash("# Intro\npara\n\n") } },
    });
    expect(editor!.getDoc()).toBe("# Intro\npara\n\n# Next\nn\n");
  });

  it("the context names session tabs, the selection and the heading at the top", async () => {
    await openA(true);
    useWorkspaceStore.setState({
      tabs: [{ path: "/n/a.md", pinned: true, mode: "source", session: { waitId: 3 } }, { path: "/n/b.md", pinned: true, mode: "live", session: { waitId: 4, source: "codex" } }],
    });
    editor!.view.dispatch({ selection: { anchor: 2, head: 7 } });
    handleBridgeRequest({ kind: "context", token: 1 });
    await flush();
    const data = responses()[0].data;
    expect(data.tabs).toEqual([
      { path: "/n/a.md", mode: "source", session: "cli" },
      { path: "/n/b.md", mode: "live", session: "codex" },
    ]);
    expect(data.selection).toBe("Intro");
    expect(data.visibleHeading).toBe("Intro");
    expect(Object.keys(data)).toEqual(["folder", "tabs", "active", "availableCommands", "selection", "visibleHeading"]);
  });

  it("reaches the page through the shell's event", async () => {
    await openA(false);
    const stop = startBridgeListener();
    world.shell.emit("ql:bridge-request", { kind: "read_section", token: 11, payload: { path: "/n/a.md", heading: "Gone" } });
    stop();
    world.shell.emit("ql:bridge-request", { kind: "context", token: 12 });
    await flush();
    expect(responses()).toEqual([{ token: 11, data: { ok: false, error: { code: "NOT_FOUND", params: { heading: "Gone" } } } }]);
  });
});

describe("cutSelection", () => {
  it.each([
    ["a".repeat(2001), 2000],
    ["a".repeat(1999) + "😀" + "b", 1999],
    ["a".repeat(1998) + "😀" + "b", 2000],
    ["short", 5],
  ])("keeps whole characters (%#)", (text, length) => {
    const cut = cutSelection(text);
    expect(cut.length).toBe(length);
    expect(JSON.parse(JSON.stringify(cut))).toBe(cut);
    expect(/[\ud800-\udbff]$/.test(cut)).toBe(false);
  });
});
