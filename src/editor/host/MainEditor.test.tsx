import { syntaxTree } from "@codemirror/language";
import type { EditorView } from "@codemirror/view";
import { act, cleanup, render } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { installCommandsHost, registerCommands } from "../../commands/framework";
import { appCommandList } from "../../frame/commands/register";
import { browserServices, installServices } from "../../frame/services";
import { positionOf } from "../../workspace/homeMemory";
import { resetWorkspaceStore, useWorkspaceStore, watchDocumentPath } from "../../workspace/store";
import { makeWorld, type World } from "../../workspace/testWorld";
import { MainEditor } from "./MainEditor";
import { ensureSyntaxTreeInView } from "../syntax/markdown";
import { outOfTime } from "../syntax/parseClockTesting";
import { part, press } from "../widgets/partEditorTesting";
import { currentEditor, type EditorHandle } from "../core/state";
import "../core/testDom";

const ws = () => useWorkspaceStore.getState();
const editor = () => currentEditor() as EditorHandle;
let world: World;

beforeEach(() => {
  localStorage.clear();
  resetWorkspaceStore();
});
afterEach(() => {
  cleanup();
  world?.remove();
});

/** A world whose reads of a path, once held, wait until that path is released. */
function worldHolding(files: Record<string, string>) {
  const gates = new Map<string, { wait: Promise<void>; open(): void }>();
  world = makeWorld(files, {
    extra: {
      read_file: (a) => {
        const path = (a as { path: string }).path;
        const answer = { path, content: files[path] };
        const gate = gates.get(path);
        return { ok: gate ? gate.wait.then(() => answer) : answer };
      },
    },
  });
  watchDocumentPath();
  return {
    hold(path: string) {
      let open = () => {};
      const wait = new Promise<void>((r) => (open = r));
      gates.set(path, { wait, open });
    },
    release: (path: string) => act(async () => gates.get(path)?.open()),
  };
}

const settle = () => act(() => new Promise((r) => setTimeout(r, 0)));

describe("positions across a home switch", () => {
  it("a document whose read ends after the next home was entered is not shown there, nor remembered in it", async () => {
    const reads = worldHolding({ "/one/x.md": "x text", "/two/a.md": "a text", "/two/b.md": "b text here" });
    ws().setDefaultRoot("/one");
    await ws().enterHome("/one");
    await ws().openTab("/one/x.md", { pin: true });
    await ws().enterHome("/two");
    await ws().openTab("/two/a.md", { pin: true });
    render(<MainEditor />);
    reads.hold("/two/b.md");
    reads.hold("/one/x.md");
    const opening = ws().openTab("/two/b.md", { pin: true });
    const entering = ws().enterHome("/one");
    while (ws().home.root !== "/one") await settle();
    await reads.release("/two/b.md");
    await act(() => opening);
    expect(editor().docPath).not.toBe("/two/b.md");
    await reads.release("/one/x.md");
    await act(() => entering);
    expect(editor().docPath).toBe("/one/x.md");
    act(() => editor().view.dispatch({ selection: { anchor: 2, head: 3 } }));
    await act(() => ws().enterHome("/two"));
    expect(positionOf("/one", "/two/b.md")).toBeNull();
    expect(positionOf("/one", "/one/x.md")).toMatchObject({ anchor: 2, head: 3 });
  });
});

describe("typing in a long document", () => {
  const section = (i: number) => `## Section ${i}\n\nSome *text* and a [link](page-${i}.md).\n\n- item\n  - nested\n\n`;
  const long = Array.from({ length: 3000 }, (_, i) => section(i)).join("");

  it.each([
    ["a preview tab", false, false],
    ["a pinned tab", true, true],
  ])("a keystroke at the end of %s leaves it pinned, and only a pin still to do parses the document up to the cursor", async (_, pinned, short) => {
    registerCommands(appCommandList({ setSoloMode: () => {}, getSoloMode: () => "live" }));
    installCommandsHost({ growTree: ensureSyntaxTreeInView });
    world = makeWorld({ "/one/long.md": long });
    watchDocumentPath();
    ws().setDefaultRoot("/one");
    await ws().enterHome("/one");
    await ws().openTab("/one/long.md", { pin: pinned });
    render(<MainEditor />);
    while (editor()?.docPath !== "/one/long.md") await settle();
    const view = editor().view;
    const end = view.state.doc.length;
    // Parse time runs out at once, so the edit leaves the tree short of the end.
    outOfTime(() =>
      act(() => view.dispatch({ changes: { from: end, insert: "x" }, selection: { anchor: end + 1 }, userEvent: "input.type" })),
    );
    expect(ws().tabs.find((t) => t.path === "/one/long.md")?.pinned).toBe(true);
    expect(syntaxTree(view.state).length < view.state.doc.length).toBe(short);
  });
});

function type(view: EditorView, insert: string) {
  const { from, to } = view.state.selection.main;
  view.dispatch({ changes: { from, to, insert }, selection: { anchor: from + insert.length }, userEvent: "input.type" });
}

describe("the document store's host, as the window's services install it", () => {
  // Without the host the cell's text is saved as typed, the table left unformatted.
  it("a table whose cell is being edited is saved as the editor leaves it when its document is left", async () => {
    world = makeWorld({ "/one/a.md": "|a|b|\n|-|-|\n|1|2|\n\nend", "/one/b.md": "b" });
    const remove = installServices(browserServices());
    try {
      watchDocumentPath();
      ws().setDefaultRoot("/one");
      await ws().enterHome("/one");
      await ws().openTab("/one/a.md");
      render(<MainEditor />);
      while (editor()?.docPath !== "/one/a.md") await settle();
      press(editor().view.contentDOM.querySelector('.ql-table [data-ql-row="1"][data-ql-col="0"]')!);
      await settle();
      const cell = part(editor());
      cell.dispatch({ selection: { anchor: 0 } });
      type(cell, "9");
      await settle();
      await act(() => ws().openTab("/one/b.md"));
      while (editor()?.docPath !== "/one/b.md") await settle();
      expect(world.files.get("/one/a.md")).toBe("| a   | b   |\n| --- | --- |\n| 91  | 2   |\n\nend");
    } finally {
      remove();
    }
  });
});
