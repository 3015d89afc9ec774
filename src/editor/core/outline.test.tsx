import { EditorView, type BlockInfo } from "@codemirror/view";
import { act, cleanup, fireEvent, render } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { AGENT, registerCommands, type CommandDef } from "../../commands/framework";
import { editorContextMenu } from "../host/EditorHost";
import { OUTLINE_REFRESH_MS, useOutlineItems } from "./outline";
import { currentHeadingIndex, OutlineOverlay, overlayFits } from "../host/OutlineOverlay";
import type { HeadingEntry } from "../syntax/headingEntry";
import { headingIndexOf } from "../syntax/headingIndex";
import { createEditorState } from "./state";
import "./testDom";
import OutlinePanel from "../../panels/OutlinePanel";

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
  it("of a long document are set with the editor, before its first frame, in place of the document left", () => {
    vi.useFakeTimers();
    const first = new EditorView({ state: createEditorState({ doc: "# Short\n" }), parent: document.body });
    expect(useOutlineItems.getState().items.map((h) => h.text)).toEqual(["Short"]);
    const doc = Array.from({ length: 6000 }, (_, i) => `## Part ${i}\n\ntext\n`).join("\n");
    first.setState(createEditorState({ doc }));
    expect(useOutlineItems.getState().items).toHaveLength(6000);
    expect(useOutlineItems.getState().items[5999].text).toBe("Part 5999");
    first.destroy();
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

describe("current heading", () => {
  // A view whose visible text starts at `visibleFrom`, each line drawn at the height given for it
  // (a position past the list is below the window), the document 500 characters long.
  const viewAt = (visibleFrom: number, tops: Record<number, number> = {}) =>
    ({
      visibleRanges: [{ from: visibleFrom, to: visibleFrom + 100 }],
      viewport: { from: visibleFrom, to: visibleFrom + 100 },
      state: { doc: { length: 500 } },
      scrollDOM: { getBoundingClientRect: () => ({ top: 40 }) },
      documentTop: 40,
      lineBlockAt: (pos: number) => ({ top: tops[pos] ?? 1000 }),
    }) as unknown as EditorView;
  const heads = (...froms: number[]) => froms.map((from) => ({ from, text: `h${from}`, level: 2 }) as HeadingEntry);
  it.each([
    ["no headings", heads(), viewAt(0), -1],
    ["the text starts above the first heading", heads(100, 200), viewAt(0, { 100: 50 }), -1],
    ["a heading at the top of the text", heads(0, 100), viewAt(0, { 0: 0, 100: 60 }), 0],
    ["the last heading above the text", heads(0, 100, 200, 300, 400), viewAt(250, { 300: 30 }), 2],
    ["a heading at most 8 px below the top counts", heads(0, 100, 200, 300, 400), viewAt(250, { 300: 8, 400: 60 }), 3],
    ["one 9 px below does not", heads(0, 100, 200, 300, 400), viewAt(250, { 300: 9 }), 2],
    ["headings past the document's end are left out", heads(0, 100, 400, 900), viewAt(480), 2],
    ["a long list, read in its middle", heads(...Array.from({ length: 5000 }, (_, i) => i * 10)), viewAt(25_005, { 25_010: 4 }), 2501],
  ])("%s", (_name, items, view, expected) => {
    const long = items.length > 100 ? { ...view, state: { doc: { length: 60_000 } } } : view;
    expect(currentHeadingIndex(long as EditorView, items)).toBe(expected);
  });
});

describe("floating outline of a long document", () => {
  afterEach(() => {
    cleanup();
    vi.restoreAllMocks();
  });

  it("draws the rows in its window and keeps every heading's place", () => {
    const doc = Array.from({ length: 3000 }, (_, i) => `## h${i}\n\ntext\n`).join("\n");
    const view = new EditorView({ state: createEditorState({ doc }), parent: document.body });
    const host = document.createElement("div");
    document.body.appendChild(host);
    // Room at the text's left, as in a wide window.
    vi.spyOn(view.contentDOM, "getBoundingClientRect").mockReturnValue(new DOMRect(300, 0, 600, 800));
    const r = render(<OutlineOverlay view={view} host={{ current: host }} />);
    const rows = () => [...r.container.querySelectorAll("button")].map((b) => b.textContent);
    const list = r.container.querySelector("nav > div") as HTMLDivElement;
    const room = () => [...list.children].reduce((n, el) => n + parseFloat((el as HTMLElement).style.height), 0);
    expect(useOutlineItems.getState().items).toHaveLength(3000);
    expect(rows()[0]).toBe("h0");
    expect(r.container.querySelector('[aria-current="true"]')?.textContent).toBe("h0");
    expect(rows().length).toBeLessThan(100);
    expect(room()).toBe(3000 * 22);
    // Scrolled to its middle, the rows there are drawn, the list as tall as before.
    act(() => {
      list.scrollTop = 2000 * 22;
      fireEvent.scroll(list);
    });
    expect(rows()).toContain("h2000");
    expect(rows()).toContain("h2006");
    expect(rows()).not.toContain("h0");
    expect(room()).toBe(3000 * 22);
    view.destroy();
  });

  it("follows a new outline in the editor's measure pass, not by a layout read right after the edit", async () => {
    const doc = Array.from({ length: 50 }, (_, i) => `## h${i}\n\ntext\n`).join("\n");
    const view = new EditorView({ state: createEditorState({ doc }), parent: document.body });
    const host = document.createElement("div");
    document.body.appendChild(host);
    vi.spyOn(view.contentDOM, "getBoundingClientRect").mockReturnValue(new DOMRect(300, 0, 600, 800));
    // jsdom lays out nothing: each line is drawn 20 px below the one before.
    vi.spyOn(view, "lineBlockAt").mockImplementation((pos) => ({ top: (view.state.doc.lineAt(pos).number - 1) * 20 }) as BlockInfo);
    const r = render(<OutlineOverlay view={view} host={{ current: host }} />);
    const current = () => r.container.querySelector('[aria-current="true"]')?.textContent ?? null;
    expect(current()).toBe("h0");
    // Text above the first heading: the reader is no longer in any section.
    const layoutReads = vi.spyOn(view.scrollDOM, "getBoundingClientRect");
    act(() => {
      view.dispatch({ changes: { from: 0, insert: "intro\n\nmore intro\n\n" } });
      useOutlineItems.getState().set(headingIndexOf(view.state));
    });
    expect(layoutReads).not.toHaveBeenCalled();
    expect(current()).toBe("h0");
    // The editor's next frame.
    await act(() => new Promise((done) => requestAnimationFrame(() => done(undefined))));
    expect(current()).toBeNull();
    view.destroy();
  });
});

describe("outline panel while typing", () => {
  afterEach(() => cleanup());

  it("keeps its rows when typing moves every heading, and a click jumps to the heading's place now", () => {
    const jumps: unknown[] = [];
    registerCommands([{ id: "outline.jump", agent: AGENT.execute, title: () => "jump", group: "navigation", run: (ctx) => void jumps.push(ctx.pos) }]);
    const doc = Array.from({ length: 200 }, (_, i) => `## h${i}\n\ntext\n`).join("\n");
    const view = new EditorView({ state: createEditorState({ doc }), parent: document.body });
    render(<OutlinePanel />);
    const rows = () => [...document.querySelectorAll<HTMLElement>("[data-ql-outline]")];
    const before = rows();
    expect(before).toHaveLength(200);
    act(() => {
      view.dispatch({ changes: { from: 0, insert: "typed above every heading\n\n" } });
      useOutlineItems.getState().set(headingIndexOf(view.state));
    });
    const after = rows();
    expect(after.every((row, i) => row === before[i])).toBe(true);
    expect(after[150]!.textContent).toBe("h150");
    fireEvent.click(after[150]!);
    expect(jumps).toEqual([headingIndexOf(view.state)[150]!.from]);
    // A heading whose text changes shows it.
    act(() => {
      const h = headingIndexOf(view.state)[3]!;
      view.dispatch({ changes: { from: h.from + 3, insert: "renamed " } });
      useOutlineItems.getState().set(headingIndexOf(view.state));
    });
    expect(rows()[3]!.textContent).toBe("renamed h3");
    view.destroy();
  });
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
