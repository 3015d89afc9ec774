import { EditorSelection, EditorState } from "@codemirror/state";
import { EditorView } from "@codemirror/view";
import { afterEach, describe, expect, it } from "vitest";
import { editorMarkdown } from "../syntax/markdown";
import {
  insertCallout,
  insertDate,
  insertTable,
  runTableOp,
  tableCommandAvailable,
  insertLinkAtSelection,
  insertSkillFrontmatter,
  toggleInlineFormat,
  type InlineKind,
} from "./commands";
import { jumpToLine } from "../live/blockWidgets";

const views: EditorView[] = [];
afterEach(() => views.splice(0).forEach((v) => v.destroy()));

/** An editor on `doc`, where "‸" marks the cursor (or two marks a second range). */
function editor(marked: string, readOnly = false): EditorView {
  const parts = marked.split("‸");
  const doc = parts.join("");
  const cursors = parts.slice(0, -1).map((_, i) => parts.slice(0, i + 1).join("").length);
  if (cursors.length === 0) cursors.push(0);
  const selection = EditorSelection.create(cursors.map((c) => EditorSelection.cursor(c)));
  const view = new EditorView({
    state: EditorState.create({
      doc,
      selection,
      extensions: [editorMarkdown(), EditorState.readOnly.of(readOnly), EditorState.allowMultipleSelections.of(true)],
    }),
    parent: document.body,
  });
  views.push(view);
  return view;
}

const text = (v: EditorView) => v.state.doc.toString();
const cursorMarked = (v: EditorView) => {
  const s = text(v);
  const { from, to } = v.state.selection.main;
  return s.slice(0, from) + "[" + s.slice(from, to) + "]" + s.slice(to);
};

describe("callouts", () => {
  it("a Warning inside a paragraph goes after it, a blank line either side, the cursor on its text line", () => {
    const v = editor("one\ntw‸o\nthree\n\nnext");
    insertCallout(v, "Warning");
    expect(cursorMarked(v)).toBe("one\ntwo\nthree\n\n> [!WARNING]\n> []\n\nnext");
  });

  it("at the end of the document it ends with one line feed", () => {
    const v = editor("text‸");
    insertCallout(v, "Note");
    expect(cursorMarked(v)).toBe("text\n\n> [!NOTE]\n> []\n");
  });

  it.each([
    ["two cursors", () => editor("a‸b‸c")],
    ["reading mode", () => editor("ab‸c", true)],
  ])("with %s nothing is inserted", (_, make) => {
    const v = make();
    const before = text(v);
    insertCallout(v, "Tip");
    insertTable(v);
    expect(text(v)).toBe(before);
  });
});

describe("tables", () => {
  const TABLE = "intro\n\n| aaa | bbb |\n| --- | --- |\n| 111 | 222 |\n";

  it("table commands are there with one cursor in a table, not outside or with two", () => {
    expect(tableCommandAvailable(editor(TABLE.replace("| 111", "| ‸111")))).toBe(true);
    expect(tableCommandAvailable(editor("‸" + TABLE))).toBe(false);
    expect(tableCommandAvailable(editor(TABLE.replace("| 111", "| ‸111").replace("| a", "| ‸a")))).toBe(false);
    expect(tableCommandAvailable(null)).toBe(false);
  });

  it("a row inserted below the cursor's row takes the cursor, the table stays aligned", () => {
    const v = editor(TABLE.replace("| 111", "| ‸111"));
    runTableOp(v, "insertRowBelow");
    expect(text(v)).toBe(TABLE + "|     |     |\n");
    expect(v.state.doc.lineAt(v.state.selection.main.head).number).toBe(6);
  });

  it("deleting the header row does nothing", () => {
    const v = editor(TABLE.replace("| aaa", "| ‸aaa"));
    runTableOp(v, "deleteRow");
    expect(text(v)).toBe(TABLE);
  });

  it("a new table goes after the paragraph, the cursor in its first header cell", () => {
    const v = editor("para‸graph\nmore\n\nafter");
    insertTable(v);
    expect(text(v).startsWith("paragraph\nmore\n\n|")).toBe(true);
    expect(text(v).endsWith("|\n\nafter")).toBe(true);
    expect(v.state.doc.lineAt(v.state.selection.main.head).number).toBe(4);
  });
});

describe("dates", () => {
  it("today's date replaces the main selection, the cursor after it", () => {
    const v = editor("on ‸ we met");
    v.dispatch({ selection: { anchor: 3, head: 4 } });
    insertDate(v, new Date(2024, 2, 7));
    expect(cursorMarked(v)).toBe("on 2024-03-07[]we met");
  });
});

describe("jumps", () => {
  it("a position past the end lands at the start of the last line; the line of a position at its start", () => {
    const v = editor("‸one\ntwo\nthree");
    jumpToLine(v, 99);
    expect(v.state.selection.main.head).toBe(8);
    jumpToLine(v, 6);
    expect(v.state.selection.main.head).toBe(4);
  });
});

describe("inline formats", () => {
  /** An editor where "[" and "]" mark the selection. */
  function selected(marked: string): EditorView {
    const from = marked.indexOf("[");
    const to = marked.indexOf("]") - 1;
    const v = editor(marked.replace("[", "").replace("]", ""));
    v.dispatch({ selection: { anchor: from, head: to } });
    return v;
  }

  it.each<[InlineKind, string, string]>([
    ["bold", "a **b[ol]d** c", "a b[ol]d c"],
    ["bold", "a **[]** c", "a [] c"],
    ["bold", "a [] c", "a **[]** c"],
    ["bold", "a [word] c", "a **[word]** c"],
    ["italic", "a ***[]*** c", "a ****[]**** c"],
    ["strike", "x ~~g[on]e~~", "x g[on]e"],
    ["code", "run [ls] now", "run `[ls]` now"],
    ["code", "run `l[]s` now", "run l[]s now"],
  ])("%s on %j gives %j", (kind, before, after) => {
    const v = selected(before);
    expect(toggleInlineFormat(v, kind)).toBe(true);
    expect(cursorMarked(v)).toBe(after);
  });

  it("does nothing in reading mode and says it did not run", () => {
    const v = editor("a ‸b", true);
    expect(toggleInlineFormat(v, "bold")).toBe(false);
    expect(text(v)).toBe("a b");
  });
});

describe("links and skill front matter", () => {
  it("each selection becomes a link with the cursor between the parentheses", () => {
    const v = editor("see ‸docs and ‸here");
    v.dispatch({ selection: EditorSelection.create([EditorSelection.range(4, 8), EditorSelection.cursor(13)]) });
    expect(insertLinkAtSelection(v)).toBe(true);
    expect(text(v)).toBe("see [docs]() and []()here");
    expect(v.state.selection.ranges.map((r) => r.head)).toEqual([11, 20]);
  });

  it("skill front matter goes on top of a document without one, the cursor at the name", () => {
    const v = editor("body‸");
    insertSkillFrontmatter(v);
    expect(cursorMarked(v)).toBe("---\nname: []\ndescription: \n---\n\nbody");
    insertSkillFrontmatter(v);
    expect(text(v)).toBe("---\nname: \ndescription: \n---\n\nbody");
  });
});
