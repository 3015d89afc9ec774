import { undo } from "@codemirror/commands";
import { syntaxTree } from "@codemirror/language";
import { EditorState } from "@codemirror/state";
import { EditorView } from "@codemirror/view";
import { afterEach, describe, expect, it, vi } from "vitest";
import { applyEffectiveTheme } from "../../ground/theme";
import { applyRemoteChange } from "../../documents/remote";
import {
  createEditor,
  createEditorState,
  docDirOf,
  editorConfig,
  editorHostInfo,
  nextMode,
  type EditorHandle,
  type EditorStateOptions,
} from "./state";

const open: EditorHandle[] = [];
afterEach(() => {
  for (const h of open.splice(0)) h.destroy();
  applyEffectiveTheme("light");
});

function editor(options: EditorStateOptions): EditorHandle {
  const h = createEditor(document.body.appendChild(document.createElement("div")), createEditorState(options));
  open.push(h);
  return h;
}

describe("createEditorState", () => {
  it("defaults: empty text, no path, live, cursor at 0", () => {
    const s = createEditorState();
    expect(s.doc.toString()).toBe("");
    expect(s.field(editorHostInfo)).toMatchObject({ docPath: null, mode: "live" });
    expect(s.selection.main).toMatchObject({ anchor: 0, head: 0 });
  });

  it.each([
    [{ anchor: 99 }, 5, 5],
    [{ anchor: -3 }, 0, 0],
    [{ anchor: 2 }, 2, 2],
    [{ anchor: 1, head: 40 }, 1, 5],
    [{ anchor: Number.NaN, head: 3 }, 0, 3],
  ])("selection %j is clamped to anchor %i head %i", (selection, anchor, head) => {
    const s = createEditorState({ doc: "hello", selection });
    expect(s.selection.main.anchor).toBe(anchor);
    expect(s.selection.main.head).toBe(head);
  });
});

describe("docDirOf", () => {
  it.each([
    ["/home/a/notes.md", "/home/a"],
    ["notes.md", null],
    ["/notes.md", null],
    ["a/b.md", "a"],
    [null, null],
  ])("%j → %j", (path, dir) => expect(docDirOf(path)).toBe(dir));

  it("the editor config carries the folder", () => {
    expect(createEditorState({ docPath: "/home/a/n.md" }).facet(editorConfig).docDir).toBe("/home/a");
    expect(createEditorState({ docPath: "/n.md" }).facet(editorConfig).docDir).toBeNull();
  });
});

describe("nextMode", () => {
  it.each([
    ["live", "source"],
    ["source", "reading"],
    ["reading", "live"],
    ["skill", "live"],
    [undefined, "live"],
  ])("%j → %j", (from, to) => expect(nextMode(from)).toBe(to));
});

describe("modes", () => {
  it("reading is read-only, not editable and focusable; typing changes nothing", () => {
    const h = editor({ doc: "text", mode: "reading" });
    expect(h.view.state.readOnly).toBe(true);
    expect(h.view.contentDOM.getAttribute("contenteditable")).toBe("false");
    expect(h.view.contentDOM.getAttribute("tabindex")).toBe("0");
    expect(h.view.state.facet(editorConfig).revealOnSelection).toBe(false);
  });

  it("setMode keeps history and selection, and dispatches nothing for the mode in force", () => {
    const h = editor({ doc: "abc", selection: { anchor: 3 } });
    h.view.dispatch({ changes: { from: 3, insert: "d" }, selection: { anchor: 4 }, userEvent: "input.type" });
    const before = h.view.state;
    h.setMode("live");
    expect(h.view.state).toBe(before);
    h.setMode("source");
    expect(h.mode).toBe("source");
    expect(h.view.state.readOnly).toBe(false);
    h.setMode("reading");
    expect(h.view.contentDOM.getAttribute("contenteditable")).toBe("false");
    h.setMode("live");
    expect(h.view.contentDOM.getAttribute("contenteditable")).toBe("true");
    expect(h.view.state.selection.main.head).toBe(4);
    expect(undo(h.view)).toBe(true);
    expect(h.getDoc()).toBe("abc");
  });

  it("setDocPath changes the path and folder, and nothing when unchanged", () => {
    const h = editor({ doc: "", docPath: "/a/x.md" });
    const before = h.view.state;
    h.setDocPath("/a/x.md");
    expect(h.view.state).toBe(before);
    h.setDocPath("/b/y.md");
    expect(h.docPath).toBe("/b/y.md");
    expect(h.view.state.facet(editorConfig).docDir).toBe("/b");
  });
});

describe("update notifier", () => {
  it("reports the new text itself, whether a user event caused it, and the path", () => {
    const onChange = vi.fn();
    const onMoved = vi.fn();
    const h = editor({ doc: "ab", docPath: "/d/a.md", host: { onChange, onMoved } });
    const last = () => {
      const [doc, user, path] = onChange.mock.lastCall!;
      // The editor's own text, not a string built from it.
      expect(doc).toBe(h.view.state.doc);
      return [doc.toString(), user, path];
    };
    h.view.dispatch({ changes: { from: 2, insert: "c" }, userEvent: "input.type" });
    expect(last()).toEqual(["abc", true, "/d/a.md"]);
    applyRemoteChange(h, { from: 0, to: 0, insert: ">" });
    expect(last()).toEqual([">abc", false, "/d/a.md"]);
    h.view.dispatch({ changes: { from: 0, insert: "!" } });
    expect(last()).toEqual(["!>abc", false, "/d/a.md"]);
    expect(onChange).toHaveBeenCalledTimes(3);
    onMoved.mockClear();
    h.view.dispatch({ selection: { anchor: 1 } });
    expect(onMoved).toHaveBeenCalledTimes(1);
    expect(onChange).toHaveBeenCalledTimes(3);
  });
});

describe("dark theme", () => {
  it("follows the effective theme, and a swapped-in state is brought up to date by syncAmbient", () => {
    const h = editor({ doc: "" });
    expect(h.view.state.facet(EditorView.darkTheme)).toBe(false);
    applyEffectiveTheme("dark");
    expect(h.view.state.facet(EditorView.darkTheme)).toBe(true);
    applyEffectiveTheme("light");
    const parked: EditorState = h.view.state;
    applyEffectiveTheme("dark");
    h.view.setState(parked);
    expect(h.view.state.facet(EditorView.darkTheme)).toBe(false);
    h.syncAmbient();
    expect(h.view.state.facet(EditorView.darkTheme)).toBe(true);
  });
});

describe("typing in a long document", () => {
  it("a letter typed at the end of an unparsed document leaves the parse to the background", { timeout: 30000 }, () => {
    const part = "## Part\n\n- item *one*\n  - nested `two`\n\n| a | b |\n| - | - |\n| 1 | 2 |\n\n```js\nlet x = 1;\n```\n\n$x^2$ and [a link](b.md)\n\n";
    const doc = part.repeat(Math.ceil(1_000_000 / part.length));
    const h = editor({ doc, selection: { anchor: doc.length }, mode: "live" });
    const half = doc.length / 2;
    expect(syntaxTree(h.view.state).length).toBeLessThan(half);
    const key = new KeyboardEvent("keydown", { key: "x", bubbles: true, cancelable: true });
    h.view.contentDOM.dispatchEvent(key);
    expect(syntaxTree(h.view.state).length).toBeLessThan(half);
    h.view.dispatch({ changes: { from: doc.length, insert: "x" }, userEvent: "input.type" });
    expect(h.getDoc().endsWith("x")).toBe(true);
    expect(syntaxTree(h.view.state).length).toBeLessThan(half);
  });
});
