import type { EditorView } from "@codemirror/view";
import { afterEach, describe, expect, it } from "vitest";
import { closeEditors, editor, key, part, press, text } from "./partEditorTesting";
import type { EditorMode } from "../core/state";
import { editedTableCell } from "./tableWidget";

afterEach(closeEditors);

function type(view: EditorView, insert: string) {
  const { from, to } = view.state.selection.main;
  view.dispatch({ changes: { from, to, insert }, selection: { anchor: from + insert.length }, userEvent: "input.type" });
}

const settle = () => new Promise((r) => setTimeout(r, 0));

const TABLE = "|a|b|\n|-|-|\n|1|2|\n";

describe("typing where a table takes the text in", () => {
  // The line just below a table joins it as a row: the keys after the first go on in that row's cell.
  it.each<[string, string, string, EditorMode, string, { row: number; col: number } | null]>([
    ["a line below a table", TABLE + "\n```ts\nx\n```\n", TABLE, "live", TABLE + "xyz\n```ts\nx\n```\n", { row: 2, col: 0 }],
    ["the end of a table's last row", TABLE + "\nend", "|a|b|\n|-|-|\n|1|2", "live", "|a|b|\n|-|-|\n|1|2xyz|\n\nend", { row: 1, col: 1 }],
    ["a paragraph below a blank line", TABLE + "\nend", TABLE + "\nend", "live", TABLE + "\nendxyz", null],
    ["source mode", TABLE + "\nend", TABLE, "source", TABLE + "xyz\nend", null],
  ])("%s", async (_name, doc, before, mode, after, editing) => {
    const h = editor(doc, mode);
    h.view.focus();
    h.view.dispatch({ selection: { anchor: before.length } });
    type(h.view, "x");
    await settle();
    for (const ch of "yz") {
      // Each key goes where the caret shows: the cell editor when one is open, else the editor.
      const target = editing ? part(h) : h.view;
      type(target, ch);
      await settle();
    }
    expect(text(h)).toBe(after);
    const cell = editedTableCell(h.view.state);
    expect(cell && { row: cell.row, col: cell.col }).toEqual(editing);
  });

  it("Escape in a table that ends the document leaves it for good", async () => {
    const h = editor(TABLE.trimEnd());
    press(h.view.contentDOM.querySelector('.ql-table [data-ql-row="1"][data-ql-col="1"]')!);
    await settle();
    type(part(h), "3");
    await settle();
    key(part(h), "Escape");
    await settle();
    expect(editedTableCell(h.view.state)).toBeNull();
    expect(text(h)).toBe("| a   | b   |\n| --- | --- |\n| 1   | 23  |");
  });

  it("a line typed below another table while a cell is edited goes on in that table's new row", async () => {
    const h = editor(TABLE + "\n" + TABLE + "\nend");
    press(h.view.contentDOM.querySelector('.ql-table [data-ql-row="1"][data-ql-col="0"]')!);
    await settle();
    type(part(h), "9");
    await settle();
    // Back in the editor, below the second table, without leaving the first.
    h.view.focus();
    h.view.dispatch({ selection: { anchor: text(h).lastIndexOf("|1|2|\n") + 6 } });
    type(h.view, "x");
    await settle();
    type(part(h), "y");
    await settle();
    expect(text(h)).toBe("| a   | b   |\n| --- | --- |\n| 19  | 2   |\n\n" + TABLE + "xy\nend");
    expect(editedTableCell(h.view.state)).toMatchObject({ tableFrom: text(h).indexOf(TABLE), row: 2, col: 0 });
  });

  it("leaves a cell being edited as it is, its caret where the keys put it", async () => {
    const h = editor(TABLE + "\nend");
    press(h.view.contentDOM.querySelector('.ql-table [data-ql-row="1"][data-ql-col="0"]')!);
    const p = part(h);
    await settle();
    p.dispatch({ selection: { anchor: 0 } });
    type(p, "9");
    await settle();
    type(part(h), "8");
    await settle();
    expect(text(h)).toBe("|a|b|\n|-|-|\n|981|2|\n\nend");
    expect(part(h)).toBe(p);
    expect(p.state.selection.main.head).toBe(2);
  });
});
