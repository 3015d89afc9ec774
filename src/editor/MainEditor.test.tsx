import { syntaxTree } from "@codemirror/language";
import { act, cleanup, render } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { installCommandsHost, registerCommands } from "../commands/framework";
import { appCommandList } from "../frame/commands/register";
import { positionOf } from "../workspace/homeMemory";
import { resetWorkspaceStore, useWorkspaceStore, watchDocumentPath } from "../workspace/store";
import { makeWorld, type World } from "../workspace/testWorld";
import { MainEditor } from "./MainEditor";
import { ensureSyntaxTreeInView } from "./markdown";
import { outOfTime } from "./parseClockTesting";
import { currentEditor, type EditorHandle } from "./state";
import "./testDom";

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
