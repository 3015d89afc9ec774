// @vitest-environment jsdom
import "../core/testDom";
import { codeFolding } from "@codemirror/language";
import { EditorSelection, EditorState } from "@codemirror/state";
import { EditorView } from "@codemirror/view";
import { afterEach, describe, expect, it } from "vitest";
import { containersAt, contextualKeys, dispatchContextKey, type ContextKey } from "./contextualKeys";
import { editorMarkdown } from "../syntax/markdown";

const views: EditorView[] = [];
afterEach(() => views.splice(0).forEach((v) => v.destroy()));

/** An editor over a text where `‸` marks the cursor (or two `‸` a selection). */
function editor(marked: string, readOnly = false): EditorView {
  const a = marked.indexOf("‸");
  const b = marked.indexOf("‸", a + 1);
  const doc = marked.replace(/‸/g, "");
  const selection = b < 0 ? EditorSelection.single(a) : EditorSelection.single(a, b - 1);
  const state = EditorState.create({
    doc,
    selection,
    extensions: [
      editorMarkdown(),
      codeFolding(),
      contextualKeys,
      EditorState.readOnly.of(readOnly),
      EditorState.allowMultipleSelections.of(true),
    ],
  });
  const view = new EditorView({ state, parent: document.body });
  views.push(view);
  return view;
}

function marked(view: EditorView): string {
  const { from, to } = view.state.selection.main;
  const doc = view.state.doc.toString();
  return from === to ? doc.slice(0, from) + "‸" + doc.slice(from) : doc.slice(0, from) + "‸" + doc.slice(from, to) + "‸" + doc.slice(to);
}

function press(before: string, key: ContextKey, readOnly = false): { text: string; handled: boolean } {
  const view = editor(before, readOnly);
  const handled = dispatchContextKey(view, key);
  return { text: marked(view), handled };
}

describe("contextual keys", () => {
  it.each<[string, ContextKey, string]>([
    // Lists
    ["- a‸", "Enter", "- a\n- ‸"],
    ["1. a\n2. b‸\n3. c", "Enter", "1. a\n2. b\n3. ‸\n4. c"],
    ["- a\n- ‸", "Enter", "- a\n‸"],
    ["- a\n  - ‸", "Enter", "- a\n- ‸"],
    ["- [x] done‸", "Enter", "- [x] done\n- [ ] ‸"],
    ["- a\n- ‸", "Backspace", "- a\n  ‸"],
    ["- a\n- b‸", "Tab", "- a\n\t- b‸"],
    ["1. a\n2. b‸\n3. c", "Tab", "1. a\n\t1. b‸\n2. c"],
    ["- a\n  - b‸", "Shift-Tab", "- a\n- b‸"],
    ["- a\n- b‸", "Mod-]", "- a\n\t- b‸"],
    ["- a\n  - b‸", "Mod-[", "- a\n- b‸"],
    ["- a‸", "Tab", "- a‸"],
    // Quotes
    ["> text‸", "Enter", "> text\n> ‸"],
    ["> a\n> ‸", "Enter", "> a\n‸"],
    ["> > a\n> > ‸", "Enter", "> > a\n> ‸"],
    ["- a\n  > q‸", "Enter", "- a\n  > q\n  > ‸"],
    // Code
    ["```js‸", "Enter", "```js\n‸\n```"],
    ["  ~~~~‸", "Enter", "  ~~~~\n‸\n  ~~~~"],
    ["```\nx\n```‸", "Enter", "```\nx\n```\n‸"],
    ["- a\n  ```‸", "Enter", "- a\n  ```\n  ‸"],
    ["```\n    code‸\n```", "Enter", "```\n    code\n    ‸\n```"],
    ["- a\n\n  ```\n  x‸\n  ```", "Tab", "- a\n\n  ```\n    x‸\n  ```"],
    // Tables (source text)
    ["| a | b |\n| --- | --- |\n| 1‸ | 2 |", "Tab", "| a | b |\n| --- | --- |\n| 1 | ‸2‸ |"],
    ["| a | b |\n| --- | --- |\n| 1 | ‸2 |", "Shift-Tab", "| a | b |\n| --- | --- |\n| ‸1‸ | 2 |"],
    // Fallbacks
    ["plain‸", "Enter", "plain\n‸"],
    ["ab‸", "Backspace", "a‸"],
    ["x‸", "Tab", "  x‸"],
  ])("%j %s gives %j", (before, key, after) => {
    expect(press(before, key).text).toBe(after);
  });

  it("in a table past the last cell Tab adds a row", () => {
    const { text } = press("| a | b |\n| --- | --- |\n| 1 | 2‸ |", "Tab");
    expect(text.split("\n")).toHaveLength(4);
    expect(text.split("\n")[3]).toMatch(/^\| ‸ +\| +\|$/);
  });

  it("orders the containers from the innermost out", () => {
    const view = editor("- a\n\n  > ```\n  > x‸\n  > ```");
    expect(containersAt(view.state, "Enter")).toEqual(["code", "quote", "list"]);
  });

  it("in reading mode Enter is consumed and the other keys are left alone", () => {
    expect(press("- a‸", "Enter", true)).toEqual({ text: "- a‸", handled: true });
    expect(press("- a\n- b‸", "Tab", true)).toEqual({ text: "- a\n- b‸", handled: false });
    expect(press("ab‸", "Backspace", true)).toEqual({ text: "ab‸", handled: false });
  });

  it("Enter with several cursors in plain text breaks each line", () => {
    const view = editor("‸ab\ncd");
    view.dispatch({ selection: EditorSelection.create([EditorSelection.cursor(1), EditorSelection.cursor(4)]) });
    dispatchContextKey(view, "Enter");
    expect(view.state.doc.toString()).toBe("a\nb\nc\nd");
  });
});

describe("the cursor after a table that ends the document", () => {
  // The whole window's editor: the table drawn as a block, as the user meets it.
  const open: { destroy(): void }[] = [];
  afterEach(() => open.splice(0).forEach((h) => h.destroy()));
  async function windowEditor(doc: string) {
    await import("../live/preview");
    await import("../widgets/inPlaceEditing");
    const { createEditor, createEditorState } = await import("../core/state");
    const h = createEditor(document.body.appendChild(document.createElement("div")), createEditorState({ doc, selection: { anchor: doc.length } }));
    open.push(h);
    return h;
  }
  const keyDown = (view: EditorView, key: string) => {
    const event = new KeyboardEvent("keydown", { key, bubbles: true, cancelable: true });
    view.contentDOM.dispatchEvent(event);
    return event.defaultPrevented;
  };

  it.each<[string, string, string, string]>([
    ["Backspace deletes one character", "|a|b|\n|-|-|\n|1|2|", "Backspace", "|a|b|\n|-|-|\n|1|2"],
    ["Backspace after text above", "text\n\n|a|b|\n|-|-|\n|1|2|", "Backspace", "text\n\n|a|b|\n|-|-|\n|1|2"],
    ["a typed key lands at the cursor", "|a|b|\n|-|-|\n|1|2|", "x", "|a|b|\n|-|-|\n|1|2|x"],
    ["a typed wide character", "|a|b|\n|-|-|\n|1|2|", "表", "|a|b|\n|-|-|\n|1|2|表"],
    ["Backspace over a character outside the basic plane", "|a|b|\n|-|-|\n|1|😀", "Backspace", "|a|b|\n|-|-|\n|1|"],
  ])("%s", async (_name, doc, key, want) => {
    const h = await windowEditor(doc);
    expect(h.view.contentDOM.querySelector(".ql-table")).not.toBeNull();
    expect(keyDown(h.view, key)).toBe(true);
    expect(h.view.state.doc.toString()).toBe(want);
    expect(h.view.state.selection.main.head).toBe(want.length);
  });

  it("leaves keys to the editor where a line follows the table, or a key is a shortcut", async () => {
    const h = await windowEditor("|a|b|\n|-|-|\n|1|2|\n");
    keyDown(h.view, "Backspace");
    expect(h.view.state.doc.toString()).toBe("|a|b|\n|-|-|\n|1|2|");
    const g = await windowEditor("|a|b|\n|-|-|\n|1|2|");
    g.view.contentDOM.dispatchEvent(new KeyboardEvent("keydown", { key: "a", ctrlKey: true, bubbles: true, cancelable: true }));
    expect(g.view.state.doc.toString()).toBe("|a|b|\n|-|-|\n|1|2|");
  });
});
