import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { pushNotice, resetNotices, useNotices } from "../call";
import { enqueueDiskWrite, saveText } from "./diskQueue";
import type { Text } from "@codemirror/state";
import { createEditor, createEditorState, type EditorHandle } from "../editor/core/state";
import {
  AUTOSAVE_DELAY_MS,
  AUTOSAVE_MAX_WAIT_MS,
  forgetUnsaved,
  hasUnsavableText,
  installDocumentHost,
  SAVE_RETRY_MS,
  unsavablePaths,
  useDocumentStore,
} from "./store";
import { type FakeDisk, installFakeDisk, shownDoc } from "./testDisk";

let disk: FakeDisk;
const doc = () => useDocumentStore.getState();
const saveFailed = { code: "SAVE_FAILED", params: { path: "/n/a.md", detail: "disk full" } };

beforeEach(async () => {
  vi.useFakeTimers({ now: 1_000_000 });
  resetNotices();
  disk = installFakeDisk();
  doc().clear();
  useDocumentStore.setState({ docVersion: 0 });
  disk.files.set("/n/a.md", "one\n");
  disk.files.set("/n/b.md", "bee\n");
  await doc().openFile("/n/a.md");
  disk.calls.length = 0;
});
afterEach(async () => {
  forgetUnsaved(unsavablePaths());
  doc().clear();
  await vi.runAllTimersAsync();
  disk.remove();
  vi.useRealTimers();
});

describe("autosave", () => {
  it("steady typing is saved at the latest 5 s after its first key", async () => {
    for (let t = 0; t < 12_000; t += 200) {
      doc().onEdit(`typed ${t}\n`);
      await vi.advanceTimersByTimeAsync(200);
    }
    const times = disk.writes().map((w) => Number(/\d+/.exec(w.content)![0]));
    expect(times.length).toBeGreaterThanOrEqual(2);
    expect(times[0]).toBeLessThanOrEqual(AUTOSAVE_MAX_WAIT_MS);
    expect(times[1] - times[0]).toBeLessThanOrEqual(AUTOSAVE_MAX_WAIT_MS + 200);
  });

  it.each([
    ["a paste of 256 KiB is written in the turn it came in", "one\n" + "p".repeat(256 * 1024), 1],
    ["a cut of as much too", "", 1],
    ["a smaller paste waits for the quiet period", "one\n" + "p".repeat(256 * 1024 - 1), 0],
  ])("%s", async (_, after, writes) => {
    const large = "one\n" + "p".repeat(256 * 1024);
    if (after === "") {
      disk.files.set("/n/a.md", large);
      await doc().openFile("/n/a.md");
      disk.calls.length = 0;
    }
    doc().onEdit(after);
    await vi.advanceTimersByTimeAsync(0);
    expect(disk.writes().map((w) => w.content)).toEqual(writes ? [after] : []);
    await vi.advanceTimersByTimeAsync(AUTOSAVE_DELAY_MS);
    expect(disk.files.get("/n/a.md")).toBe(after);
    expect(doc().dirty).toBe(false);
  });

  it("edits 1,000 ms apart give one write 1,500 ms after the last", async () => {
    doc().onEdit("one 1\n");
    await vi.advanceTimersByTimeAsync(1000);
    doc().onEdit("one 12\n");
    await vi.advanceTimersByTimeAsync(1000);
    doc().onEdit("one 123\n");
    await vi.advanceTimersByTimeAsync(AUTOSAVE_DELAY_MS - 1);
    expect(disk.writes()).toEqual([]);
    expect(doc().dirty).toBe(true);
    await vi.advanceTimersByTimeAsync(1);
    expect(disk.writes()).toEqual([{ path: "/n/a.md", content: "one 123\n" }]);
    expect(doc()).toMatchObject({ dirty: false, savedContent: "one 123\n", lastSavedAt: Date.now() });
  });

  it("typing while a save is on its way stays dirty and is written by the next timer", async () => {
    disk.hold = true;
    doc().onEdit("one two\n");
    await vi.advanceTimersByTimeAsync(AUTOSAVE_DELAY_MS);
    doc().onEdit("one two three\n");
    disk.release();
    await vi.advanceTimersByTimeAsync(0);
    expect(doc()).toMatchObject({ savedContent: "one two\n", dirty: true });
    disk.hold = false;
    await vi.advanceTimersByTimeAsync(AUTOSAVE_DELAY_MS);
    expect(disk.files.get("/n/a.md")).toBe("one two three\n");
    expect(doc().dirty).toBe(false);
  });

  it("an edit back to the saved text is clean and its timer writes nothing", async () => {
    doc().onEdit("one!\n");
    expect(doc().dirty).toBe(true);
    doc().onEdit("one\n");
    expect(doc().dirty).toBe(false);
    await vi.advanceTimersByTimeAsync(AUTOSAVE_DELAY_MS * 2);
    expect(disk.writes()).toEqual([]);
  });

  it("flush writes at once; with nothing pending it writes nothing", async () => {
    await doc().flush();
    expect(disk.writes()).toEqual([]);
    doc().onEdit("now\n");
    await doc().flush();
    expect(disk.files.get("/n/a.md")).toBe("now\n");
    await vi.advanceTimersByTimeAsync(AUTOSAVE_DELAY_MS);
    expect(disk.writes()).toHaveLength(1);
  });

  it("a flush behind a running save writes the newest text once", async () => {
    disk.hold = true;
    doc().onEdit("first\n");
    await vi.advanceTimersByTimeAsync(AUTOSAVE_DELAY_MS);
    doc().onEdit("second\n");
    const flushed = doc().flush();
    disk.release();
    await vi.advanceTimersByTimeAsync(0);
    disk.release();
    await flushed;
    expect(disk.writes().map((w) => w.content)).toEqual(["first\n", "second\n"]);
    expect(doc().dirty).toBe(false);
  });

  it("a file with a mark and both line ends keeps them, line by line; the editor sees neither", async () => {
    disk.files.set("/n/w.md", "\uFEFFa\r\nb\nc");
    expect(await doc().openFile("/n/w.md")).toBe("a\nb\nc");
    expect(doc().currentText()).toBe("a\nb\nc");
    doc().onEdit("a\nb\nc\nd");
    await doc().flush();
    // The line typed after the last one ends as the line before it does.
    expect(disk.files.get("/n/w.md")).toBe("\uFEFFa\r\nb\nc\nd");
  });
});

describe("save failures", () => {
  it("show the message as the save error, no notice, stay dirty; the next good save clears it", async () => {
    pushNotice({ kind: "info", msg: "other" });
    disk.failWrites.set("/n/a.md", saveFailed);
    doc().onEdit("lost?\n");
    await vi.advanceTimersByTimeAsync(AUTOSAVE_DELAY_MS);
    expect(doc()).toMatchObject({ saveError: "Failed to save /n/a.md: disk full", dirty: true, lastSavedAt: null });
    expect(useNotices.getState().notices.map((n) => n.msg)).toEqual(["other"]);
    disk.failWrites.clear();
    doc().onEdit("lost? no\n");
    await vi.advanceTimersByTimeAsync(AUTOSAVE_DELAY_MS);
    expect(doc()).toMatchObject({ saveError: null, dirty: false });
    expect(disk.files.get("/n/a.md")).toBe("lost? no\n");
  });

  it("are tried again by themselves, further apart each time, until the disk takes the text", async () => {
    disk.failWrites.set("/n/a.md", saveFailed);
    doc().onEdit("typed before the disk filled\n");
    await vi.advanceTimersByTimeAsync(AUTOSAVE_DELAY_MS);
    expect(disk.writes()).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(SAVE_RETRY_MS);
    expect(disk.writes()).toHaveLength(2);
    await vi.advanceTimersByTimeAsync(SAVE_RETRY_MS);
    expect(disk.writes()).toHaveLength(2);
    await vi.advanceTimersByTimeAsync(SAVE_RETRY_MS);
    expect(disk.writes()).toHaveLength(3);
    expect(hasUnsavableText()).toBe(true);
    disk.failWrites.clear();
    await vi.advanceTimersByTimeAsync(SAVE_RETRY_MS * 4);
    expect(disk.files.get("/n/a.md")).toBe("typed before the disk filled\n");
    expect(doc()).toMatchObject({ saveError: null, dirty: false });
    expect(hasUnsavableText()).toBe(false);
  });

  it("a document left while its save fails keeps its text, saved by itself once it can be", async () => {
    disk.failWrites.set("/n/a.md", saveFailed);
    doc().onEdit("one and more\n");
    await doc().openFile("/n/b.md");
    expect(unsavablePaths()).toEqual(["/n/a.md"]);
    // Opened again before the disk has room, twice: the text it was left with, not the file's.
    expect(await doc().openFile("/n/a.md")).toBe("one and more\n");
    expect(await doc().openFile("/n/a.md")).toBe("one and more\n");
    expect(doc()).toMatchObject({ dirty: true });
    await doc().openFile("/n/b.md");
    disk.failWrites.clear();
    await vi.advanceTimersByTimeAsync(SAVE_RETRY_MS * 4);
    expect(disk.files.get("/n/a.md")).toBe("one and more\n");
    expect(hasUnsavableText()).toBe(false);
  });

  it("a left document's text merges with what another program wrote to it meanwhile", async () => {
    disk.failWrites.set("/n/a.md", saveFailed);
    doc().onEdit("one\nmine\n");
    await doc().openFile("/n/b.md");
    disk.files.set("/n/a.md", "ONE\n");
    expect(await doc().openFile("/n/a.md")).toBe("ONE\nmine\n");
    expect(doc()).toMatchObject({ savedContent: "ONE\n", dirty: true });
  });

  it("a failed flush before a switch keeps the banner over the next document", async () => {
    disk.failWrites.set("/n/a.md", saveFailed);
    doc().onEdit("unsaved\n");
    await doc().openFile("/n/b.md");
    expect(doc()).toMatchObject({ path: "/n/b.md", saveError: "Failed to save /n/a.md: disk full" });
  });

  it("the queue runs writes in order and goes on past a failing one", async () => {
    const order: string[] = [];
    disk.failWrites.set("/x/bad", saveFailed);
    const results = await Promise.all([
      saveText("/x/one", "1"),
      saveText("/x/bad", "2"),
      enqueueDiskWrite(async () => {
        order.push(disk.writes().map((w) => w.path).join(" "));
        throw new Error("boom");
      }).catch(() => "rejected"),
      saveText("/x/three", "3"),
    ]);
    expect(results).toEqual([true, false, "rejected", true]);
    expect(order).toEqual(["/x/one /x/bad"]);
    expect(disk.writes().map((w) => w.path)).toEqual(["/x/one", "/x/bad", "/x/three"]);
  });
});

describe("switching, clearing and moving", () => {
  it("a save ending after a switch changes nothing in the new document", async () => {
    disk.hold = true;
    doc().onEdit("late\n");
    const saving = doc().flush();
    doc().adoptDisk("/n/b.md", "bee\n", "open");
    await vi.advanceTimersByTimeAsync(0);
    disk.release();
    await saving;
    expect(disk.files.get("/n/a.md")).toBe("late\n");
    expect(doc()).toMatchObject({ path: "/n/b.md", savedContent: "bee\n", lastSavedAt: null, dirty: false });
  });

  it("openFile flushes the old document, watches the new, re-opening reloads and watches again", async () => {
    doc().onEdit("edited\n");
    const v = doc().docVersion;
    expect(await doc().openFile("/n/b.md", { initialCursor: "start" })).toBe("bee\n");
    expect(disk.files.get("/n/a.md")).toBe("edited\n");
    expect(doc()).toMatchObject({ path: "/n/b.md", docVersion: v + 1, openCursor: "start", dirty: false });
    await doc().openFile("/n/b.md");
    expect(doc()).toMatchObject({ docVersion: v + 2, openCursor: "end" });
    expect(disk.calls.filter((c) => c.cmd.endsWith("watch_file"))).toEqual([
      { cmd: "unwatch_file", args: { path: "/n/a.md" } },
      { cmd: "watch_file", args: { path: "/n/b.md" } },
      { cmd: "watch_file", args: { path: "/n/b.md" } },
    ]);
  });

  it("of two opens, the newer one stays open even when the older one's read ends last", async () => {
    disk.files.set("/n/c.md", "sea\n");
    const shell = (window as unknown as { __QUILLORY__: { invoke(c: string, a?: unknown): Promise<unknown> } }).__QUILLORY__;
    const invoke = shell.invoke.bind(shell);
    // Reads of b.md wait for the gate of their time.
    let open: () => void = () => {};
    let gate = new Promise<void>((r) => (open = r));
    shell.invoke = (cmd, args) => {
      const p = invoke(cmd, args);
      if (cmd !== "read_file" || (args as { path: string }).path !== "/n/b.md") return p;
      return gate.then(() => p);
    };
    const older = doc().openFile("/n/b.md");
    await doc().openFile("/n/c.md");
    open();
    expect(await older).toBe("bee\n");
    expect(shownDoc()).toMatchObject({ path: "/n/c.md", currentContent: "sea\n" });

    gate = new Promise<void>((r) => (open = r));
    const cleared = doc().openFile("/n/b.md");
    doc().clear();
    open();
    await cleared;
    expect(doc().path).toBe(null);
  });

  it("an edit made as the document is left is saved with it before the next one opens", async () => {
    const order: string[] = [];
    installDocumentHost({
      beforeLeave: () => {
        order.push("leave " + doc().path);
        doc().onEdit('title: "a: b"\n');
      },
    });
    try {
      await doc().openFile("/n/b.md");
    } finally {
      installDocumentHost(null);
    }
    expect(order).toEqual(["leave /n/a.md"]);
    expect(disk.files.get("/n/a.md")).toBe('title: "a: b"\n');
    expect(doc()).toMatchObject({ path: "/n/b.md", dirty: false });
  });

  it("a failed read rejects with its error and keeps the open document", async () => {
    doc().onEdit("kept\n");
    await expect(doc().openFile("/n/missing.md")).rejects.toMatchObject({ code: "READ_FAILED" });
    expect(shownDoc()).toMatchObject({ path: "/n/a.md", currentContent: "kept\n", dirty: false });
  });

  it("adoptDisk reload and baseline act on the open path only", () => {
    doc().onEdit("mine\n");
    expect(doc().adoptDisk("/n/b.md", "x", "reload")).toBeNull();
    expect(doc().adoptDisk("/n/b.md", "x", "baseline")).toBeNull();
    expect(shownDoc()).toMatchObject({ currentContent: "mine\n", savedContent: "one\n" });
    expect(doc().adoptDisk("/n/a.md", "disk\r\n", "baseline")).toBe("disk\n");
    expect(shownDoc()).toMatchObject({ currentContent: "mine\n", savedContent: "disk\n", eol: "\r\n", dirty: true });
    const v = doc().docVersion;
    expect(doc().adoptDisk("/n/a.md", "\uFEFFfresh", "reload")).toBe("fresh");
    expect(shownDoc()).toMatchObject({ currentContent: "fresh", dirty: false, bom: true, docVersion: v });
  });

  it("clear cancels the timer without a write and unwatches; discard gives up the edit", async () => {
    pushNotice({ kind: "error", msg: "about a", about: "/n/a.md" });
    doc().onEdit("gone\n");
    doc().discard();
    expect(doc()).toMatchObject({ dirty: false, savedContent: "gone\n" });
    doc().onEdit("gone too\n");
    const v = doc().docVersion;
    doc().clear();
    await vi.advanceTimersByTimeAsync(AUTOSAVE_DELAY_MS);
    expect(disk.writes()).toEqual([]);
    expect(shownDoc()).toMatchObject({ path: null, currentContent: "", docVersion: v + 1 });
    expect(useNotices.getState().notices).toEqual([]);
    expect(disk.calls).toContainEqual({ cmd: "unwatch_file", args: { path: "/n/a.md" } });
  });

  it("repath keeps the text and the editor state and moves the watch and notices", () => {
    pushNotice({ kind: "error", msg: "about a", about: "/n/a.md" });
    doc().onEdit("moving\n");
    const v = doc().docVersion;
    doc().repath("/n/a.md");
    expect(disk.calls).toEqual([]);
    doc().repath("/n/c.md");
    expect(shownDoc()).toMatchObject({ path: "/n/c.md", currentContent: "moving\n", dirty: true, docVersion: v });
    expect(disk.calls).toEqual([
      { cmd: "unwatch_file", args: { path: "/n/a.md" } },
      { cmd: "watch_file", args: { path: "/n/c.md" } },
    ]);
    expect(useNotices.getState().notices[0].about).toBe("/n/c.md");
  });
});

describe("quitting", () => {
  it("the shell's before-quit hook writes the pending edit", async () => {
    vi.resetModules();
    const hooks: Array<() => unknown> = [];
    const q = (window as unknown as { __QUILLORY__: { onBeforeQuit: unknown } }).__QUILLORY__;
    const saved = q.onBeforeQuit;
    q.onBeforeQuit = (fn: () => unknown) => (hooks.push(fn), () => {});
    try {
      const fresh = await import("./store");
      expect(hooks).toHaveLength(1);
      await fresh.useDocumentStore.getState().openFile("/n/a.md");
      fresh.useDocumentStore.getState().onEdit("one hello\n");
      await vi.advanceTimersByTimeAsync(200);
      await hooks[0]();
      expect(disk.files.get("/n/a.md")).toBe("one hello\n");
    } finally {
      q.onBeforeQuit = saved;
    }
  });
});

describe("leaving the window", () => {
  it("with text that cannot be saved asks first and stays; after 'leave anyway' it goes", async () => {
    vi.resetModules();
    const fresh = await import("./store");
    const asked: boolean[] = [];
    fresh.installDocumentHost({ beforeLeave: () => {}, leavePrompt: (closing) => asked.push(closing) });
    try {
      await fresh.useDocumentStore.getState().openFile("/n/a.md");
      fresh.useDocumentStore.getState().onEdit("one saved\n");
      expect(await fresh.beforeLeaving(true)).toBe(true);
      expect(disk.files.get("/n/a.md")).toBe("one saved\n");
      disk.failWrites.set("/n/a.md", saveFailed);
      fresh.useDocumentStore.getState().onEdit("one unsaved\n");
      expect(await fresh.beforeLeaving(true)).toBe(false);
      expect(await fresh.beforeLeaving(false)).toBe(false);
      expect(asked).toEqual([true, false]);
      fresh.leaveWithoutSaving();
      expect(await fresh.beforeLeaving(false)).toBe(true);
    } finally {
      fresh.installDocumentHost(null);
      fresh.useDocumentStore.getState().discard();
    }
  });
});

describe("text kept for the next start", () => {
  it.each([
    ["kept", { ok: "k1" }, true],
    ["refused", { err: { code: "WRITE_FAILED", params: { path: "/state", detail: "full" } } }, false],
  ])("is kept before the question, as the file would hold it (%s), and forgotten once written", async (_, answer, kept) => {
    const asks: unknown[] = [];
    disk.remove();
    disk = installFakeDisk({ keep_unsaved: answer, drop_kept: { ok: null } });
    disk.files.set("/n/a.md", "\ufeffone\r\ntwo\r\n");
    vi.resetModules();
    const fresh = await import("./store");
    fresh.installDocumentHost({ beforeLeave: () => {}, leavePrompt: (closing, k) => asks.push([closing, k]) });
    try {
      await fresh.useDocumentStore.getState().openFile("/n/a.md");
      disk.failWrites.set("/n/a.md", saveFailed);
      fresh.useDocumentStore.getState().onEdit("one unsaved\ntwo\n");
      expect(await fresh.beforeLeaving(false)).toBe(false);
      expect(asks).toEqual([[false, kept]]);
      const keeps = disk.calls.filter((c) => c.cmd === "keep_unsaved").map((c) => c.args);
      expect(keeps).toEqual([{ path: "/n/a.md", content: "\ufeffone unsaved\r\ntwo\r\n", conflict: false }]);
      disk.failWrites.clear();
      await vi.advanceTimersByTimeAsync(20000);
      expect(disk.files.get("/n/a.md")).toBe("\ufeffone unsaved\r\ntwo\r\n");
      const drops = disk.calls.filter((c) => c.cmd === "drop_kept").map((c) => c.args);
      expect(drops).toEqual(kept ? [{ id: "k1" }] : []);
      // Nothing left to keep: the next quit neither keeps nor asks.
      expect(await fresh.beforeLeaving(false)).toBe(true);
      expect(disk.calls.filter((c) => c.cmd === "keep_unsaved")).toHaveLength(1);
    } finally {
      fresh.installDocumentHost(null);
      fresh.useDocumentStore.getState().discard();
    }
  });
});

describe("edits from the editor", () => {
  // jsdom lays nothing out; the editor's measuring only needs empty answers.
  Range.prototype.getClientRects ??= () => [] as unknown as DOMRectList;
  Range.prototype.getBoundingClientRect ??= () => new DOMRect();
  const STRINGS = ["toString", "toJSON", "sliceString"] as const;
  let editor: EditorHandle;
  let builtStrings: string[];

  async function openInEditor(path: string, file: string) {
    disk.files.set(path, file);
    const text = await doc().openFile(path);
    builtStrings = [];
    editor = createEditor(
      document.body.appendChild(document.createElement("div")),
      createEditorState({
        doc: text,
        docPath: path,
        host: {
          onChange: (t: Text) => {
            // Whatever the store does with the text during the edit, it must not read all of it.
            for (const name of STRINGS) vi.spyOn(t, name).mockImplementation(() => {
              builtStrings.push(name);
              throw new Error(`${name} during an edit`);
            });
            doc().onEdit(t);
            for (const name of STRINGS) vi.mocked(t[name]).mockRestore();
          },
        },
      }),
    );
    disk.calls.length = 0;
  }
  const type = (at: number, insert: string, del = 0) =>
    editor.view.dispatch({ changes: { from: at, to: at + del, insert }, userEvent: "input.type" });
  afterEach(() => editor.destroy());

  const big = Array.from({ length: 3000 }, (_, i) => `paragraph ${i} with some words`).join("\n\n") + "\n";

  it("keystrokes build no string of the text, and the dirty flag follows them", async () => {
    await openInEditor("/n/big.md", big);
    const steps: Array<[string, () => void, boolean]> = [
      ["type", () => type(10, "x"), true],
      ["type back to the file's text", () => type(10, "", 1), false],
      ["replace a letter by another", () => type(0, "P", 1), true],
      ["put the letter back", () => type(0, "p", 1), false],
      ["type at the end", () => type(editor.view.state.doc.length, "end"), true],
    ];
    for (const [what, step, dirty] of steps) {
      step();
      expect({ what, dirty: doc().dirty }).toEqual({ what, dirty });
    }
    expect(builtStrings).toEqual([]);
    await doc().flush();
    expect(disk.files.get("/n/big.md")).toBe(big + "end");
    expect(doc().dirty).toBe(false);
    type(0, "P", 1);
    expect(doc().dirty).toBe(true);
    type(0, "p", 1);
    expect(doc().dirty).toBe(false);
    expect(builtStrings).toEqual([]);
  });

  it("a keystroke 200 ms before quitting is written, with the file's mark and CR LF", async () => {
    await openInEditor("/n/w.md", "\uFEFFone\r\ntwo\r\n");
    type(3, " hello");
    await vi.advanceTimersByTimeAsync(200);
    await doc().flush();
    expect(disk.files.get("/n/w.md")).toBe("\uFEFFone hello\r\ntwo\r\n");
    expect(doc()).toMatchObject({ dirty: false, savedContent: "one hello\ntwo\n" });
  });

  it("typing while its save is on the way stays dirty, and the next save writes it", async () => {
    await openInEditor("/n/big.md", big);
    disk.hold = true;
    type(0, "A");
    const first = doc().flush();
    await vi.advanceTimersByTimeAsync(0);
    type(1, "B");
    disk.release();
    await first;
    expect(doc()).toMatchObject({ dirty: true, savedContent: "A" + big });
    disk.hold = false;
    await vi.advanceTimersByTimeAsync(AUTOSAVE_DELAY_MS);
    expect(disk.files.get("/n/big.md")).toBe("AB" + big);
    expect(doc().dirty).toBe(false);
  });
});
