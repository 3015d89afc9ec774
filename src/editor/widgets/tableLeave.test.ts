// Leaving a table: formatted only when the user changed what its format depends on.
import { afterEach, describe, expect, it } from "vitest";
import { closeEditors, editor } from "./partEditorTesting";
import { setTableCellEditing, stopTableCellEditing } from "./tableWidget";

afterEach(() => closeEditors());

const TABLE = "|a|b|\n|-|-|\n|1|2|\n";
const FORMATTED = "| a   | b   |\n| --- | --- |\n| 1   | 2   |\n";

type Step = { type: [number, string] } | { del: [number, number] } | { enter: [number, number, number] };

// Each key a transaction of its own, and entering the table another, as typing in the window makes them.
describe("leaving a table formats it only when its cells or alignments changed since before the edit that led into it", () => {
  it.each<[string, string, Step[], string]>([
    ["a key typed after the last row and taken back", TABLE, [{ type: [18, "x"] }, { enter: [0, 2, 0] }, { del: [18, 19] }], TABLE],
    ["two keys after the last row and taken back", TABLE, [{ type: [18, "x"] }, { enter: [0, 2, 0] }, { type: [19, "y"] }, { del: [18, 20] }], TABLE],
    ["a key typed after the last row and kept", TABLE, [{ type: [18, "x"] }, { enter: [0, 2, 0] }], "| a   | b   |\n| --- | --- |\n| 1   | 2   |\n| x   |     |"],
    ["a cell typed into and back", TABLE, [{ enter: [0, 1, 1] }, { type: [16, "x"] }, { del: [16, 17] }], TABLE],
    ["a cell changed", TABLE, [{ enter: [0, 1, 1] }, { type: [16, "x"] }], "| a   | b   |\n| --- | --- |\n| 1   | 2x  |\n"],
    ["a table made by the key that led into it", "|a|b|\n|-|", [{ type: [9, "-|"] }, { enter: [0, 0, 0] }], "| a   | b   |\n| --- | --- |"],
    ["an alignment typed and taken back", TABLE, [{ enter: [0, 0, 0] }, { type: [7, ":"] }, { del: [7, 8] }], TABLE],
    ["an alignment changed", TABLE, [{ enter: [0, 0, 0] }, { type: [7, ":"] }], "| a   | b   |\n| :-- | --- |\n| 1   | 2   |\n"],
    ["padding alone, typed in a cell", TABLE, [{ enter: [0, 1, 1] }, { type: [16, " "] }], "|a|b|\n|-|-|\n|1|2 |\n"],
  ])("%s", (_name, doc, steps, want) => {
    const h = editor(doc, "source");
    const v = h.view;
    for (const s of steps) {
      if ("type" in s) {
        const [at, insert] = s.type;
        v.dispatch({ changes: { from: at, insert }, selection: { anchor: at + insert.length }, userEvent: "input.type" });
      } else if ("del" in s) {
        const [from, to] = s.del;
        v.dispatch({ changes: { from, to }, selection: { anchor: from }, userEvent: "delete.backward" });
      } else {
        const [tableFrom, row, col] = s.enter;
        v.dispatch({ effects: setTableCellEditing.of({ tableFrom, row, col }), selection: { anchor: v.state.selection.main.head } });
      }
    }
    stopTableCellEditing(v);
    expect(v.state.doc.toString()).toBe(want);
  });
});
