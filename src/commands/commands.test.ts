import { EditorState } from "@codemirror/state";
import { EditorView } from "@codemirror/view";
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { resetNotices, useNotices } from "../call/notices";
import { useDocumentStore } from "../documents/store";
import { setCurrentEditor, type EditorHandle } from "../editor/core/state";
import { pushDismissible } from "../ground/controls/dismiss";
import { leftPeek } from "../frame/leftPeek";
import { useWindowStore } from "../ground/windowStore";
import { resetWorkspaceStore, useWorkspaceStore, watchDocumentPath } from "../workspace/store";
import { makeWorld, type World } from "../workspace/testWorld";
import { commandState, getCommand, runCommandAsync } from "./framework";
import { installGlobalKeyHandler } from "./keys";
import { registerAppCommands } from "../frame/commands/register";
import { usePaletteStore } from "./stores";

const ws = () => useWorkspaceStore.getState();
const state = (id: string, ctx = {}) => commandState(getCommand(id)!, ctx);
const notices = () => useNotices.getState().notices.map((n) => n.msg);

const solo = { mode: "live", setSoloMode: vi.fn((m: string) => void (solo.mode = m)), getSoloMode: () => solo.mode };
let world: World;

beforeAll(() => {
  Object.defineProperty(navigator, "platform", { configurable: true, value: "Linux x86_64" });
  registerAppCommands(solo);
});

beforeEach(() => {
  localStorage.clear();
  resetNotices();
  resetWorkspaceStore();
});
afterEach(() => {
  world?.remove();
  setCurrentEditor(null);
});

async function home(paths: string[], extra: Parameters<typeof makeWorld>[1] = {}) {
  world = makeWorld(paths, extra);
  watchDocumentPath();
  ws().setDefaultRoot("/h");
  await ws().enterHome("/h");
  return world;
}

const documentStorePath = () => useDocumentStore.getState().path;

function press(key: string, mods: { ctrl?: boolean; shift?: boolean; alt?: boolean } = {}) {
  const ev = new KeyboardEvent("keydown", {
    key,
    ctrlKey: !!mods.ctrl,
    shiftKey: !!mods.shift,
    altKey: !!mods.alt,
    bubbles: true,
    cancelable: true,
  });
  document.body.dispatchEvent(ev);
  return ev;
}

const settle = () => new Promise((r) => setTimeout(r, 0));

function editorWith(doc: string, cursor: number, readOnly = false): EditorView {
  const view = new EditorView({
    state: EditorState.create({ doc, selection: { anchor: cursor }, extensions: EditorState.readOnly.of(readOnly) }),
    parent: document.body,
  });
  setCurrentEditor({ view } as unknown as EditorHandle);
  return view;
}

describe("tabs from the keyboard", () => {
  it("with four tabs Ctrl+9 activates the fourth and Ctrl+5 none", async () => {
    await home(["/h/a.md", "/h/b.md", "/h/c.md", "/h/d.md"]);
    for (const p of ["/h/a.md", "/h/b.md", "/h/c.md", "/h/d.md"]) await ws().openPath(p, { pin: true });
    await ws().openPath("/h/a.md");
    const remove = installGlobalKeyHandler();
    try {
      expect(press("9", { ctrl: true }).defaultPrevented).toBe(true);
      await vi.waitFor(() => expect(documentStorePath()).toBe("/h/d.md"));
      expect(press("5", { ctrl: true }).defaultPrevented).toBe(true);
      await settle();
      expect(documentStorePath()).toBe("/h/d.md");
    } finally {
      remove();
    }
  });
});

describe("file commands", () => {
  it("a query notes/ideas creates ideas.md under notes, refreshes notes then the root, opens it pinned", async () => {
    await home(["/h/a.md"], {
      extra: {
        create_note: (a) => {
          world.files.set((a as { path: string }).path, "");
          return { ok: null };
        },
      },
    });
    const refreshed: string[] = [];
    const refreshDir = ws().refreshDir;
    useWorkspaceStore.setState({ refreshDir: async (p: string) => void refreshed.push(p) } as never);
    try {
      expect(await runCommandAsync("file.createFromQuery", { path: "/h", text: " notes/ideas " }, { source: "palette" })).toBe(true);
    } finally {
      useWorkspaceStore.setState({ refreshDir } as never);
    }
    expect(world.calls("create_note")).toEqual([{ path: "/h/notes/ideas.md" }]);
    expect(refreshed).toEqual(["/h/notes", "/h"]);
    expect(ws().tabs).toMatchObject([{ path: "/h/notes/ideas.md", pinned: true }]);
  });

  it("rename and delete say why they cannot run", async () => {
    await home(["/h/a.md"]);
    expect(state("file.rename")).toEqual({ state: "disabled", reason: "Requires an open tab" });
    expect(state("file.delete", { path: "/h/" })).toEqual({
      state: "disabled",
      reason: "The open folder itself can't be deleted here",
    });
    expect(state("file.rename", { path: "/h", surface: "tree" })).toEqual({
      state: "disabled",
      reason: "The open folder itself can't be renamed here",
    });
  });

  it("a blank text makes an empty note and says the clipboard held none", async () => {
    await home([], {
      extra: {
        create_note: (a) => {
          world.files.set((a as { path: string }).path, "");
          return { ok: null };
        },
      },
    });
    expect(await runCommandAsync("file.newFromText", { text: "  \n" })).toBe(true);
    expect(world.calls("create_note")).toHaveLength(1);
    expect(notices()).toContain("The clipboard held no text — created an empty note");
  });
});

describe("modes", () => {
  it("mode.cycle moves the tab's mode on; an unknown mode goes to live; with no tab the solo mode moves", async () => {
    await home(["/h/a.md"]);
    solo.mode = "reading";
    await runCommandAsync("mode.cycle");
    expect(solo.mode).toBe("live");
    await ws().openPath("/h/a.md", { pin: true });
    await runCommandAsync("mode.cycle");
    expect(ws().tabs[0].mode).toBe("source");
    useWorkspaceStore.setState({ tabs: [{ ...ws().tabs[0], mode: "odd" as never }] });
    await runCommandAsync("mode.cycle");
    expect(ws().tabs[0].mode).toBe("live");
  });
});

describe("edit commands", () => {
  it.each([
    ["mid-line", "abcdef", 3, "abc\n- [ ] @agent def", 17],
    ["line start", "abc\ndef", 4, "abc\n- [ ] @agent def", 17],
  ])("insert agent task at %s", async (_, doc, at, text, cursor) => {
    const view = editorWith(doc, at);
    expect(await runCommandAsync("edit.insertAgentTask")).toBe(true);
    expect(view.state.doc.toString()).toBe(text);
    expect(view.state.selection.main.head).toBe(cursor);
    view.destroy();
  });

  it("cut in reading mode is disabled for reading mode, not for the missing selection", () => {
    const view = editorWith("text", 0, true);
    expect(state("edit.cut")).toEqual({ state: "disabled", reason: "Not editable in reading mode" });
    view.destroy();
  });

  it("undo of an agent edit is disabled while there is none", () => {
    const view = editorWith("text", 0);
    expect(state("edit.undoAgentEdit")).toEqual({ state: "disabled", reason: "No agent edit to undo" });
    view.destroy();
  });
});

describe("windows", () => {
  function windowShell(frame: { x: number; y: number; width: number; height: number }, scale = 2) {
    return makeWorld([], {
      extra: {
        "plugin:window|is_fullscreen": { ok: false },
        "plugin:window|is_maximized": { ok: false },
        "plugin:window|scale_factor": { ok: scale },
        "plugin:window|outer_position": () => ({ ok: { x: frame.x * scale, y: frame.y * scale } }),
        "plugin:window|inner_size": () => ({ ok: { width: frame.width * scale, height: frame.height * scale } }),
        "plugin:window|set_size": (a) => {
          const v = (a as { value: { Logical: { width: number; height: number } } }).value.Logical;
          Object.assign(frame, v);
          return { ok: null };
        },
        "plugin:window|set_position": (a) => {
          const v = (a as { value: { Logical: { x: number; y: number } } }).value.Logical;
          Object.assign(frame, v);
          return { ok: null };
        },
        "plugin:window|close": { ok: null },
      },
    });
  }

  it("the mini window toggles to 600 by 480 and back; a resized mini window shrinks again", async () => {
    useWindowStore.setState({ miniFrom: null });
    const frame = { x: 40, y: 50, width: 790, height: 600 };
    world = windowShell(frame);
    await runCommandAsync("window.toggleMini");
    expect(frame).toEqual({ x: 40, y: 50, width: 600, height: 480 });
    await runCommandAsync("window.toggleMini");
    expect(frame).toEqual({ x: 40, y: 50, width: 790, height: 600 });
    await runCommandAsync("window.toggleMini");
    Object.assign(frame, { width: 700, height: 480.5 });
    await runCommandAsync("window.toggleMini");
    expect(frame).toEqual({ x: 40, y: 50, width: 600, height: 480 });
    expect(useWindowStore.getState().miniFrom).toEqual({ x: 40, y: 50, width: 700, height: 480.5 });
  });

  it("close tab or window: a modal layer is dismissed first; with no tab the window closes", async () => {
    world = windowShell({ x: 0, y: 0, width: 800, height: 600 });
    const dismiss = vi.fn();
    const remove = pushDismissible({ modal: true, dismiss });
    try {
      expect(await runCommandAsync("window.closeTabOrWindow", {}, { source: "native-menu" })).toBe(true);
      expect(dismiss).toHaveBeenCalledTimes(1);
      expect(world.calls("plugin:window|close")).toHaveLength(0);
    } finally {
      remove();
    }
    await runCommandAsync("window.closeTabOrWindow", {}, { source: "native-menu" });
    expect(world.calls("plugin:window|close")).toHaveLength(1);
  });

  it("a keyboard palette key is swallowed but runs nothing while a modal layer is open", async () => {
    usePaletteStore.setState({ open: false });
    const remove = installGlobalKeyHandler();
    const layer = pushDismissible({ modal: true, dismiss: () => {} });
    try {
      expect(press("p", { ctrl: true }).defaultPrevented).toBe(true);
      expect(usePaletteStore.getState().open).toBe(false);
    } finally {
      layer();
      remove();
    }
    const layer2 = pushDismissible({ modal: true, dismiss: () => {} });
    try {
      expect(await runCommandAsync("palette.openCommands", {}, { source: "ui" })).toBe(true);
      expect(usePaletteStore.getState()).toMatchObject({ open: true, initialQuery: ">", mode: "default" });
    } finally {
      layer2();
    }
  });
});

describe("left region", () => {
  it("where it cannot dock, the toggle pins the peek, then drops it and holds it shut", async () => {
    vi.useFakeTimers();
    try {
      leftPeek.reset();
      useWorkspaceStore.setState({ regions: { ...ws().regions, left: { open: ["files"], docked: false } } });
      Object.defineProperty(window, "innerWidth", { configurable: true, value: 500 });
      await runCommandAsync("view.toggleLeftRegion");
      expect(leftPeek.get()).toBe(true);
      expect(leftPeek.pinned()).toBe(true);
      await runCommandAsync("view.toggleLeftRegion");
      expect(leftPeek.get()).toBe(false);
      leftPeek.enter();
      vi.advanceTimersByTime(200);
      expect(leftPeek.get()).toBe(false);
      leftPeek.leave();
      leftPeek.enter();
      vi.advanceTimersByTime(150);
      expect(leftPeek.get()).toBe(true);
    } finally {
      leftPeek.reset();
      vi.useRealTimers();
    }
  });

  it("where it can dock, the toggle docks the region and collapses it again", async () => {
    Object.defineProperty(window, "innerWidth", { configurable: true, value: 1400 });
    useWorkspaceStore.setState({ regions: { ...ws().regions, left: { open: ["files"], docked: false } } });
    await runCommandAsync("view.toggleLeftRegion");
    expect(ws().regions.left.docked).toBe(true);
    await runCommandAsync("view.toggleLeftRegion");
    expect(ws().regions.left.docked).toBe(false);
  });
});

