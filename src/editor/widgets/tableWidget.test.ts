import { cursorDocEnd, undo } from "@codemirror/commands";
import { ensureSyntaxTree, syntaxTree } from "@codemirror/language";
import type { EditorView } from "@codemirror/view";
import { afterEach, describe, expect, it, vi } from "vitest";
import { runTableOp } from "../editing/commands";
import { blockDecorations, buildBlocks, findPendingBlocks, jumpToLine, presentBlocks, waitingBlocks } from "../live/blockWidgets";
import type { CoveredWidget } from "../live/livePreview";
import { outOfTime } from "../syntax/parseClockTesting";
import { closeEditors, editor, key, part, press, statesMadeWith, text } from "./partEditorTesting";
import type { EditorHandle } from "../core/state";
import { changedLines, editedTableCell, escapeCellPipes, isUndoRedoKey, setTableCellEditing, stopTableCellEditing, TABLE_ROW_LIMIT, TableWidget } from "./tableWidget";

afterEach(() => {
  closeEditors();
  vi.unstubAllGlobals();
});

const FILE = "|a|b|\n|-|-|\n|1|2|\n\nend";

function cell(h: EditorHandle, row: number, col: number): HTMLElement {
  const el = h.view.contentDOM.querySelector<HTMLElement>(`.ql-table [data-ql-row="${row}"][data-ql-col="${col}"]`);
  if (!el) throw new Error(`no cell ${row},${col}`);
  return el;
}

function type(view: EditorView, insert: string) {
  const { from, to } = view.state.selection.main;
  view.dispatch({ changes: { from, to, insert }, selection: { anchor: from + insert.length }, userEvent: "input.type" });
}

function edit(h: EditorHandle, row: number, col: number): EditorView {
  press(cell(h, row, col));
  return part(h);
}

describe("the table widget", () => {
  // A table past the limit is laid out whole at every switch and key; it stays source, marked with the reason.
  it.each([
    ["live", TABLE_ROW_LIMIT, true],
    ["live", TABLE_ROW_LIMIT + 1, false],
    ["reading", TABLE_ROW_LIMIT + 1, false],
  ] as const)("in %s mode, a table of %i rows drawn: %s", (mode, rows, drawn) => {
    const doc = "|a|b|\n|-|-|\n" + "|1|2|\n".repeat(rows) + "\nend";
    const h = editor(doc, mode);
    const tips: string[] = [];
    for (const it = h.view.state.field(blockDecorations).decorations.iter(); it.value; it.next()) {
      const tip = it.value.spec.attributes?.["data-tip"];
      if (tip) tips.push(`${it.from}-${it.to} ${tip}`);
    }
    const table = h.view.contentDOM.querySelector(".ql-table");
    if (drawn) {
      expect(table?.querySelectorAll("tr")).toHaveLength(rows + 1);
      expect(tips).toEqual([]);
      expect(h.view.contentDOM.querySelector("[data-ql-source-note]")).toBeNull();
    } else {
      expect(table).toBeNull();
      const reason = `Table too large to draw: ${(rows as number).toLocaleString("en")} rows, ${TABLE_ROW_LIMIT.toLocaleString("en")} at most`;
      expect(tips).toEqual([`0-${doc.length - 5} Couldn't render: ${reason}`]);
      expect(h.view.contentDOM.querySelector(".cm-line [data-ql-render-failed]")?.textContent).toBe("|a|b|");
      expect(h.view.contentDOM.querySelector("[data-ql-source-note]")?.textContent).toBe(`⚠ ${reason}`);
    }
  });

  it("draws a header row of th, body rows of td, with addresses and alignment", () => {
    const h = editor("|a|b|\n|:-|-:|\n|1|**2**|\n\nend");
    const rows = [...h.view.contentDOM.querySelectorAll(".ql-table-wrap > table.ql-table tr")];
    expect(rows.map((r) => [...r.children].map((c) => c.tagName + ":" + c.textContent))).toEqual([
      ["TH:a", "TH:b"],
      ["TD:1", "TD:2"],
    ]);
    expect(cell(h, 1, 1).querySelector("strong")?.textContent).toBe("2");
    expect(cell(h, 0, 1).style.textAlign).toBe("right");
  });

  it("shows document text as text, never as markup", () => {
    const h = editor("|a|b|\n|-|-|\n|<img src=x onerror=alert(1)>|2|\n\nend");
    expect(h.view.contentDOM.querySelector(".ql-table img")).toBeNull();
    expect(cell(h, 1, 0).textContent).toBe("<img src=x onerror=alert(1)>");
  });

  it("takes a cell image's and link's destination, not a web address in the description, drawn and edited", () => {
    const doc = "|a|b|\n|-|-|\n|![see http://example.org/x.png here](local.png) x|[see https://example.org/y here](z.md)|\n\nend";
    const h = editor(doc, "live", { host: { resolveImage: (u) => `ok:${u}` } });
    expect(cell(h, 1, 0).querySelector("img.ql-image")?.getAttribute("src")).toBe("ok:local.png");
    expect(cell(h, 1, 1).querySelector("[data-ql-href]")?.getAttribute("data-ql-href")).toBe("z.md");
    const p = edit(h, 1, 0);
    p.dispatch({ selection: { anchor: p.state.doc.length } });
    expect(p.contentDOM.querySelector("img.ql-image")?.getAttribute("src")).toBe("ok:local.png");
  });

  it.each<[string, string, (p: EditorView) => void, string]>([
    ["typed into and back", "|a|b|\n|-|-|\n|1|2|\n", (p) => (type(p, "x"), p.dispatch({ changes: { from: p.state.doc.length - 1, to: p.state.doc.length } })), "|a|b|\n|-|-|\n|1|2|\n"],
    ["a space typed at a cell's end", "|a|b|\n|-|-|\n|1|2|\n", (p) => type(p, " "), "|a|b|\n|-|-|\n|1|2 |\n"],
    ["a changed cell, the final newline kept", "|a|b|\n|-|-|\n|1|2|\n", (p) => type(p, "x"), "| a   | b   |\n| --- | --- |\n| 1   | 2x  |\n"],
    ["a changed cell, no final newline", "|a|b|\n|-|-|\n|1|2|", (p) => type(p, "x"), "| a   | b   |\n| --- | --- |\n| 1   | 2x  |"],
    ["a changed cell, text around kept", "x\n|a|b|\n|-|-|\n|1|2|\n\n  tail  ", (p) => type(p, "x"), "x\n| a   | b   |\n| --- | --- |\n| 1   | 2x  |\n\n  tail  "],
  ])("formats the table on leaving only when a cell's text changed: %s", (_name, doc, act, want) => {
    const h = editor(doc);
    const p = edit(h, 1, 1);
    p.dispatch({ selection: { anchor: p.state.doc.length } });
    act(p);
    stopTableCellEditing(h.view);
    expect(text(h)).toBe(want);
  });

  it("moving between cells without a change leaves the table as written; a change in one cell formats it on leaving", () => {
    const h = editor("|a|b|\n|-|-|\n|1|2|\n\nend");
    edit(h, 1, 0);
    edit(h, 1, 1);
    edit(h, 0, 0);
    stopTableCellEditing(h.view);
    expect(text(h)).toBe("|a|b|\n|-|-|\n|1|2|\n\nend");
    type(edit(h, 1, 0), "3");
    edit(h, 1, 1);
    stopTableCellEditing(h.view);
    expect(text(h)).toBe("| a   | b   |\n| --- | --- |\n| 13  | 2   |\n\nend");
  });

  it("opens a cell editor on click, writes each keystroke unaligned and formats when leaving", () => {
    const h = editor(FILE);
    const p = edit(h, 1, 1);
    expect(cell(h, 1, 1).className).toContain("ql-table-cell-editing");
    expect(cell(h, 1, 1).getAttribute("data-selected")).toBe("true");
    expect(p.state.selection.main.head).toBe(1);
    type(p, "3");
    expect(text(h)).toBe("|a|b|\n|-|-|\n|1|23|\n\nend");
    key(p, "Escape");
    expect(text(h)).toBe("| a   | b   |\n| --- | --- |\n| 1   | 23  |\n\nend");
    expect(editedTableCell(h.view.state)).toBeNull();
    expect(h.view.state.selection.main.head).toBe(text(h).indexOf("end") - 1);
  });

  it("keeps a lone CR in a cell a character of it while the cell is typed in", () => {
    const h = editor("|a|b|\n|-|-|\n|1|x\ry|\n\nend");
    const p = edit(h, 1, 1);
    expect(p.state.doc.lines).toBe(1);
    p.dispatch({ selection: { anchor: p.state.doc.length } });
    type(p, "3");
    expect(text(h)).toBe("|a|b|\n|-|-|\n|1|x\ry3|\n\nend");
  });

  it.each<[string, (p: EditorView, h: EditorHandle) => void, string]>([
    ["Escape, which formats the table,", (p) => key(p, "Escape"), "| a   | b   |\n| --- | --- |\n| 1   | 23  |\n\nend"],
    ["Shift-Tab to the cell before", (p) => key(p, "Tab", { shiftKey: true }), "|a|b|\n|-|-|\n|1|23|\n\nend"],
    ["a stop from outside", (_p, h) => stopTableCellEditing(h.view), "| a   | b   |\n| --- | --- |\n| 1   | 23  |\n\nend"],
  ])("%s makes its state once, reading the table from its text", (_name, act, after) => {
    const h = editor(FILE);
    const p = edit(h, 1, 1);
    type(p, "3");
    const made = statesMadeWith(h, setTableCellEditing);
    act(p, h);
    expect(text(h)).toBe(after);
    expect(made()).toBe(1);
  });

  it("keeps a table taller than the window and its cell editor through a keystroke whose parse runs out of time", () => {
    const rows = Array.from({ length: 200 }, (_, i) => `| r${i} | ${"v".repeat(20)} |`);
    const h = editor(["# Top", "", "| a | b |", "|---|---|", ...rows, "", "end"].join("\n"));
    const p = edit(h, 100, 1);
    outOfTime(() => type(p, "x"));
    expect(syntaxTree(h.view.state).length).toBeLessThan(text(h).indexOf("| a |"));
    expect(text(h)).toContain(`| r99 | ${"v".repeat(20)}x |`);
    expect(presentBlocks(h.view.state).map((b) => b.id)).toEqual(["table"]);
    expect(part(h)).toBe(p);
    // Once the parse gets there the table is found again, the cell editor kept.
    ensureSyntaxTree(h.view.state, h.view.state.doc.length, 1e9);
    h.view.dispatch({});
    expect(presentBlocks(h.view.state)).toEqual([{ id: "table", mode: "B", from: 7, to: text(h).indexOf("\n\nend") }]);
    expect(part(h)).toBe(p);
    type(p, "y");
    expect(text(h)).toContain(`| r99 | ${"v".repeat(20)}xy |`);
  });

  it("draws a table typed in past a parse cut short from its own lines, leaving the blocks after it as found", () => {
    const rows = Array.from({ length: 200 }, (_, i) => `| r${i} | v |`);
    const after = Array.from({ length: 1500 }, (_, i) => `| t${i} | u |\n|---|---|\n| 1 | 2 |\n`).join("\n");
    const h = editor(["# Top", "", "| a | b |", "|---|---|", ...rows, "", after].join("\n"));
    ensureSyntaxTree(h.view.state, h.view.state.doc.length, 1e9);
    h.view.dispatch({});
    while (waitingBlocks(h.view.state).length) h.view.dispatch({ effects: findPendingBlocks.of(null) });
    const p = edit(h, 100, 1);
    outOfTime(() => type(p, "x"));
    const table = { from: 7, to: text(h).indexOf("\n\n| t0 |") };
    expect(syntaxTree(h.view.state).length).toBeLessThan(table.to);
    const drawn = h.view.state.field(blockDecorations).atomic.iter(table.from);
    expect((drawn.value!.spec.widget as CoveredWidget).inner).toMatchObject({ source: h.view.state.sliceDoc(table.from, table.to) });
    ensureSyntaxTree(h.view.state, h.view.state.doc.length, 1e9);
    h.view.dispatch({});
    for (const s of waitingBlocks(h.view.state)) expect(s.from >= table.from && s.to <= table.to, JSON.stringify(s)).toBe(true);
    expect(presentBlocks(h.view.state)).toEqual(buildBlocks(h.view.state).blocks);
    expect(part(h)).toBe(p);
  });

  it("redraws only the cells that change on moving and leaving, the rest of the table kept", () => {
    const h = editor("| a   | **b** |\n| --- | ----- |\n| 1   | 2     |\n| 3   | 4     |\n\nend");
    const wrap = h.view.contentDOM.querySelector(".ql-table-wrap");
    const kept = [cell(h, 0, 1).firstChild, cell(h, 2, 0).firstChild];
    const p = edit(h, 1, 0);
    type(p, "9");
    key(p, "Tab");
    expect(cell(h, 1, 0).querySelector(".ql-part-editor")).toBeNull();
    expect(cell(h, 1, 0).textContent).toBe("19");
    expect(cell(h, 1, 0).className).not.toContain("ql-table-cell-editing");
    expect(cell(h, 1, 1).getAttribute("data-selected")).toBe("true");
    type(part(h), "*");
    key(part(h), "Escape");
    expect(h.view.contentDOM.querySelector(".ql-part-editor")).toBeNull();
    expect(cell(h, 1, 1).textContent).toBe("2*");
    expect(cell(h, 1, 1).hasAttribute("data-selected")).toBe(false);
    expect(h.view.contentDOM.querySelector(".ql-table-wrap")).toBe(wrap);
    expect([cell(h, 0, 1).firstChild, cell(h, 2, 0).firstChild]).toEqual(kept);
    expect(cell(h, 0, 1).querySelector("strong")?.textContent).toBe("b");
    expect(text(h)).toBe("| a   | **b** |\n| --- | ----- |\n| 19  | 2*    |\n| 3   | 4     |\n\nend");
  });

  it.each<[string, string, string, string[]]>([
    ["only the rows whose padding changes", "12", "| a   | b   |\n| --- | --- |\n| 12  | 2   |\n| 3   | 4   |\n\nend", ["| 12  | 2   |"]],
    ["nothing when the typing kept the padding", "9", "| a   | b   |\n| --- | --- |\n| 9   | 2   |\n| 3   | 4   |\n\nend", []],
    [
      "every line, as one change, when a column widens",
      "1234",
      "| a    | b   |\n| ---- | --- |\n| 1234 | 2   |\n| 3    | 4   |\n\nend",
      ["| a    | b   |\n| ---- | --- |\n| 1234 | 2   |\n| 3    | 4   |"],
    ],
  ])("writes the format on leaving as changes of %s", (_name, typed, expected, inserted) => {
    const h = editor("| a   | b   |\n| --- | --- |\n| 1   | 2   |\n| 3   | 4   |\n\nend");
    const p = edit(h, 1, 0);
    p.dispatch({ changes: { from: 0, to: 1, insert: typed }, userEvent: "input.type" });
    const seen: string[] = [];
    const update = h.view.update.bind(h.view);
    h.view.update = (trs) => {
      for (const tr of trs) tr.changes.iterChanges((_fa, _ta, _fb, _tb, ins) => seen.push(ins.toString()));
      update(trs);
    };
    key(p, "Escape");
    expect(text(h)).toBe(expected);
    expect(seen).toEqual(inserted);
  });

  it.each<[string, string, string, { from: number; to: number; insert: string }[]]>([
    ["lines apart, one change each", "a\nb\nc\nd", "A\nb\nC\nd", [{ from: 10, to: 11, insert: "A" }, { from: 14, to: 15, insert: "C" }]],
    ["neighbouring lines, one change", "a\nb\nc\nd", "a\nB\nC\nd", [{ from: 12, to: 15, insert: "B\nC" }]],
    ["the last line", "a\nb", "a\nbb", [{ from: 12, to: 13, insert: "bb" }]],
    ["another count of lines, the whole", "a\nb", "a\nb\nc", [{ from: 10, to: 13, insert: "a\nb\nc" }]],
  ])("writes a new text over %s", (_name, old, next, changes) => {
    expect(changedLines(old, next, 10)).toEqual(changes);
  });

  it.each<[string, (h: EditorHandle) => void]>([
    ["a stop with the cursor off the table and nothing to format", (h) => h.view.dispatch({ effects: setTableCellEditing.of(null) })],
    ["a move to a cell the cursor is not in", (h) => h.view.dispatch({ effects: setTableCellEditing.of({ tableFrom: 0, row: 0, col: 1 }), selection: { anchor: text(h).length } })],
  ])("shows the cell editor where the editing is after %s", (_name, change) => {
    const h = editor("| a   | b   |\n| --- | --- |\n| 1   | 2   |\n\nend");
    edit(h, 1, 1);
    h.view.dispatch({ selection: { anchor: text(h).length } });
    change(h);
    const ed = editedTableCell(h.view.state);
    const shown = [...h.view.contentDOM.querySelectorAll("[data-selected]")].map((el) => [el.getAttribute("data-ql-row"), el.getAttribute("data-ql-col")]);
    expect(shown).toEqual(ed ? [[String(ed.row), String(ed.col)]] : []);
    expect(h.view.contentDOM.querySelectorAll(".ql-part-editor").length).toBe(ed ? 1 : 0);
    expect(cell(h, 1, 1).textContent).toBe("2");
    if (ed) {
      expect(part(h).state.doc.toString()).toBe("b");
      type(part(h), "q");
      expect(text(h)).toBe("| a   | bq   |\n| --- | --- |\n| 1   | 2   |\n\nend");
    }
  });

  it("does nothing on click in reading mode", () => {
    const h = editor(FILE, "reading");
    const event = press(cell(h, 1, 1));
    expect(event.defaultPrevented).toBe(false);
    expect(editedTableCell(h.view.state)).toBeNull();
    expect(h.view.contentDOM.querySelector(".ql-part-editor")).toBeNull();
  });

  it.each<[string, string, string]>([
    ["a bare pipe is escaped", "x|y", "|a|b|\n|-|-|\n|1|x\\|y|\n\nend"],
    ["an escaped pipe stays", "x\\|y", "|a|b|\n|-|-|\n|1|x\\|y|\n\nend"],
    ["a final backslash keeps its pipe", "x\\", "|a|b|\n|-|-|\n|1|x\\ |\n\nend"],
    ["a pasted line break is a space", "p\nq", "|a|b|\n|-|-|\n|1|p q|\n\nend"],
  ])("never changes the table's shape: %s", (_name, typed, expected) => {
    const h = editor(FILE);
    const p = edit(h, 1, 1);
    p.dispatch({ changes: { from: 0, to: 1, insert: typed }, userEvent: "input.paste" });
    expect(text(h)).toBe(expected);
    key(p, "Escape");
    const body = text(h).split("\n")[2];
    expect(body.split(/(?<!\\)\|/).length - 2).toBe(2);
  });

  it("keeps a pipe escaped when the backslash before it is deleted, so the next keystroke stays in its cell", () => {
    const h = editor(FILE);
    const p = edit(h, 1, 1);
    p.dispatch({ changes: { from: 0, to: 1, insert: "x\\|y" }, userEvent: "input.paste" });
    p.dispatch({ changes: { from: 1, to: 2 }, userEvent: "delete.backward" });
    expect(text(h)).toBe("|a|b|\n|-|-|\n|1|x\\|y|\n\nend");
    type(p, "z");
    expect(text(h)).toBe("|a|b|\n|-|-|\n|1|x\\|yz|\n\nend");
  });

  it("writes keystrokes into the edited row of a table the tree does not reach, and nothing once the row is gone", () => {
    const rows = Array.from({ length: 120 }, (_, i) => `| r${i} | v${i} |`);
    const h = editor(["# Top", "", "| a | b |", "|---|---|", ...rows, "", "end"].join("\n"));
    const p = edit(h, 100, 1);
    for (const ch of "xyz") outOfTime(() => type(p, ch));
    expect(syntaxTree(h.view.state).length).toBeLessThan(text(h).indexOf("| a |"));
    expect(text(h)).toContain("| r99 | v99xyz |\n| r100 | v100 |");
    expect(part(h)).toBe(p);
    // An outside change that takes the rows from 90 on away: the cell is gone, nothing is written.
    const cut = text(h).indexOf("| r89 |");
    h.view.dispatch({ changes: { from: cut, to: text(h).indexOf("\n\nend") } });
    const after = text(h);
    expect(h.view.contentDOM.querySelector(".ql-part-editor")).toBeNull();
    type(p, "w");
    expect(text(h)).toBe(after);
  });

  it.each([
    ["a cell between other blocks", "| a | b |\n|---|---|\n| 1 | 2 |", 1, 1, "x", false],
    // A first cell without a leading pipe can start a heading: the table ends above that row.
    ["a first cell made a heading", "a | b\n--|--\nc | d\ne | f", 1, 0, "# ", false],
    // Or a fence taking in every block below, found once the parse gets there.
    ["a first cell opening a fence past a parse cut short", "a | b\n--|--\nc | d\ne | f", 1, 0, "```", true],
    ["a cell past a parse cut short", "| a | b |\n|---|---|\n| 1 | 2 |", 1, 0, "x", true],
  ])("keeps the blocks as found from scratch after writing into %s", (_name, table, row, col, typed, cut) => {
    const doc = ["$$", "x^2", "$$", "", table, "", "| p | q |", "|---|---|", "| 3 | 4 |", "", "end"].join("\n");
    const h = editor(doc);
    const p = edit(h, row, col);
    p.dispatch({ selection: { anchor: 0 } });
    for (const ch of typed) (cut ? outOfTime : (f: () => void) => f())(() => type(p, ch));
    if (cut) expect(syntaxTree(h.view.state).length).toBeLessThan(doc.indexOf(table) + table.length);
    ensureSyntaxTree(h.view.state, h.view.state.doc.length, 1e9);
    h.view.dispatch({});
    while (waitingBlocks(h.view.state).length) h.view.dispatch({ effects: findPendingBlocks.of(null) });
    const state = h.view.state;
    const built = buildBlocks(state);
    expect(presentBlocks(state)).toEqual(built.blocks);
    // Each drawn table's widget holds the text it stands for.
    for (const it = state.field(blockDecorations).atomic.iter(); it.value; it.next()) {
      const inner = (it.value.spec.widget as CoveredWidget).inner;
      if (inner instanceof TableWidget) expect(inner.source).toBe(state.sliceDoc(it.from, it.to));
    }
  });

  it("escapes a pipe by the backslashes before it", () => {
    expect(escapeCellPipes("|", "a")).toBe("\\|");
    expect(escapeCellPipes("|", "a\\")).toBe("|");
    expect(escapeCellPipes("|", "a\\\\")).toBe("\\|");
    expect(escapeCellPipes("\\|x|", "")).toBe("\\|x\\|");
  });

  it("moves by Tab, Shift-Tab and Enter, adding a row past the end, without formatting inside the table", () => {
    const h = editor(FILE);
    let p = edit(h, 1, 1);
    key(p, "Tab");
    expect(text(h)).toBe("| a   | b   |\n| --- | --- |\n| 1   | 2   |\n|     |     |\n\nend");
    expect(editedTableCell(h.view.state)).toMatchObject({ row: 2, col: 0 });
    p = part(h);
    type(p, "z");
    key(p, "Tab");
    expect(editedTableCell(h.view.state)).toMatchObject({ row: 2, col: 1 });
    key(part(h), "Tab", { shiftKey: true });
    expect(editedTableCell(h.view.state)).toMatchObject({ row: 2, col: 0 });
    expect(text(h)).toBe("| a   | b   |\n| --- | --- |\n| 1   | 2   |\n| z    |     |\n\nend");
    key(part(h), "Escape");
    expect(text(h)).toContain("| 1   | 2   |\n| z   |     |");
  });

  it("takes WebKitGTK's Shift-Tab, an unidentified key with the tab's code, as Shift-Tab", () => {
    const h = editor(FILE);
    key(edit(h, 1, 1), "Unidentified", { shiftKey: true, keyCode: 9 } as KeyboardEventInit);
    expect(editedTableCell(h.view.state)).toMatchObject({ row: 1, col: 0 });
  });

  it("does nothing on Shift-Tab in the first header cell", () => {
    const h = editor(FILE);
    const p = edit(h, 0, 0);
    key(p, "Tab", { shiftKey: true });
    expect(editedTableCell(h.view.state)).toMatchObject({ row: 0, col: 0 });
    expect(text(h)).toBe(FILE);
  });

  it("leaves with the arrows at the edges, and not past the document's first line", () => {
    const h = editor(FILE);
    const p = edit(h, 0, 0);
    key(p, "ArrowLeft");
    expect(p.state.selection.main.head).toBe(0);
    key(p, "ArrowLeft");
    expect(editedTableCell(h.view.state)).toMatchObject({ row: 0, col: 0 });
    key(p, "ArrowRight");
    expect(editedTableCell(h.view.state)).toMatchObject({ row: 0, col: 0 });
    key(p, "ArrowRight");
    expect(editedTableCell(h.view.state)).toMatchObject({ row: 0, col: 1, caret: "start" });
    key(part(h), "ArrowUp");
    expect(editedTableCell(h.view.state)).toMatchObject({ row: 0, col: 1 });
    key(part(h), "ArrowDown");
    key(part(h), "ArrowDown");
    expect(editedTableCell(h.view.state)).toBeNull();
    expect(h.view.state.doc.lineAt(h.view.state.selection.main.head).number).toBe(4);
  });

  it("enters the first row by ArrowDown from the line just above the table, and the last by ArrowUp from below", () => {
    const h = editor("# Head\n|a|b|\n|-|-|\n|1|2|\n# After");
    h.view.dispatch({ selection: { anchor: 3 } });
    key(h.view, "ArrowDown");
    expect(editedTableCell(h.view.state)).toMatchObject({ row: 0, col: 0 });
    stopTableCellEditing(h.view);
    h.view.dispatch({ selection: { anchor: text(h).length - 2 } });
    key(h.view, "ArrowUp");
    expect(editedTableCell(h.view.state)).toMatchObject({ row: 1, col: 0 });
  });

  it("undoes typing in a cell in the document, apart from edits made outside", () => {
    const h = editor("x\n\n" + FILE);
    h.view.dispatch({ changes: { from: 1, insert: "y" }, userEvent: "input.type" });
    const p = edit(h, 1, 1);
    type(p, "3");
    type(part(h), "4");
    expect(text(h)).toBe("xy\n\n|a|b|\n|-|-|\n|1|234|\n\nend");
    key(part(h), "z", { ctrlKey: true });
    expect(text(h)).toBe("xy\n\n" + FILE);
    expect(part(h).state.doc.toString()).toBe("2");
  });

  it("formats a table left for another, and the undo of that leaves one step each", () => {
    const h = editor(FILE + "\n\n|c|d|\n|-|-|\n|5|6|");
    type(edit(h, 1, 1), "3");
    const second = h.view.contentDOM.querySelectorAll(".ql-table-wrap")[1];
    press(second.querySelector('[data-ql-row="1"][data-ql-col="0"]')!);
    expect(text(h)).toBe("| a   | b   |\n| --- | --- |\n| 1   | 23  |\n\nend\n\n|c|d|\n|-|-|\n|5|6|");
    expect(editedTableCell(h.view.state)?.tableFrom).toBe(text(h).indexOf("|c|"));
    undo(h.view);
    expect(text(h)).toBe("|a|b|\n|-|-|\n|1|23|\n\nend\n\n|c|d|\n|-|-|\n|5|6|");
  });

  it("maps the table's start through changes before it, and stops when a deletion spans it", () => {
    const h = editor("intro\n\n" + FILE);
    edit(h, 1, 0);
    const before = editedTableCell(h.view.state)!;
    h.view.dispatch({ changes: { from: 0, insert: "more " } });
    expect(editedTableCell(h.view.state)).toMatchObject({ tableFrom: before.tableFrom + 5, epoch: before.epoch + 1 });
    h.view.dispatch({ changes: { from: 3, to: 16 } });
    expect(editedTableCell(h.view.state)).toBeNull();
  });

  it("grows the epoch only for changes from outside the cell editor, refreshing its text in place", () => {
    const h = editor(FILE);
    const p = edit(h, 1, 1);
    const epoch = editedTableCell(h.view.state)!.epoch;
    type(p, "3");
    expect(editedTableCell(h.view.state)!.epoch).toBe(epoch);
    const wrap = h.view.contentDOM.querySelector(".ql-table-wrap");
    const at = text(h).indexOf("23");
    h.view.dispatch({ changes: { from: at, insert: "9" } });
    expect(editedTableCell(h.view.state)!.epoch).toBe(epoch + 1);
    expect(h.view.contentDOM.querySelector(".ql-table-wrap")).toBe(wrap);
    expect(part(h)).toBe(p);
    expect(p.state.doc.toString()).toBe("923");
  });

  it.each<[string, (h: EditorHandle) => void]>([
    ["a jump to a line", (h) => jumpToLine(h.view, text(h).indexOf("end"))],
    ["a command", (h) => cursorDocEnd(h.view)],
    ["a selection set by code", (h) => h.view.dispatch({ selection: { anchor: 0 }, scrollIntoView: true, userEvent: "select" })],
    ["a selection set by code in the line after the table", (h) => h.view.dispatch({ selection: { anchor: text(h).indexOf("\n\nend") + 1 } })],
  ])("leaves the cell, its text kept, when %s moves the cursor off the table", async (_name, move) => {
    const h = editor("x\n\n" + FILE);
    const p = edit(h, 1, 1);
    await Promise.resolve();
    expect(p.hasFocus).toBe(true);
    type(p, "3");
    move(h);
    await Promise.resolve();
    // The keys after it go to the main editor.
    expect(h.view.hasFocus).toBe(true);
    expect(editedTableCell(h.view.state)).toBeNull();
    expect(h.view.contentDOM.querySelector(".ql-part-editor")).toBeNull();
    expect(text(h)).toBe("x\n\n| a   | b   |\n| --- | --- |\n| 1   | 23  |\n\nend");
    expect(cell(h, 1, 1).textContent).toBe("23");
  });

  it("keeps editing when code places the cursor inside the edited table, or undoes", () => {
    const h = editor(FILE);
    const p = edit(h, 1, 1);
    type(p, "3");
    h.view.dispatch({ selection: { anchor: text(h).indexOf("23") } });
    expect(editedTableCell(h.view.state)).toMatchObject({ row: 1, col: 1 });
    expect(part(h)).toBe(p);
    undo(h.view);
    expect(text(h)).toBe(FILE);
    expect(editedTableCell(h.view.state)).not.toBeNull();
  });

  it.each([
    ["a row with pipes", "|a|b|\n|-|-|\n|1|2|\n\nend", 1, "|1|", "|"],
    ["a padded row", "| a | b |\n| - | - |\n| 1 | 2 |\n\nend", 0, "| ", " | 2 |"],
    ["the last cell of a row without pipes", "a | b\n-|-\n1 | 2\n\nend", 1, "1 | ", ""],
    ["the first cell of a row without pipes", "a | b\n--- | ---\n1 | 2\n\nend", 0, "", " | 2"],
  ])("writes spaces typed in %s as typed, no more and no fewer", (_name, doc, col, before, after) => {
    const h = editor(doc);
    const p = edit(h, 1, col);
    const row = () => text(h).split("\n")[2];
    for (const [at, insert] of [["end", " "], ["end", "x"], ["end", " "], ["end", " "], ["start", " "], ["start", "y"], ["end", "z"]] as const) {
      const pos = at === "end" ? p.state.doc.length : 0;
      p.dispatch({ selection: { anchor: pos } });
      type(p, insert);
      expect(row()).toBe(before + p.state.doc.toString() + after);
    }
    expect(p.state.doc.toString()).toMatch(/^y . x  z$/);
    key(p, "Escape");
    expect(cell(h, 1, col).textContent).toBe(p.state.doc.toString().trim());
  });

  it("stops on a mouse down outside the table, and before a document swap", () => {
    const h = editor(FILE);
    type(edit(h, 1, 1), "3");
    press([...h.view.contentDOM.querySelectorAll(":scope > .cm-line")].pop()!);
    expect(editedTableCell(h.view.state)).toBeNull();
    expect(text(h).startsWith("| a   |")).toBe(true);
    edit(h, 1, 0);
    stopTableCellEditing(h.view);
    expect(editedTableCell(h.view.state)).toBeNull();
  });

  it("runs table operations on the edited cell, and a column delete of a one-column table stops", () => {
    const h = editor(FILE);
    edit(h, 1, 1);
    runTableOp(h.view, "insertRowBelow");
    expect(text(h)).toBe("| a   | b   |\n| --- | --- |\n| 1   | 2   |\n|     |     |\n\nend");
    expect(editedTableCell(h.view.state)).toMatchObject({ row: 2, col: 1 });
    runTableOp(h.view, "deleteColumn");
    runTableOp(h.view, "deleteColumn");
    expect(text(h)).toBe("\n\nend");
    expect(editedTableCell(h.view.state)).toBeNull();
  });

  it("follows a link on Ctrl+click in a cell instead of editing", () => {
    const opened: string[] = [];
    const h = editor("|a|b|\n|-|-|\n|[doc](other.md)|2|\n\nend", "live", {
      docPath: "/notes/x.md",
      host: { openLink: (p) => opened.push(p) },
    });
    const event = press(cell(h, 1, 0).querySelector("[data-ql-href]")!, { ctrlKey: true });
    expect(event.defaultPrevented).toBe(true);
    expect(opened).toEqual(["/notes/other.md"]);
    expect(editedTableCell(h.view.state)).toBeNull();
  });

  it("keeps start, moves and stops as their own history events", () => {
    const h = editor(FILE);
    h.view.dispatch({ effects: setTableCellEditing.of({ tableFrom: 0, row: 1, col: 1 }) });
    type(part(h), "3");
    undo(h.view);
    expect(text(h)).toBe(FILE);
    expect(editedTableCell(h.view.state)).not.toBeNull();
  });
});

describe("isUndoRedoKey", () => {
  it.each<[string, KeyboardEventInit, "undo" | "redo" | null]>([
    ["Linux x86_64", { key: "z", ctrlKey: true }, "undo"],
    ["Linux x86_64", { key: "Z", ctrlKey: true, shiftKey: true }, "redo"],
    ["Linux x86_64", { key: "y", ctrlKey: true }, "redo"],
    ["Linux x86_64", { key: "Y", ctrlKey: true, shiftKey: true }, null],
    ["Linux x86_64", { key: "z", ctrlKey: true, altKey: true }, null],
    ["Linux x86_64", { key: "z", metaKey: true }, null],
    ["MacIntel", { key: "z", metaKey: true }, "undo"],
    ["MacIntel", { key: "z", metaKey: true, shiftKey: true }, "redo"],
    ["MacIntel", { key: "y", metaKey: true }, null],
    ["MacIntel", { key: "z", ctrlKey: true }, null],
  ])("on %s, %o gives %s", (platform, init, expected) => {
    vi.stubGlobal("navigator", { ...navigator, platform });
    expect(isUndoRedoKey(new KeyboardEvent("keydown", init))).toBe(expected);
  });
});
