import { undo, undoDepth } from "@codemirror/commands";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { resetNotices, useNotices } from "../call";
import { hasAgentTurn, undoAgentEdit } from "./remote";
import { createEditor, createEditorState, setCurrentEditor, type EditorHandle } from "../editor/core/state";
import { translate } from "../i18n";
import { loadDmp } from "./merge";
import { FILE_CHANGE_QUIET_MS, onFileChanged, reconcileExternalChange } from "./reconcile";
import { AUTOSAVE_DELAY_MS, hasUnsavableText, unsavablePaths, useDocumentStore } from "./store";
import { type FakeDisk, installFakeDisk, shownDoc } from "./testDisk";

const P = "/n/a.md";
const doc = () => useDocumentStore.getState();
const notices = () => useNotices.getState().notices.map((n) => ({ msg: n.msg, key: n.key, about: n.about }));
const reads = () => disk.calls.filter((c) => c.cmd === "read_file").length;
let disk: FakeDisk;
let editor: EditorHandle;

function openEditor(text: string) {
  editor = createEditor(
    document.body.appendChild(document.createElement("div")),
    createEditorState({
      doc: text,
      docPath: P,
      host: { onChange: (t) => doc().onEdit(t) },
    }),
  );
  setCurrentEditor(editor);
}

function type(at: number, text: string, del = 0) {
  editor.view.dispatch({ changes: { from: at, to: at + del, insert: text }, userEvent: "input.type" });
}

async function settle() {
  await vi.advanceTimersByTimeAsync(FILE_CHANGE_QUIET_MS);
  await loadDmp();
  await vi.advanceTimersByTimeAsync(0);
}

// jsdom lays nothing out; the editor's measuring only needs empty answers.
Range.prototype.getClientRects ??= () => [] as unknown as DOMRectList;
Range.prototype.getBoundingClientRect ??= () => new DOMRect();

beforeEach(async () => {
  vi.useFakeTimers();
  resetNotices();
  disk = installFakeDisk();
  doc().clear();
  disk.files.set(P, "one two three\n\nsecond para\n");
  await doc().openFile(P);
  openEditor(doc().currentText());
  disk.calls.length = 0;
});
afterEach(async () => {
  setCurrentEditor(null);
  editor.destroy();
  // Text a test left unsaved is given up, else its retries run on after it.
  doc().discard();
  doc().clear();
  await vi.runAllTimersAsync();
  disk.remove();
  vi.useRealTimers();
});

describe("onFileChanged", () => {
  it("three events within the quiet period give one read, 300 ms after the last", async () => {
    disk.files.set(P, "outside\n");
    for (let i = 0; i < 3; i++) {
      onFileChanged({ path: P, exists: true });
      await vi.advanceTimersByTimeAsync(200);
    }
    expect(reads()).toBe(0);
    await vi.advanceTimersByTimeAsync(FILE_CHANGE_QUIET_MS - 200);
    expect(reads()).toBe(1);
    expect(editor.getDoc()).toBe("outside\n");
  });

  it("another file's event does not displace the open document's", async () => {
    disk.files.set(P, "outside\n");
    onFileChanged({ path: P, exists: true });
    await vi.advanceTimersByTimeAsync(100);
    onFileChanged({ path: "/n/other.md", exists: true });
    await settle();
    expect(editor.getDoc()).toBe("outside\n");
  });

  it("an autosave due while an outside change waits merges it at once and writes the merged text", async () => {
    type(editor.getDoc().length, "mine\n");
    await vi.advanceTimersByTimeAsync(AUTOSAVE_DELAY_MS - 100);
    disk.files.set(P, "ONE two three\n\nsecond para\n");
    onFileChanged({ path: P, exists: true });
    await vi.advanceTimersByTimeAsync(100);
    const both = "ONE two three\n\nsecond para\nmine\n";
    expect(disk.writes().map((w) => w.content)).toEqual([both]);
    expect(editor.getDoc()).toBe(both);
    expect(doc().dirty).toBe(false);
  });

  it("a save that finds the file changed unannounced merges the change and saves again, writing over nothing", async () => {
    disk.checkChanged = true;
    type(editor.getDoc().length, "mine\n");
    // Another program's write that lands while the save is under way, before any event of it.
    disk.files.set(P, "one two three\n\nsecond para\nappended outside\n");
    await doc().flush();
    const both = "one two three\n\nsecond para\nappended outside\nmine\n";
    expect(disk.files.get(P)).toBe(both);
    expect(editor.getDoc()).toBe(both);
    expect(doc()).toMatchObject({ dirty: false, saveError: null });
    expect(disk.writes().map((w) => w.content)).toEqual(["one two three\n\nsecond para\nmine\n", both]);
  });

  it("a file changed every 200 ms is merged at least every second and the typing saved within 5 s", async () => {
    disk.checkChanged = true;
    let n = 0;
    const outside = setInterval(() => {
      disk.files.set(P, disk.files.get(P) + `line ${n++}\n`);
      onFileChanged({ path: P, exists: true });
    }, 200);
    await vi.advanceTimersByTimeAsync(100);
    type(0, "Typed at the top. ");
    await vi.advanceTimersByTimeAsync(1200);
    expect(editor.getDoc()).toContain("line 0\n");
    await vi.advanceTimersByTimeAsync(4000);
    clearInterval(outside);
    expect(disk.files.get(P)!.startsWith("Typed at the top. one two three")).toBe(true);
    await vi.advanceTimersByTimeAsync(2000);
    const text = disk.files.get(P)!;
    for (let i = 0; i < n; i++) expect(text).toContain(`line ${i}\n`);
    expect(editor.getDoc()).toBe(text);
  });

  it("a deletion is handled at once, cancels the waiting change and only shows the notice", async () => {
    type(0, "X");
    onFileChanged({ path: P, exists: true });
    onFileChanged({ path: P, exists: false });
    await vi.advanceTimersByTimeAsync(0);
    expect(notices()).toEqual([{ msg: translate("sync.fileDeleted"), key: "doc:" + P, about: P }]);
    await settle();
    expect(reads()).toBe(0);
    expect(shownDoc()).toMatchObject({ dirty: true, currentContent: "Xone two three\n\nsecond para\n" });
  });
});

describe("reconcileExternalChange", () => {
  it("a clean document takes the disk text outside the undo history, the cursor kept on its text", async () => {
    editor.view.dispatch({ selection: { anchor: 16 } }); // before "second"
    disk.files.set(P, "NEW one two three\n\nsecond para\n");
    await reconcileExternalChange({ path: P, exists: true });
    expect(editor.getDoc()).toBe("NEW one two three\n\nsecond para\n");
    expect(editor.view.state.selection.main.head).toBe(20);
    expect(undoDepth(editor.view.state)).toBe(0);
    expect(doc()).toMatchObject({ savedContent: editor.getDoc(), dirty: false });
  });

  it("a change of line ends alone reloads the style", async () => {
    disk.files.set(P, "one two three\r\n\r\nsecond para\r\n");
    await reconcileExternalChange({ path: P, exists: true });
    expect(doc()).toMatchObject({ eol: "\r\n", dirty: false, savedContent: "one two three\n\nsecond para\n" });
  });

  it("a change of one line's end in a file of both ends is taken in, and the next save keeps it", async () => {
    disk.files.set(P, "one two three\r\n\nsecond para\r\n");
    await reconcileExternalChange({ path: P, exists: true });
    disk.files.set(P, "one two three\r\n\r\nsecond para\r\n");
    await reconcileExternalChange({ path: P, exists: true });
    expect(doc()).toMatchObject({ mixedEnds: null, eol: "\r\n", dirty: false });
    disk.files.set(P, "one two three\n\r\nsecond para\r\n");
    await reconcileExternalChange({ path: P, exists: true });
    expect([...doc().mixedEnds!]).toEqual([0, 1, 1]);
    type(0, "X");
    await doc().flush();
    expect(disk.files.get(P)).toBe("Xone two three\n\r\nsecond para\r\n");
  });

  it("the echo of an own save changes nothing", async () => {
    type(0, "X");
    await doc().flush();
    const before = doc();
    await reconcileExternalChange({ path: P, exists: true });
    expect(doc()).toBe(before);
  });

  it("dirty: an outside edit elsewhere is merged with the typing and saved 1.5 s later", async () => {
    type(editor.getDoc().length, "mine\n");
    disk.files.set(P, "ONE two three\n\nsecond para\n");
    await reconcileExternalChange({ path: P, exists: true });
    const both = "ONE two three\n\nsecond para\nmine\n";
    expect(editor.getDoc()).toBe(both);
    expect(shownDoc()).toMatchObject({ savedContent: "ONE two three\n\nsecond para\n", currentContent: both, dirty: true });
    expect(notices()).toEqual([]);
    await vi.advanceTimersByTimeAsync(AUTOSAVE_DELAY_MS);
    expect(disk.files.get(P)).toBe(both);
  });

  it("dirty: outside edits at both ends reach the editor as one agent turn, the typing kept", async () => {
    type(13, " mine");
    disk.files.set(P, "ONE two three\n\nsecond PARA\n");
    await reconcileExternalChange({ path: P, exists: true });
    expect(editor.getDoc()).toBe("ONE two three mine\n\nsecond PARA\n");
    expect(hasAgentTurn(editor.view.state)).toBe(true);
    expect(undoAgentEdit(editor.view)).toBe(true);
    expect(editor.getDoc()).toBe("one two three mine\n\nsecond para\n");
  });

  it("dirty: an outside edit of the typed words is a conflict; the disk wins and Ctrl+Z brings the typing back", async () => {
    type(4, "MINE", 3);
    const mine = editor.getDoc();
    disk.files.set(P, "one THEIRS three\n\nsecond para\n");
    await reconcileExternalChange({ path: P, exists: true });
    expect(editor.getDoc()).toBe("one THEIRS three\n\nsecond para\n");
    expect(doc()).toMatchObject({ dirty: false });
    expect(notices()).toEqual([
      { msg: translate("sync.conflictCopy", { name: "a 2.md" }), key: `doc:${P}:copy`, about: P },
      { msg: translate("sync.externalUpdate"), key: "doc:" + P, about: P },
    ]);
    expect(disk.files.get("/n/a 2.md")).toBe(mine);
    expect(undo(editor.view)).toBe(true);
    expect(editor.getDoc()).toBe(mine);
    expect(doc().dirty).toBe(true);
  });

  it("a conflict's copy takes the first free name and keeps the document's line ends and mark", async () => {
    disk.files.set(P, "\uFEFFone two three\r\n\r\nsecond para\r\n");
    await reconcileExternalChange({ path: P, exists: true });
    disk.files.set("/n/a 2.md", "someone's\n");
    type(4, "MINE", 3);
    disk.files.set(P, "\uFEFFone THEIRS three\r\n\r\nsecond para\r\n");
    await reconcileExternalChange({ path: P, exists: true });
    expect(disk.files.get("/n/a 2.md")).toBe("someone's\n");
    expect(disk.files.get("/n/a 3.md")).toBe("\uFEFFone MINE three\r\n\r\nsecond para\r\n");
    expect(editor.getDoc()).toBe("one THEIRS three\n\nsecond para\n");
    expect(doc().saveError).toBeNull();
  });

  it("a conflict whose copy cannot be written keeps the typing in the editor, unsaved, never in the file, until a copy is", async () => {
    const theirs = "one THEIRS three\n\nsecond para\n";
    disk.failWrites.set("/n/a 2.md", { code: "SAVE_FAILED", params: { path: "/n/a 2.md", detail: "No space left on device" } });
    type(4, "MINE", 3);
    disk.files.set(P, theirs);
    await reconcileExternalChange({ path: P, exists: true });
    expect(editor.getDoc()).toBe("one MINE three\n\nsecond para\n");
    expect(doc()).toMatchObject({ dirty: true, saveError: expect.stringContaining("No space left") });
    expect(hasUnsavableText()).toBe(true);
    // The retries and a flush try the copy, and write nothing into the document.
    type(8, "!");
    await vi.advanceTimersByTimeAsync(10000);
    await doc().flush();
    expect(disk.files.get(P)).toBe(theirs);
    expect(disk.writes().filter((w) => w.path === P)).toEqual([]);
    expect(editor.getDoc()).toBe("one MINE! three\n\nsecond para\n");
    // Room again: the copy holds the newest typing, the editor the file's text.
    disk.failWrites.clear();
    await vi.advanceTimersByTimeAsync(10000);
    expect(disk.files.get("/n/a 2.md")).toBe("one MINE! three\n\nsecond para\n");
    expect(disk.files.has("/n/a 3.md")).toBe(false);
    expect(editor.getDoc()).toBe(theirs);
    expect(doc()).toMatchObject({ dirty: false, saveError: null });
    expect(hasUnsavableText()).toBe(false);
    expect(disk.files.get(P)).toBe(theirs);
  });

  it("a held conflict left for another document waits with it: its retries write only a copy, and it comes back on reopening", async () => {
    const theirs = "one THEIRS three\n\nsecond para\n";
    disk.failWrites.set("/n/a 2.md", { code: "SAVE_FAILED", params: { path: "/n/a 2.md", detail: "No space left on device" } });
    disk.files.set("/n/b.md", "bee\n");
    type(4, "MINE", 3);
    disk.files.set(P, theirs);
    await reconcileExternalChange({ path: P, exists: true });
    await doc().openFile("/n/b.md");
    expect(unsavablePaths()).toEqual([P]);
    await vi.advanceTimersByTimeAsync(20000);
    expect(disk.files.get(P)).toBe(theirs);
    await doc().openFile(P);
    expect(doc().currentText()).toBe("one MINE three\n\nsecond para\n");
    expect(doc().dirty).toBe(true);
    disk.failWrites.clear();
    await vi.advanceTimersByTimeAsync(20000);
    expect(disk.files.get("/n/a 2.md")).toBe("one MINE three\n\nsecond para\n");
    expect(disk.files.get(P)).toBe(theirs);
    expect(hasUnsavableText()).toBe(false);
  });

  it.each([
    ["a folder that takes no new file", "Permission denied"],
    ["no free name", null],
  ])("a conflict's copy refused (%s) names why in the banner and keeps the text", async (_, detail) => {
    const names = Array.from({ length: 100 }, (_, i) => `/n/a ${i + 2}.md`);
    if (detail === null) for (const n of names) disk.files.set(n, "taken\n");
    else {
      disk.remove();
      disk = installFakeDisk({
        create_note: (a) => ({ err: { code: "CREATE_FAILED", params: { path: (a as { path: string }).path, detail } } }),
      });
      disk.files.set(P, "one two three\n\nsecond para\n");
      await doc().openFile(P);
    }
    type(4, "MINE", 3);
    disk.files.set(P, "one THEIRS three\n\nsecond para\n");
    await reconcileExternalChange({ path: P, exists: true });
    expect(editor.getDoc()).toBe("one MINE three\n\nsecond para\n");
    // Each refusal in the window's language, as the other disk errors are.
    expect(doc().saveError).toBe(detail === null ? `No name is free for a copy beside ${P}` : `Failed to create /n/a 2.md: ${detail}`);
    expect(unsavablePaths()).toEqual([P]);
    if (detail !== null) expect(disk.calls.filter((c) => c.cmd === "create_note")).toHaveLength(1);
  });

  it("a failed re-read shows the read error about the document and changes nothing", async () => {
    disk.files.delete(P);
    type(0, "X");
    await reconcileExternalChange({ path: P, exists: true });
    expect(notices()).toEqual([{ msg: expect.stringContaining("not found"), key: "doc:" + P, about: P }]);
    expect(shownDoc()).toMatchObject({ dirty: true, currentContent: "Xone two three\n\nsecond para\n" });
  });

  it("events about other files, or a switch while reading, leave the store alone", async () => {
    disk.files.set("/n/b.md", "bee\n");
    await reconcileExternalChange({ path: "/n/b.md", exists: true });
    expect(reads()).toBe(0);
    disk.files.set(P, "changed\n");
    const running = reconcileExternalChange({ path: P, exists: true });
    doc().adoptDisk("/n/b.md", "bee\n", "open");
    await running;
    expect(shownDoc()).toMatchObject({ path: "/n/b.md", currentContent: "bee\n" });
  });
});
