import { EditorView } from "@codemirror/view";
import { afterEach, describe, expect, it, vi } from "vitest";
import { AGENT, registerCommands, type CommandDef } from "../commands/framework";
import { editorContextMenu } from "./EditorHost";
import { OUTLINE_REFRESH_MS, useOutlineItems } from "./outline";
import { overlayFits } from "./OutlineOverlay";
import { createEditorState } from "./state";
import "./testDom";

afterEach(() => vi.useRealTimers());

describe("outline items", () => {
  it("are set when the editor is made, 120 ms after typing pauses, and cleared when it goes", () => {
    vi.useFakeTimers();
    const view = new EditorView({ state: createEditorState({ doc: "# One\n\ntext\n" }), parent: document.body });
    expect(useOutlineItems.getState().items.map((h) => h.text)).toEqual(["One"]);
    view.dispatch({ changes: { from: view.state.doc.length, insert: "## Two\n" } });
    vi.advanceTimersByTime(OUTLINE_REFRESH_MS - 20);
    view.dispatch({ changes: { from: view.state.doc.length, insert: "### Three\n" } });
    vi.advanceTimersByTime(OUTLINE_REFRESH_MS - 20);
    expect(useOutlineItems.getState().items).toHaveLength(1);
    vi.advanceTimersByTime(30);
    expect(useOutlineItems.getState().items.map((h) => [h.text, h.level])).toEqual([
      ["One", 1],
      ["Two", 2],
      ["Three", 3],
    ]);
    view.destroy();
    expect(useOutlineItems.getState().items).toEqual([]);
  });
});

describe("overlay room", () => {
  it.each([
    [192, false, true],
    [191, false, false],
    [180, true, true],
    [180, false, false],
    [168, true, true],
    [167, true, false],
  ])("room %i px, shown %s → %s", (room, shown, fits) => expect(overlayFits(room, shown)).toBe(fits));
});

describe("editor context menu", () => {
  const cmd = (id: string, extra: Partial<CommandDef> = {}): CommandDef => ({
    id,
    agent: AGENT.execute,
    title: () => id,
    group: "edit",
    run: () => {},
    ...extra,
  });

  it("keeps its groups, drops unregistered and hidden commands, and names the link row for a selection", () => {
    registerCommands([
      cmd("edit.cut"),
      cmd("edit.insertLink"),
      cmd("edit.find", { disabledReason: () => "no" }),
      cmd("edit.insertDate", { when: () => false }),
    ]);
    const view = new EditorView({ state: createEditorState({ doc: "x" }) });
    const labels = (inSelection: boolean) =>
      editorContextMenu(view, { inSelection, imagePath: null }).map((r) => ("separator" in r && r.separator ? "—" : (r as { label: string }).label));
    expect(labels(false)).toEqual(["edit.cut", "—", "edit.insertLink", "edit.find"]);
    expect(labels(true)).toEqual(["edit.cut", "—", "Turn into link", "edit.find"]);
    const find = editorContextMenu(view, { inSelection: false, imagePath: null }).at(-1) as { disabled?: string };
    expect(find.disabled).toBe("no");
    view.destroy();
  });
});
