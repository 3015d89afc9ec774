import { ensureSyntaxTree } from "@codemirror/language";
import { cursorDocEnd, undo } from "@codemirror/commands";
import type { EditorView } from "@codemirror/view";
import { afterEach, describe, expect, it } from "vitest";
import { closeEditors, editor, key, part, press, statesMadeWith, text } from "./partEditorTesting";
import { documentProperties } from "../syntax/frontmatter";
import { findPendingBlocks, waitingBlocks } from "../live/blockWidgets";
import { addProperty, editedProperty, escapeForQuotes, insertSkillFrontmatter, propertiesSource, PropertiesWidget, setPropertyEditing, SHOWN_TEXT_MAX } from "./propertiesWidget";
import type { EditorHandle } from "../core/state";
import { stopTableCellEditing } from "./tableWidget";

afterEach(closeEditors);

/** A drawn form as markup, its cell editor left out (it keeps the text as typed, quotes unescaped). */
function drawn(root: HTMLElement): string {
  const copy = root.cloneNode(true) as HTMLElement;
  for (const el of copy.querySelectorAll(".ql-part-editor")) el.replaceWith("[editor]");
  return copy.outerHTML;
}

const props = (h: EditorHandle) => h.view.contentDOM.querySelector<HTMLElement>(".ql-props");

function cellOf(h: EditorHandle, index: number, part: "key" | "value"): HTMLElement {
  const el = props(h)?.querySelector<HTMLElement>(`[data-ql-prop="${index}"] .ql-prop-${part}`);
  if (!el) throw new Error(`no ${part} ${index}`);
  return el;
}

/** Replaces the cell editor's text one key at a time. */
function retype(view: EditorView, typed: string) {
  view.dispatch({ changes: { from: 0, to: view.state.doc.length }, userEvent: "delete" });
  for (const ch of typed) {
    const at = view.state.selection.main.head;
    view.dispatch({ changes: { from: at, insert: ch }, selection: { anchor: at + 1 }, userEvent: "input.type" });
  }
}

const HELLO = "---\ntitle: Hello\n---\nBody";

describe("the properties widget", () => {
  it("draws one row per property, read-only values as their source, and a footer in writable editors", () => {
    const h = editor("---\ntitle: Hello\ntags:\n  - a\n---\nBody");
    const rows = [...props(h)!.querySelectorAll(".ql-prop-row")];
    expect(rows.map((r) => [r.querySelector(".ql-prop-key")!.textContent, r.querySelector(".ql-prop-value")!.textContent])).toEqual([
      ["title", "Hello"],
      ["tags", "  - a"],
    ]);
    expect(rows[1].querySelector(".ql-prop-value")!.classList.contains("ql-prop-readonly")).toBe(true);
    expect(rows[0].querySelector(".ql-prop-del")!.getAttribute("data-tip")).toBe("Delete property");
    expect([...props(h)!.querySelectorAll(".ql-props-foot button")].map((b) => b.textContent)).toEqual(["+ Add property", "Edit as source"]);
    const reading = editor(HELLO, "reading");
    expect(props(reading)!.querySelector(".ql-props-foot, .ql-prop-del")).toBeNull();
  });

  it("adds a property, types its key and value, and writes them in place", () => {
    const h = editor(HELLO);
    press(props(h)!.querySelector(".ql-props-add")!);
    expect(text(h)).toBe("---\ntitle: Hello\nproperty: \n---\nBody");
    const p = part(h);
    expect(p.state.selection.main).toMatchObject({ from: 0, to: 8 });
    retype(p, "author");
    key(p, "Tab");
    retype(part(h), "Ann");
    key(part(h), "Escape");
    expect(text(h)).toBe("---\ntitle: Hello\nauthor: Ann\n---\nBody");
    expect(editedProperty(h.view.state)).toBeNull();
    expect(h.view.state.selection.main.head).toBe(text(h).indexOf("Body"));
  });

  it.each<[string, string, string, string]>([
    ["a value that needs quotes is quoted on leaving", HELLO, "a: b", '---\ntitle: "a: b"\n---\nBody'],
    ["a quote inside quotes", '---\ntitle: "x"\n---\nBody', 'say "hi"', '---\ntitle: "say \\"hi\\""\n---\nBody'],
    ["a final backslash inside quotes", '---\npath: "v"\nnext: 1\n---\nBody', "C:\\dir\\", '---\npath: "C:\\dir\\\\"\nnext: 1\n---\nBody'],
    ["a quote inside single quotes", "---\ntitle: 'x'\n---\nBody", "it's", "---\ntitle: 'it''s'\n---\nBody"],
    ["a plain value typed with a leading quote", HELLO, '"hi" she said', '---\ntitle: "\\"hi\\" she said"\n---\nBody'],
    ["a plain value typed with a leading block sign", "---\ntitle:\n---\nBody", "| x", '---\ntitle: "| x"\n---\nBody'],
  ])("%s", (_name, doc, typed, expected) => {
    const h = editor(doc);
    press(cellOf(h, 0, "value"));
    retype(part(h), typed);
    // Every keystroke leaves the form standing.
    expect(props(h)?.querySelectorAll(".ql-prop-row").length).toBe(doc.split("\n").length - 3);
    key(part(h), "Enter");
    expect(text(h)).toBe(expected);
    const again = text(h);
    press(cellOf(h, 0, "value"));
    key(part(h), "Tab");
    key(part(h), "Escape");
    expect(text(h)).toBe(again);
  });

  it("keeps its form through starting, moving and stopping edits, drawn as a fresh form of the same text", () => {
    const h = editor('---\na: 1\ntags:\n  - x\nb: "q"\n---\nBody');
    const root = props(h)!;
    const rows = [...root.querySelectorAll(".ql-prop-row")];
    const steps: [string, () => void][] = [
      ["start", () => press(cellOf(h, 0, "value"))],
      ["type a value that needs quotes", () => retype(part(h), "x: y")],
      ["Tab to the next key", () => key(part(h), "Tab")],
      ["Enter to the next property", () => key(part(h), "Enter")],
      ["type into a quoted value", () => (press(cellOf(h, 2, "value")), retype(part(h), 'say "hi"'))],
      ["stop", () => key(part(h), "Escape")],
    ];
    for (const [name, step] of steps) {
      step();
      const state = h.view.state;
      const fresh = new PropertiesWidget(state.sliceDoc(0, documentProperties(state)!.to), editedProperty(state), true).toDOM(h.view);
      expect(drawn(props(h)!), name).toBe(drawn(fresh));
      expect(props(h), name).toBe(root);
      expect([...root.querySelectorAll(".ql-prop-row")], name).toEqual(rows);
    }
    expect(text(h)).toBe('---\na: "x: y"\ntags:\n  - x\nb: "say \\"hi\\""\n---\nBody');
  });

  it("draws a long key or value up to its limit, edits and keeps it whole", () => {
    const long = "ab".repeat(SHOWN_TEXT_MAX);
    // A pair of surrogates across the limit is not split.
    const astral = "x".repeat(SHOWN_TEXT_MAX - 1) + "😀".repeat(10);
    const h = editor(`---\n${long}: 1\ntitle: ${long}\nemoji: ${astral}\nshort: ${long.slice(0, SHOWN_TEXT_MAX)}\n---\nBody`);
    const shown = (i: number, p: "key" | "value") => cellOf(h, i, p).textContent;
    expect(shown(0, "key")).toBe(long.slice(0, SHOWN_TEXT_MAX) + "…");
    expect(shown(1, "value")).toBe(long.slice(0, SHOWN_TEXT_MAX) + "…");
    expect(shown(2, "value")).toBe("x".repeat(SHOWN_TEXT_MAX - 1) + "…");
    expect(shown(3, "value")).toBe(long.slice(0, SHOWN_TEXT_MAX));
    press(cellOf(h, 1, "value"));
    expect(part(h).state.doc.toString()).toBe(long);
    cursorDocEnd(part(h));
    part(h).dispatch({ changes: { from: long.length, insert: "!" }, userEvent: "input.type" });
    key(part(h), "Escape");
    expect(shown(1, "value")).toBe(long.slice(0, SHOWN_TEXT_MAX) + "…");
    expect(text(h)).toContain(`\ntitle: ${long}!\n`);
  });

  it("starts and stops without finding the document's other blocks again, even with the cursor elsewhere", () => {
    const long = Array.from({ length: 1500 }, (_, i) => `| t${i} | v |\n|---|---|\n| 1 | 2 |\n`).join("\n");
    const h = editor(`${HELLO}\n\n${long}`);
    ensureSyntaxTree(h.view.state, h.view.state.doc.length, 1e9);
    h.view.dispatch({});
    while (waitingBlocks(h.view.state).length) h.view.dispatch({ effects: findPendingBlocks.of(null) });
    press(cellOf(h, 0, "value"));
    expect(waitingBlocks(h.view.state)).toEqual([]);
    h.view.dispatch({ selection: { anchor: text(h).length } });
    h.view.dispatch({ effects: setPropertyEditing.of(null) });
    expect(props(h)!.querySelector(".ql-part-editor")).toBeNull();
    expect(waitingBlocks(h.view.state)).toEqual([]);
    h.view.dispatch({ effects: setPropertyEditing.of({ index: 0, part: "key" }) });
    expect(cellOf(h, 0, "key").querySelector(".ql-part-editor")).not.toBeNull();
    expect(waitingBlocks(h.view.state)).toEqual([]);
  });

  const none = () => {};
  const onKey = (h: EditorHandle) => press(cellOf(h, 0, "key"));
  it.each<[string, (h: EditorHandle) => void, (h: EditorHandle) => void, string]>([
    ["a click on a value", none, (h) => press(cellOf(h, 0, "value")), HELLO],
    ["Tab to the next cell", onKey, (h) => key(part(h), "Tab"), HELLO],
    [
      "Escape, which quotes the value,",
      (h) => (onKey(h), key(part(h), "Tab"), retype(part(h), "a: b")),
      (h) => key(part(h), "Escape"),
      '---\ntitle: "a: b"\n---\nBody',
    ],
  ])("%s makes its state once", (_name, setup, act, after) => {
    const h = editor(HELLO);
    setup(h);
    const made = statesMadeWith(h, setPropertyEditing);
    act(h);
    expect(text(h)).toBe(after);
    expect(made()).toBe(1);
  });

  it.each<[string, (h: EditorHandle) => void]>([
    ["a command", (h) => cursorDocEnd(h.view)],
    ["a selection set by code", (h) => h.view.dispatch({ selection: { anchor: text(h).indexOf("Body") }, scrollIntoView: true, userEvent: "select" })],
  ])("ends the edit, its value written back quoted, when %s moves the cursor below the front matter", async (_name, move) => {
    const h = editor(HELLO);
    press(cellOf(h, 0, "value"));
    await Promise.resolve();
    expect(part(h).hasFocus).toBe(true);
    retype(part(h), "a: b");
    move(h);
    await Promise.resolve();
    expect(editedProperty(h.view.state)).toBeNull();
    expect(h.view.contentDOM.querySelector(".ql-part-editor")).toBeNull();
    expect(text(h)).toBe('---\ntitle: "a: b"\n---\nBody');
    // The keys after it go to the main editor.
    expect(h.view.hasFocus).toBe(true);
  });

  it("keeps editing when code places the cursor inside the front matter", () => {
    const h = editor(HELLO);
    press(cellOf(h, 0, "value"));
    h.view.dispatch({ selection: { anchor: 4 } });
    expect(editedProperty(h.view.state)).toMatchObject({ index: 0, part: "value" });
  });

  it("undoes the quoting on leave in one step, back to the typed text", () => {
    const h = editor(HELLO);
    press(cellOf(h, 0, "value"));
    retype(part(h), "a: b");
    key(part(h), "Escape");
    expect(text(h)).toBe('---\ntitle: "a: b"\n---\nBody');
    undo(h.view);
    expect(text(h)).toBe("---\ntitle: a: b\n---\nBody");
  });

  it("finds the edited property again after an outside insert above it, and stops when it is gone", () => {
    const h = editor("---\na: 1\nb: 2\n---\nBody");
    press(cellOf(h, 1, "value"));
    h.view.dispatch({ changes: { from: 4, insert: "z: 0\n" } });
    expect(editedProperty(h.view.state)).toMatchObject({ index: 2, part: "value" });
    retype(part(h), "3");
    expect(text(h)).toBe("---\nz: 0\na: 1\nb: 3\n---\nBody");
    const line = text(h).indexOf("b: 3");
    h.view.dispatch({ changes: { from: line, to: line + 5 } });
    expect(editedProperty(h.view.state)).toBeNull();
  });

  it("moves through the cells with Tab, Enter and the arrows", () => {
    const h = editor("---\na: 1\nb: 2\n---\nBody");
    press(cellOf(h, 0, "key"));
    const at = () => {
      const e = editedProperty(h.view.state);
      return e && `${e.index}.${e.part}`;
    };
    key(part(h), "Tab", { shiftKey: true });
    expect(at()).toBe("0.key");
    key(part(h), "Tab");
    expect(at()).toBe("0.value");
    key(part(h), "ArrowDown");
    expect(at()).toBe("1.value");
    key(part(h), "ArrowUp");
    key(part(h), "ArrowUp");
    expect(at()).toBe("0.value");
    key(part(h), "Enter");
    key(part(h), "Enter");
    expect(at()).toBeNull();
  });

  it("deletes a property's lines; the last one leaves an empty form", () => {
    const h = editor("---\na: 1\n---\nBody");
    press(props(h)!.querySelector(".ql-prop-del")!);
    expect(text(h)).toBe("---\n---\nBody");
    expect(props(h)).not.toBeNull();
    expect(props(h)!.querySelector(".ql-props-add")).not.toBeNull();
  });

  it("shows the source on Edit as source until the cursor leaves the front matter", () => {
    const h = editor(HELLO);
    press(props(h)!.querySelector(".ql-props-source")!);
    expect(props(h)).toBeNull();
    expect(h.view.state.selection.main.head).toBe(4);
    h.view.dispatch({ selection: { anchor: 10 } });
    expect(h.view.state.field(propertiesSource)).toBe(true);
    h.view.dispatch({ selection: { anchor: text(h).length } });
    expect(props(h)).not.toBeNull();
  });

  it("adds a property by command, with front matter made when there is none, and in source mode selects the name", () => {
    const live = editor("Body");
    addProperty(live.view);
    expect(text(live)).toBe("---\nproperty: \n---\n\nBody");
    expect(editedProperty(live.view.state)).toMatchObject({ index: 0, part: "key", caret: "all" });
    const source = editor("---\na: 1\n---\nBody", "source");
    addProperty(source.view);
    expect(text(source)).toBe("---\na: 1\nproperty: \n---\nBody");
    const sel = source.view.state.selection.main;
    expect(source.view.state.sliceDoc(sel.from, sel.to)).toBe("property");
    const foreign = editor("---\na: 1\n- x\n---\nBody");
    addProperty(foreign.view);
    expect(text(foreign)).toBe("---\na: 1\n- x\n---\nBody");
  });

  it("inserts skill front matter and edits the name's value", () => {
    const h = editor("Body");
    insertSkillFrontmatter(h.view);
    expect(text(h)).toBe("---\nname: \ndescription: \n---\n\nBody");
    expect(editedProperty(h.view.state)).toMatchObject({ index: 0, part: "value" });
    retype(part(h), "tidy");
    expect(text(h)).toBe("---\nname: tidy\ndescription: \n---\n\nBody");
  });

  it("re-quotes the value when editing stops before a document swap", () => {
    const h = editor(HELLO);
    press(cellOf(h, 0, "value"));
    retype(part(h), "x #y");
    stopTableCellEditing(h.view);
    expect(text(h)).toBe('---\ntitle: "x #y"\n---\nBody');
  });

  it("undoes in the document from inside a property", () => {
    const h = editor(HELLO);
    press(cellOf(h, 0, "value"));
    retype(part(h), "Hi");
    key(part(h), "z", { ctrlKey: true });
    expect(text(h)).toBe(HELLO);
  });

  it("escapes for the quotes around a value", () => {
    expect(escapeForQuotes('a"b', '"')).toBe('a\\"b');
    expect(escapeForQuotes("x\\", '"')).toBe("x\\\\");
    expect(escapeForQuotes("it's", "'")).toBe("it''s");
    expect(escapeForQuotes('a"b', null)).toBe('a"b');
  });
});
