import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { resetNotices } from "../call";
import type { Answer } from "../call/testShell";
import { translate } from "../i18n";
import { localDate } from "../lib/paths";
import { resetWorkspaceStore, useWorkspaceStore, watchDocumentPath } from "./store";
import { makeWorld, type World } from "./testWorld";
import {
  deleteEntry,
  newNote,
  nextNotePath,
  noteFileName,
  renamedFileName,
  renameEntry,
  saveBufferAsNote,
  validateEntryName,
  validateNoteName,
} from "./fileOps";
import { AUTOSAVE_DELAY_MS, useDocumentStore } from "../documents/store";
import { shownDoc } from "../documents/testDisk";

const ws = () => useWorkspaceStore.getState();
const doc = () => useDocumentStore.getState();
const tabPaths = () => ws().tabs.map((t) => t.path);
let world: World;
let failing: Record<string, unknown>;

function under(p: string, root: string) {
  return p === root || p.startsWith(root + "/");
}

function fileCommands(): Record<string, (a: unknown) => Answer> {
  const fail = (cmd: string): Answer | null => (cmd in failing ? { err: failing[cmd] } : null);
  return {
    create_note: (a) => {
      const { path } = a as { path: string };
      if (world.files.has(path)) return { err: { code: "CREATE_FAILED", params: { path, detail: "exists" } } };
      world.files.set(path, "");
      return { ok: null };
    },
    trash_path: (a) => {
      const { path } = a as { path: string };
      const f = fail("trash_path");
      if (f) return f;
      for (const k of [...world.files.keys()]) if (under(k, path)) world.files.delete(k);
      return { ok: null };
    },
    rename_path: (a) => {
      const { path, newName } = a as { path: string; newName: string };
      const f = fail("rename_path");
      if (f) return f;
      const to = path.slice(0, path.lastIndexOf("/") + 1) + newName;
      for (const [k, v] of [...world.files]) {
        if (!under(k, path)) continue;
        world.files.delete(k);
        world.files.set(to + k.slice(path.length), v);
      }
      return { ok: to };
    },
  };
}

async function enter(files: Record<string, string>, root = "/n", defaultRoot = "/home/u/Quillory") {
  world = makeWorld(files, { extra: fileCommands() });
  watchDocumentPath();
  ws().setDefaultRoot(defaultRoot);
  await ws().enterHome(root);
}

// Which commands touched a path, in order: the watch and the move must come in the right order.
function trail(path: string) {
  return world.shell.calls
    .filter((c) => (c.args as { path?: string })?.path === path && /watch|trash|rename|write/.test(c.cmd))
    .map((c) => c.cmd);
}

beforeEach(() => {
  localStorage.clear();
  resetNotices();
  resetWorkspaceStore();
  failing = {};
});
afterEach(() => {
  vi.useRealTimers();
  world?.remove();
});

describe("names", () => {
  it.each([
    ["  plan  ", "plan.md"],
    ["data.csv", "data.csv"],
    ["draft.", "draft..md"],
    ["v1.2 notes", "v1.2 notes"],
    ["   ", ""],
  ])("noteFileName(%j) is %j", (typed, name) => expect(noteFileName(typed)).toBe(name));

  it.each([
    ["cover", "shot.png", "cover.png"],
    ["cover.jpg", "shot.png", "cover.jpg"],
    ["ideas", "notes.md", "ideas.md"],
    [" x ", "a.JPEG", "x.JPEG"],
  ])("renamedFileName(%j, %j) is %j", (typed, current, name) => expect(renamedFileName(typed, current)).toBe(name));

  it.each([
    ["Notes.md", ["notes.md"], "fileOps.nameExists"],
    ["a/b.md", [], "fileOps.nameInvalidChars"],
    ["c:d.md", [], "fileOps.nameInvalidChars"],
    ["", [], "fileOps.nameEmpty"],
    ["  ", [], "fileOps.nameEmpty"],
    ["pic.png", [], "fileOps.nameIsImage"],
    ["fresh.md", ["notes.md"], null],
  ])("validateNoteName(%j) with siblings %j", (name, siblings, key) => {
    expect(validateNoteName(name, siblings)).toBe(key === null ? null : translate(key));
  });

  it("a folder may take an image's name", () => {
    expect(validateEntryName("pic.png", ["other"])).toBeNull();
  });
});

describe("new notes", () => {
  it("the first free Untitled name, or the date in the default home", async () => {
    await enter({ "/n/Untitled.md": "", "/n/Untitled 2.md": "" });
    expect(await nextNotePath()).toEqual({ dir: "/n", path: "/n/Untitled 3.md" });
    await enter({}, "/home/u/Quillory");
    expect((await nextNotePath()).path).toBe(`/home/u/Quillory/${localDate()}.md`);
  });

  it("newNote writes the text, opens the note pinned and asks for its rename", async () => {
    await enter({ "/n/a.md": "a" });
    await newNote("from the clipboard");
    expect(world.files.get("/n/Untitled.md")).toBe("from the clipboard");
    expect(ws().tabs).toEqual([{ path: "/n/Untitled.md", pinned: true, mode: "live" }]);
    expect(ws().renameRequest).toBe("/n/Untitled.md");
    expect(shownDoc()).toMatchObject({ path: "/n/Untitled.md", currentContent: "from the clipboard" });
  });

  it("typing with no document open becomes a note of the current home, opened without a reset", async () => {
    await enter({ "/n/other.md": "" });
    doc().onEdit("typed before any file");
    const version = doc().docVersion;
    await saveBufferAsNote();
    expect(world.files.get("/n/Untitled.md")).toBe("typed before any file");
    expect(tabPaths()).toEqual(["/n/Untitled.md"]);
    expect(doc()).toMatchObject({ path: "/n/Untitled.md", dirty: false, docVersion: version + 1 });
  });

  it("a failed write of the buffer becomes the save error and opens nothing", async () => {
    await enter({ "/n/other.md": "" });
    const base = (window as unknown as { __QUILLORY__: { invoke(c: string, a?: unknown): Promise<unknown> } })
      .__QUILLORY__;
    const invoke = base.invoke.bind(base);
    base.invoke = (c, a) =>
      c === "write_file"
        ? Promise.reject({ code: "SAVE_FAILED", params: { path: "/n/Untitled.md", detail: "read-only" } })
        : invoke(c, a);
    doc().onEdit("x");
    await saveBufferAsNote();
    expect(doc()).toMatchObject({ path: null, saveError: "Failed to save /n/Untitled.md: read-only" });
    expect(tabPaths()).toEqual([]);
  });
});

describe("delete and rename", () => {
  const files = { "/n/d/a.md": "alpha\n", "/n/d/b.md": "bee\n", "/n/c.md": "sea\n" };

  async function openDirty() {
    await enter(files);
    await ws().openPath("/n/d/b.md", { pin: true });
    await ws().openPath("/n/d/a.md", { pin: true });
    doc().onEdit("alpha edited\n");
  }

  it("deleting the open document's folder moves it to the Trash, then closes its tabs; nothing recreates it", async () => {
    await openDirty();
    vi.useFakeTimers();
    await deleteEntry({ path: "/n/d", is_dir: true });
    expect(trail("/n/d/a.md")).toEqual(["watch_file", "write_file", "unwatch_file"]);
    expect([...world.files.keys()]).toEqual(["/n/c.md"]);
    expect(tabPaths()).not.toContain("/n/d/b.md");
    expect(doc().dirty).toBe(false);
    await vi.advanceTimersByTimeAsync(AUTOSAVE_DELAY_MS * 2);
    expect(world.files.has("/n/d/a.md")).toBe(false);
  });

  it("a failed move to the Trash keeps tabs and text and watches the document again", async () => {
    await openDirty();
    failing.trash_path = { code: "TRASH_FAILED", params: { path: "/n/d", detail: "no trash" } };
    await expect(deleteEntry({ path: "/n/d", is_dir: true })).rejects.toMatchObject({ code: "TRASH_FAILED" });
    expect(tabPaths()).toEqual(["/n/d/b.md", "/n/d/a.md"]);
    expect(shownDoc()).toMatchObject({ path: "/n/d/a.md", currentContent: "alpha edited\n" });
    expect(world.files.get("/n/d/a.md")).toBe("alpha edited\n");
    expect(trail("/n/d/a.md").slice(-3)).toEqual(["write_file", "unwatch_file", "watch_file"]);
  });

  it("deleting another file leaves the open document alone", async () => {
    await openDirty();
    await deleteEntry({ path: "/n/d/b.md", is_dir: false });
    expect(tabPaths()).toEqual(["/n/d/a.md"]);
    expect(doc()).toMatchObject({ path: "/n/d/a.md", dirty: true });
    expect(trail("/n/d/a.md")).not.toContain("unwatch_file");
  });

  it("renaming the open document's folder saves first and keeps it open under the new path", async () => {
    await openDirty();
    await renameEntry({ path: "/n/d", is_dir: true }, "e");
    expect(world.files.get("/n/e/a.md")).toBe("alpha edited\n");
    expect(tabPaths()).toEqual(["/n/e/b.md", "/n/e/a.md"]);
    expect(doc()).toMatchObject({ path: "/n/e/a.md", dirty: false });
    expect(trail("/n/e/a.md")).toEqual(["watch_file"]);
  });

  it("a failed rename rejects, keeps everything and watches the document again", async () => {
    await openDirty();
    failing.rename_path = { code: "NAME_EXISTS", params: { name: "c.md" } };
    await expect(renameEntry({ path: "/n/d/a.md", is_dir: false }, "c.md")).rejects.toMatchObject({
      code: "NAME_EXISTS",
    });
    expect(doc().path).toBe("/n/d/a.md");
    expect(tabPaths()).toEqual(["/n/d/b.md", "/n/d/a.md"]);
    expect(trail("/n/d/a.md").slice(-3)).toEqual(["unwatch_file", "rename_path", "watch_file"]);
  });
});
