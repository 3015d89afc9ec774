import { EditorState, type TransactionSpec } from "@codemirror/state";
import { describe, expect, it } from "vitest";
import { editorMarkdown } from "./markdown";
import {
  applyTableOp,
  cellArrowMove,
  cellAt,
  cellEditChange,
  cellTabMove,
  displayWidth,
  formatTable,
  formatTableChange,
  readsAsTable,
  newTableText,
  parseTable,
  tableAt,
  tableGrid,
  tableTabMove,
  type TableOp,
} from "./table";

const rows = (text: string) => parseTable(text, 0)!.rows.map((r) => r.cells.map((c) => c.text));

describe("parseTable", () => {
  it("reads cells with and without outer pipes, escapes kept", () => {
    expect(rows("a | b\n--|--\n  | x \\| y | z |  ")).toEqual([
      ["a", "b"],
      ["x \\| y", "z"],
    ]);
    expect(rows("| a |\n| - |\nb")).toEqual([["a"], ["b"]]);
  });

  it("gives document ranges and alignments", () => {
    const t = parseTable("| a | bb |\n|:-|-:|\n|:-:|---|", 10)!;
    expect(t.aligns).toEqual(["left", "right"]);
    expect(t.rows[1].cells[0]).toEqual({ text: ":-:", from: 30, to: 33 });
    expect(t.rows[0].cells[1]).toEqual({ text: "bb", from: 16, to: 18 });
    expect([t.delimLineFrom, t.delimLineTo, t.from, t.to]).toEqual([21, 28, 10, 38]);
  });

  it.each([["| a |"], ["| a |\n| b |"], ["a\n|:x:|"]])("is no table: %j", (text) => {
    expect(parseTable(text, 0)).toBeNull();
  });

  it.each([
    "|a|b|\n|-|-|\n|1|2|",
    "a | b\n:-- | --:",
    "|a|\n|-|\n",
    "|a|\n| - |",
    "|a|\n|x|\n|-|",
    "|a|\n",
    "|a|",
    "",
    "|a|\n||",
    "|a|\n|-|-\\|",
  ])("tells whether %j reads as a table from its first two lines as the whole parse does", (text) => {
    expect(readsAsTable(text)).toBe(parseTable(text, 0) !== null);
  });

  it("pads the grid to the widest row", () => {
    expect(tableGrid(parseTable("| a |\n| - |\n| 1 | 2 | 3 |\n| x |", 0)!)).toEqual({
      header: ["a", "", ""],
      aligns: ["none", "none", "none"],
      body: [
        ["1", "2", "3"],
        ["x", "", ""],
      ],
    });
  });
});

describe("formatting by display width", () => {
  it.each([
    ["abc", 3],
    ["中文", 4],
    ["한국어", 6],
    ["😀x", 3],
    ["a\\|b", 4],
    ["ｱ", 1],
    ["Ａ", 2],
    ["𐀀", 1],
    ["𠀀𠀀", 4],
    ["\ud83dx", 2],
    ["x\ud83d", 2],
    ["\ude00", 1],
  ])("displayWidth %j", (text, width) => {
    expect(displayWidth(text)).toBe(width);
  });

  it("lines up wide characters and keeps escapes", () => {
    const grid = tableGrid(parseTable("|名前|x|\n|-|:-:|\n|ab|a\\|b|\n|😀|y", 0)!);
    expect(formatTable(grid)).toBe(
      ["| 名前 | x    |", "| ---- | :--: |", "| ab   | a\\|b |", "| 😀   | y    |"].join("\n"),
    );
  });

  it.each([
    ["left", ":--"],
    ["right", "--:"],
    ["center", ":-:"],
    ["none", "---"],
  ] as const)("writes a narrow %s column three wide", (align, delim) => {
    expect(formatTable({ header: ["a"], aligns: [align], body: [["b"]] })).toBe(`| a   |\n| ${delim} |\n| b   |`);
  });

  it("changes nothing on a formatted table", () => {
    const text = "| a   | b   |\n| --- | --- |\n| 1   | 2   |";
    expect(formatTableChange(text, 0)).toBeNull();
    expect(formatTableChange("|a|b|\n|-|-|\n|1|2|", 5)).toMatchObject({ from: 5, to: 22, insert: text });
  });
});

const TABLE = "| h1 | h2 |\n| :- | -: |\n| a  | b  |\n| c  | d  |";
/** Position inside the given cell of TABLE. */
function at(row: number, col: number): number {
  const cell = parseTable(TABLE, 0)!.rows[row].cells[col];
  return cell.from;
}

/** The grid after an operation, plus the text of the selected cell. */
function op(name: TableOp, row: number, col: number) {
  const change = applyTableOp(TABLE, 0, at(row, col), name);
  if (!change) return null;
  const t = parseTable(change.insert, 0);
  return {
    grid: t ? [tableGrid(t).header, ...tableGrid(t).body].map((r) => r.join(",")).join(" / ") : "",
    aligns: t?.aligns.join(","),
    selected: change.insert.slice(change.anchor, change.head),
    cell: t ? cellAt(t, change.anchor) : null,
  };
}

describe("applyTableOp", () => {
  it.each([
    ["format", 2, 1, "h1,h2 / a,b / c,d", { row: 2, col: 1 }],
    ["insertRowBelow", 0, 0, "h1,h2 / , / a,b / c,d", { row: 1, col: 0 }],
    ["insertRowBelow", 2, 1, "h1,h2 / a,b / c,d / ,", { row: 3, col: 1 }],
    ["insertRowAbove", 0, 1, "h1,h2 / , / a,b / c,d", { row: 1, col: 1 }],
    ["insertRowAbove", 2, 0, "h1,h2 / a,b / , / c,d", { row: 2, col: 0 }],
    ["deleteRow", 1, 0, "h1,h2 / c,d", { row: 1, col: 0 }],
    ["deleteRow", 2, 1, "h1,h2 / a,b", { row: 1, col: 1 }],
    ["moveRowUp", 2, 0, "h1,h2 / c,d / a,b", { row: 1, col: 0 }],
    ["moveRowDown", 1, 1, "h1,h2 / c,d / a,b", { row: 2, col: 1 }],
    ["insertColLeft", 1, 1, "h1,,h2 / a,,b / c,,d", { row: 1, col: 1 }],
    ["insertColRight", 1, 1, "h1,h2, / a,b, / c,d,", { row: 1, col: 2 }],
    ["deleteColumn", 1, 1, "h1 / a / c", { row: 1, col: 0 }],
    ["deleteColumn", 0, 0, "h2 / b / d", { row: 0, col: 0 }],
    ["moveColLeft", 0, 1, "h2,h1 / b,a / d,c", { row: 0, col: 0 }],
    ["moveColRight", 2, 0, "h2,h1 / b,a / d,c", { row: 2, col: 1 }],
    ["toggleAlign", 1, 0, "h1,h2 / a,b / c,d", { row: 1, col: 0 }],
  ] as const)("%s at (%i, %i)", (name, row, col, grid, cell) => {
    const result = op(name, row, col)!;
    expect(result.grid).toBe(grid);
    expect(result.cell).toEqual(cell);
  });

  it("selects the target cell's text", () => {
    expect(op("moveRowDown", 1, 1)!.selected).toBe("b");
  });

  it("moves alignments with their columns and cycles them", () => {
    expect(op("moveColRight", 0, 0)!.aligns).toBe("right,left");
    expect(op("insertColLeft", 0, 0)!.aligns).toBe("none,left,right");
    expect(op("toggleAlign", 0, 0)!.aligns).toBe("center,right");
    expect(op("toggleAlign", 0, 1)!.aligns).toBe("left,none");
  });

  it.each([
    ["deleteRow", 0, 0],
    ["moveRowUp", 0, 0],
    ["moveRowUp", 1, 0],
    ["moveRowDown", 0, 0],
    ["moveRowDown", 2, 0],
    ["moveColLeft", 1, 0],
    ["moveColRight", 1, 1],
  ] as const)("%s does not apply at (%i, %i)", (name, row, col) => {
    expect(op(name, row, col)).toBeNull();
  });

  it("removes a one-column table on deleteColumn", () => {
    expect(applyTableOp("| a |\n| - |\n| b |", 4, 6, "deleteColumn")).toEqual({
      from: 4,
      to: 21,
      insert: "",
      anchor: 4,
      head: 4,
    });
  });

  it("does not apply outside a table text", () => {
    expect(applyTableOp("just text", 0, 0, "format")).toBeNull();
  });

  it("counts the delimiter line with the header", () => {
    const t = parseTable(TABLE, 0)!;
    expect(cellAt(t, t.delimLineFrom + 6)).toEqual({ row: 0, col: 1 });
    expect(cellEditChange(t, 2, 1, "z")).toEqual({ ...t.rows[2].cells[1], insert: "z", text: undefined });
  });
});

describe("newTableText", () => {
  const EMPTY = "|     |     |\n| --- | --- |\n|     |     |";
  it.each([
    ["", 0, EMPTY + "\n", 0],
    ["one\ntwo\n\nthree", 1, "one\ntwo\n\n" + EMPTY + "\n\nthree", 9],
    ["para", 2, "para\n\n" + EMPTY + "\n", 6],
    ["a\n\nb", 2, "a\n\n" + EMPTY + "\n\nb", 3],
  ])("in %j at %i", (doc, pos, result, at) => {
    const c = newTableText(doc, pos);
    expect(doc.slice(0, c.from) + c.insert + doc.slice(c.to)).toBe(result);
    expect(c.anchor).toBe(at + 2);
  });

  it("goes after an enclosing table", () => {
    const doc = "| a |\n| - |\ntext";
    const c = newTableText(doc, 2, { from: 0, to: 11 });
    expect(doc.slice(0, c.from) + c.insert + doc.slice(c.to)).toBe("| a |\n| - |\n\n" + EMPTY + "\n\ntext");
  });
});

function tableState(doc: string, anchor: number, head = anchor, readOnly = false) {
  return EditorState.create({
    doc,
    selection: { anchor, head },
    extensions: [editorMarkdown(), EditorState.readOnly.of(readOnly)],
  });
}

function runTab(state: EditorState, dir: "next" | "prev") {
  const change = tableTabMove(state, dir);
  if (change === null || change === "noop") return change;
  const next = state.update(change as TransactionSpec).state;
  const sel = next.selection.main;
  return { doc: next.doc.toString(), selected: next.sliceDoc(sel.from, sel.to) };
}

describe("Tab in a source-mode table", () => {
  const doc = "intro\n\n| a | b |\n| - | - |\n| c | d |\n";
  const pos = (text: string) => doc.lastIndexOf(text);

  it.each([
    ["a", "next", "b"],
    ["b", "next", "c"],
    ["d", "prev", "c"],
    ["c", "prev", "b"],
  ] as const)("from %s %s selects %s", (from, dir, selected) => {
    expect(runTab(tableState(doc, pos(from)), dir)).toEqual({ doc, selected });
  });

  it("appends a formatted row after the last cell", () => {
    const result = runTab(tableState(doc, pos("d")), "next");
    expect(result).toEqual({
      doc: "intro\n\n| a   | b   |\n| --- | --- |\n| c   | d   |\n|     |     |\n",
      selected: "",
    });
    const s = tableState(doc, pos("d"));
    const change = tableTabMove(s, "next") as TransactionSpec;
    const next = s.update(change).state;
    expect(next.selection.main.head).toBe(next.doc.toString().lastIndexOf("\n|     |     |") + 3);
  });

  it("consumes Shift-Tab in the first header cell", () => {
    expect(tableTabMove(tableState(doc, pos("a")), "prev")).toBe("noop");
  });

  it.each([
    ["outside a table", tableState(doc, 2)],
    ["in a read-only editor", tableState(doc, pos("a"), pos("a"), true)],
    ["with a selection leaving the table", tableState(doc, 0, pos("a"))],
  ])("does not apply %s", (_, state) => {
    expect(tableTabMove(state, "next")).toBeNull();
  });

  it("finds the table from both sides", () => {
    const s = tableState(doc, 0);
    expect(tableAt(s, pos("| a"))).toEqual({ from: 7, to: doc.length - 1 });
    expect(tableAt(s, doc.length - 1)).toEqual({ from: 7, to: doc.length - 1 });
    expect(tableAt(s, 2)).toBeNull();
  });
});

describe("cell editor moves", () => {
  const t = parseTable("| a | b |\n| - | - |\n| c |\n| e | f |", 0)!;
  it.each([
    ["next", 0, 1, { kind: "cell", row: 1, col: 0 }],
    ["next", 0, 0, { kind: "cell", row: 0, col: 1 }],
    ["prev", 2, 0, { kind: "cell", row: 1, col: 0 }],
    ["prev", 0, 0, null],
    ["down", 0, 1, { kind: "cell", row: 1, col: 0 }],
  ] as const)("tab %s from (%i, %i)", (dir, row, col, result) => {
    expect(cellTabMove(t, row, col, dir)).toEqual(result);
  });

  it.each([
    ["next", 0],
    ["down", 1],
  ] as const)("expands the table on %s from the last row", (dir, col) => {
    const move = cellTabMove(t, 2, 1, dir)!;
    expect(move).toMatchObject({ kind: "expand", row: 3, col });
    if (move.kind !== "expand") throw new Error();
    expect(move.change.insert.split("\n")).toHaveLength(5);
    expect(move.change).toMatchObject({ from: 0, to: t.to });
  });

  it.each([
    ["up", 0, 1, { kind: "exit", direction: "up" }],
    ["up", 2, 1, { kind: "cell", row: 1, col: 0 }],
    ["down", 2, 0, { kind: "exit", direction: "down" }],
    ["left", 1, 0, { kind: "cell", row: 0, col: 1 }],
    ["left", 0, 0, null],
    ["right", 1, 0, { kind: "cell", row: 2, col: 0 }],
    ["right", 2, 1, null],
  ] as const)("arrow %s from (%i, %i)", (dir, row, col, result) => {
    expect(cellArrowMove(t, row, col, dir)).toEqual(result);
  });
});
