// GFM pipe tables as text: parse, format by display width, the twelve grid
// operations, and the cell-to-cell moves that the keys use.
import { EditorSelection, type EditorState, type TransactionSpec } from "@codemirror/state";
import { ensureSyntaxTree } from "./markdown";

export type Align = "left" | "center" | "right" | "none";

export interface TableCell {
  text: string;
  from: number;
  to: number;
}

export interface TableRow {
  lineIndex: number;
  lineFrom: number;
  cells: TableCell[];
}

export interface ParsedTable {
  from: number;
  to: number;
  aligns: Align[];
  rows: TableRow[];
  delimLineFrom: number;
  delimLineTo: number;
}

export interface TableGrid {
  header: string[];
  aligns: Align[];
  body: string[][];
}

export interface TableChange {
  from: number;
  to: number;
  insert: string;
  anchor: number;
  head: number;
}

export type TableOp =
  | "format"
  | "insertRowBelow"
  | "insertRowAbove"
  | "deleteRow"
  | "moveRowUp"
  | "moveRowDown"
  | "insertColLeft"
  | "insertColRight"
  | "deleteColumn"
  | "moveColLeft"
  | "moveColRight"
  | "toggleAlign";

export const TABLE_OPS: readonly TableOp[] = [
  "format",
  "insertRowBelow",
  "insertRowAbove",
  "deleteRow",
  "moveRowUp",
  "moveRowDown",
  "insertColLeft",
  "insertColRight",
  "deleteColumn",
  "moveColLeft",
  "moveColRight",
  "toggleAlign",
];

/** Splits one row line into trimmed cells with their document ranges. */
export function splitRow(line: string, lineFrom: number): TableCell[] {
  let i = 0;
  while (line.charCodeAt(i) === 32) i++;
  const start = line[i] === "|" ? i + 1 : 0;
  let end = line.length;
  while (end > start && line.charCodeAt(end - 1) === 32) end--;
  if (end > start && line[end - 1] === "|" && line[end - 2] !== "\\") end--;
  const cells: TableCell[] = [];
  let cellStart = start;
  const push = (a: number, b: number) => {
    const first = a;
    while (a < b && line.charCodeAt(a) === 32) a++;
    // An empty cell sits after the space that follows its pipe.
    if (a === b) a = b = Math.min(first + 1, b);
    while (b > a && line.charCodeAt(b - 1) === 32) b--;
    cells.push({ text: line.slice(a, b), from: lineFrom + a, to: lineFrom + b });
  };
  for (let j = start; j < end; j++) {
    const ch = line[j];
    if (ch === "\\") j++;
    else if (ch === "|") {
      push(cellStart, j);
      cellStart = j + 1;
    }
  }
  push(cellStart, Math.max(cellStart, end));
  return cells;
}

const DELIM_CELL = /^:?-+:?$/;

function delimiterAligns(cells: TableCell[]): Align[] | null {
  if (cells.length === 0 || !cells.every((c) => DELIM_CELL.test(c.text))) return null;
  return cells.map((c) => {
    const l = c.text.startsWith(":");
    const r = c.text.endsWith(":") && c.text.length > 1;
    return l && r ? "center" : r ? "right" : l ? "left" : "none";
  });
}

/** Whether `parseTable` reads the text as a table: it has a delimiter line second. Reads two lines only. */
export function readsAsTable(text: string): boolean {
  const first = text.indexOf("\n");
  if (first < 0) return false;
  const second = text.indexOf("\n", first + 1);
  const line = text.slice(first + 1, second < 0 ? text.length : second);
  return delimiterAligns(splitRow(line, 0)) !== null;
}

export function parseTable(text: string, start: number): ParsedTable | null {
  const lines: { text: string; from: number }[] = [];
  let pos = 0;
  for (;;) {
    const nl = text.indexOf("\n", pos);
    if (nl < 0) {
      // A final line break does not start a further row.
      if (pos < text.length || lines.length === 0) lines.push({ text: text.slice(pos), from: start + pos });
      break;
    }
    lines.push({ text: text.slice(pos, nl), from: start + pos });
    pos = nl + 1;
  }
  if (lines.length < 2) return null;
  const aligns = delimiterAligns(splitRow(lines[1].text, lines[1].from));
  if (!aligns) return null;
  const rows: TableRow[] = [];
  lines.forEach((l, i) => {
    if (i !== 1) rows.push({ lineIndex: i, lineFrom: l.from, cells: splitRow(l.text, l.from) });
  });
  return {
    from: start,
    to: start + text.length,
    aligns,
    rows,
    delimLineFrom: lines[1].from,
    delimLineTo: lines[1].from + lines[1].text.length,
  };
}

export function tableGrid(table: ParsedTable, cellText: (cell: TableCell) => string = (c) => c.text): TableGrid {
  const cols = Math.max(table.aligns.length, ...table.rows.map((r) => r.cells.length));
  const row = (r: TableRow) => Array.from({ length: cols }, (_, i) => (r.cells[i] ? cellText(r.cells[i]) : ""));
  return {
    header: row(table.rows[0]),
    aligns: Array.from({ length: cols }, (_, i) => table.aligns[i] ?? "none"),
    body: table.rows.slice(1).map(row),
  };
}

function isWide(cp: number): boolean {
  return (
    (cp >= 0x1100 && cp <= 0x115f) ||
    (cp >= 0x2e80 && cp <= 0x303e) ||
    (cp >= 0x3041 && cp <= 0x33ff) ||
    (cp >= 0x3400 && cp <= 0x4dbf) ||
    (cp >= 0x4e00 && cp <= 0x9fff) ||
    (cp >= 0xa000 && cp <= 0xa4cf) ||
    (cp >= 0xac00 && cp <= 0xd7a3) ||
    (cp >= 0xf900 && cp <= 0xfaff) ||
    (cp >= 0xfe30 && cp <= 0xfe4f) ||
    (cp >= 0xff00 && cp <= 0xff60) ||
    (cp >= 0xffe0 && cp <= 0xffe6) ||
    (cp >= 0x1f300 && cp <= 0x1faff) ||
    (cp >= 0x20000 && cp <= 0x3fffd)
  );
}

// By code units, not code points: a format reads every cell twice, often on its first run in the
// process, where the engine steps string iterators slowly.
export function displayWidth(text: string): number {
  let w = text.length;
  for (let i = 0; i < text.length; i++) {
    const c = text.charCodeAt(i);
    if (c < 0x1100) continue;
    const low = c >= 0xd800 && c <= 0xdbff ? text.charCodeAt(i + 1) : NaN;
    if (low >= 0xdc00 && low <= 0xdfff) {
      // A surrogate pair is one character, of one or two columns.
      if (!isWide(((c - 0xd800) << 10) + (low - 0xdc00) + 0x10000)) w--;
      i++;
    } else if (isWide(c)) w++;
  }
  return w;
}

export function cycleAlign(align: Align): Align {
  return align === "left" ? "center" : align === "center" ? "right" : align === "right" ? "none" : "left";
}

export function formatTable(grid: TableGrid): string {
  const rows = [grid.header, ...grid.body];
  let cols = grid.aligns.length;
  for (const r of rows) cols = Math.max(cols, r.length);
  // Each cell's width read once, for its column's width and its own padding.
  const cellWidths = rows.map((r) => {
    const ws: number[] = [];
    for (let c = 0; c < cols; c++) ws.push(c < r.length ? displayWidth(r[c]) : 0);
    return ws;
  });
  const widths: number[] = [];
  for (let c = 0; c < cols; c++) {
    let w = 3;
    for (const ws of cellWidths) w = Math.max(w, ws[c]);
    widths.push(w);
  }
  const line = (cells: string[], ws: number[]) => {
    let out = "|";
    for (let c = 0; c < cols; c++) out += " " + (cells[c] ?? "") + " ".repeat(widths[c] - ws[c]) + " |";
    return out;
  };
  const delim = widths.map((w, c) => {
    switch (grid.aligns[c] ?? "none") {
      case "left":
        return ":" + "-".repeat(w - 1);
      case "right":
        return "-".repeat(w - 1) + ":";
      case "center":
        return ":" + "-".repeat(w - 2) + ":";
      default:
        return "-".repeat(w);
    }
  });
  const out = [line(rows[0], cellWidths[0]), line(delim, delim.map((d) => d.length))];
  for (let r = 1; r < rows.length; r++) out.push(line(rows[r], cellWidths[r]));
  return out.join("\n");
}

export interface CellAddress {
  row: number;
  col: number;
}

export function cellAt(table: ParsedTable, pos: number): CellAddress {
  let row = 0;
  table.rows.forEach((r, i) => {
    if (r.lineFrom <= pos) row = i;
  });
  const cells = table.rows[row].cells;
  let col = cells.findIndex((c) => c.to >= pos);
  if (col < 0) col = cells.length - 1;
  return { row, col };
}

export function cellRange(table: ParsedTable, row: number, col: number): { from: number; to: number } | null {
  const cell = table.rows[row]?.cells[col];
  return cell ? { from: cell.from, to: cell.to } : null;
}

export function cellEditChange(
  table: ParsedTable,
  row: number,
  col: number,
  text: string,
): { from: number; to: number; insert: string } | null {
  const r = cellRange(table, row, col);
  return r ? { from: r.from, to: r.to, insert: text } : null;
}

/** The whole table replaced by `grid` formatted, with the target cell's text selected. */
function gridChange(table: ParsedTable, grid: TableGrid, target: CellAddress): TableChange {
  const insert = formatTable(grid);
  const next = parseTable(insert, table.from)!;
  const row = Math.max(0, Math.min(target.row, next.rows.length - 1));
  const cells = next.rows[row].cells;
  const col = Math.max(0, Math.min(target.col, cells.length - 1));
  const cell = cells[col];
  return { from: table.from, to: table.to, insert, anchor: cell.from, head: cell.to };
}

const emptyRow = (cols: number) => Array.from({ length: cols }, () => "");

function swap<T>(list: T[], a: number, b: number): void {
  [list[a], list[b]] = [list[b], list[a]];
}

export function applyTableOp(text: string, start: number, pos: number, op: TableOp): TableChange | null {
  const table = parseTable(text, start);
  if (!table) return null;
  const { row: r, col: c } = cellAt(table, pos);
  const grid = tableGrid(table);
  const cols = grid.header.length;
  const rowsOf = () => [grid.header, ...grid.body];
  let target: CellAddress = { row: r, col: c };
  switch (op) {
    case "format":
      break;
    case "insertRowBelow":
      grid.body.splice(r, 0, emptyRow(cols));
      target = { row: r + 1, col: c };
      break;
    case "insertRowAbove":
      if (r === 0) {
        grid.body.unshift(emptyRow(cols));
        target = { row: 1, col: c };
      } else {
        grid.body.splice(r - 1, 0, emptyRow(cols));
      }
      break;
    case "deleteRow":
      if (r === 0) return null;
      grid.body.splice(r - 1, 1);
      target = { row: Math.min(r, grid.body.length), col: c };
      break;
    case "moveRowUp":
      if (r <= 1) return null;
      swap(grid.body, r - 1, r - 2);
      target = { row: r - 1, col: c };
      break;
    case "moveRowDown":
      if (r === 0 || r >= grid.body.length) return null;
      swap(grid.body, r - 1, r);
      target = { row: r + 1, col: c };
      break;
    case "insertColLeft":
    case "insertColRight": {
      const at = op === "insertColLeft" ? c : c + 1;
      for (const row of rowsOf()) row.splice(at, 0, "");
      grid.aligns.splice(at, 0, "none");
      target = { row: r, col: at };
      break;
    }
    case "deleteColumn":
      if (cols === 1) return { from: table.from, to: table.to, insert: "", anchor: table.from, head: table.from };
      for (const row of rowsOf()) row.splice(c, 1);
      grid.aligns.splice(c, 1);
      target = { row: r, col: Math.min(c, cols - 2) };
      break;
    case "moveColLeft":
    case "moveColRight": {
      const other = op === "moveColLeft" ? c - 1 : c + 1;
      if (other < 0 || other >= cols) return null;
      for (const row of rowsOf()) swap(row, c, other);
      swap(grid.aligns, c, other);
      target = { row: r, col: other };
      break;
    }
    case "toggleAlign":
      grid.aligns[c] = cycleAlign(grid.aligns[c]);
      break;
    default:
      return null;
  }
  return gridChange(table, grid, target);
}

export function formatTableChange(text: string, start: number, table = parseTable(text, start)): TableChange | null {
  if (!table) return null;
  const insert = formatTable(tableGrid(table));
  if (insert === text) return null;
  return { from: start, to: start + text.length, insert, anchor: start, head: start };
}

/** A new empty table (two columns, one body row) for the cursor at `pos`. */
export function newTableText(
  doc: string,
  pos: number,
  enclosing?: { from: number; to: number } | null,
): TableChange {
  let at: number;
  if (enclosing) {
    at = enclosing.to;
  } else {
    const lineStart = doc.lastIndexOf("\n", pos - 1) + 1;
    let lineEnd = doc.indexOf("\n", pos);
    if (lineEnd < 0) lineEnd = doc.length;
    if (doc.slice(lineStart, lineEnd).trim() === "") {
      at = lineStart;
    } else {
      // The end of the paragraph: the last non-blank line of the run.
      at = lineEnd;
      while (at < doc.length) {
        let next = doc.indexOf("\n", at + 1);
        if (next < 0) next = doc.length;
        if (doc.slice(at + 1, next).trim() === "") break;
        at = next;
      }
    }
  }
  const table = formatTable({ header: ["", ""], aligns: ["none", "none"], body: [["", ""]] });
  let before = "";
  if (at > 0) {
    let lfs = 0;
    while (lfs < 2 && doc[at - 1 - lfs] === "\n") lfs++;
    before = "\n".repeat(2 - lfs);
  }
  let after: string;
  if (at >= doc.length) {
    after = "\n";
  } else {
    let lfs = 0;
    while (lfs < 2 && doc[at + lfs] === "\n") lfs++;
    after = "\n".repeat(2 - lfs);
  }
  const cursor = at + before.length + 2;
  return { from: at, to: at, insert: before + table + after, anchor: cursor, head: cursor };
}

/** The range of the `Table` node at `pos` (either side of it), or null. */
export function tableAt(state: EditorState, pos: number): { from: number; to: number } | null {
  const tree = ensureSyntaxTree(state, pos);
  for (const side of [-1, 1] as const) {
    for (let node: ReturnType<typeof tree.resolveInner> | null = tree.resolveInner(pos, side); node; node = node.parent) {
      if (node.name === "Table") return { from: node.from, to: node.to };
    }
  }
  return null;
}

function selectCell(cell: TableCell): TransactionSpec {
  return { selection: EditorSelection.single(cell.from, cell.to), scrollIntoView: true };
}

/**
 * Tab ("next") and Shift-Tab ("prev") in a table of the source text. Null
 * when it does not apply, "noop" when handled without a change.
 */
export function tableTabMove(state: EditorState, dir: "next" | "prev"): TransactionSpec | "noop" | null {
  if (state.readOnly || state.selection.ranges.length !== 1) return null;
  const sel = state.selection.main;
  const range = tableAt(state, sel.head);
  if (!range || sel.from < range.from || sel.to > range.to) return null;
  const text = state.sliceDoc(range.from, range.to);
  const table = parseTable(text, range.from);
  if (!table) return null;
  const { row, col } = cellAt(table, sel.head);
  const cells = table.rows[row].cells;
  if (dir === "next") {
    if (col + 1 < cells.length) return selectCell(cells[col + 1]);
    if (row + 1 < table.rows.length) return selectCell(table.rows[row + 1].cells[0]);
    const grid = tableGrid(table);
    grid.body.push(emptyRow(grid.header.length));
    const change = gridChange(table, grid, { row: table.rows.length, col: 0 });
    return {
      changes: { from: change.from, to: change.to, insert: change.insert },
      selection: EditorSelection.single(change.anchor, change.head),
      scrollIntoView: true,
      userEvent: "input",
    };
  }
  if (col > 0) return selectCell(cells[col - 1]);
  if (row > 0) {
    const above = table.rows[row - 1].cells;
    return selectCell(above[above.length - 1]);
  }
  return "noop";
}

export type CellMove =
  | { kind: "cell"; row: number; col: number }
  | { kind: "exit"; direction: "up" | "down" }
  | { kind: "expand"; row: number; col: number; change: { from: number; to: number; insert: string } };

function rowWidth(table: ParsedTable, row: number): number {
  return table.rows[row].cells.length;
}

function expand(table: ParsedTable, col: number): CellMove {
  const grid = tableGrid(table);
  grid.body.push(emptyRow(grid.header.length));
  const row = table.rows.length;
  return {
    kind: "expand",
    row,
    col: Math.max(0, Math.min(col, grid.header.length - 1)),
    change: { from: table.from, to: table.to, insert: formatTable(grid) },
  };
}

/** Tab, Shift-Tab and Enter ("down") in the in-place cell editor; null: nothing happens. */
export function cellTabMove(table: ParsedTable, row: number, col: number, dir: "next" | "prev" | "down"): CellMove | null {
  const last = table.rows.length - 1;
  if (dir === "next") {
    if (col + 1 < rowWidth(table, row)) return { kind: "cell", row, col: col + 1 };
    if (row < last) return { kind: "cell", row: row + 1, col: 0 };
    return expand(table, 0);
  }
  if (dir === "prev") {
    if (col > 0) return { kind: "cell", row, col: col - 1 };
    if (row > 0) return { kind: "cell", row: row - 1, col: rowWidth(table, row - 1) - 1 };
    return null;
  }
  if (row < last) return { kind: "cell", row: row + 1, col: Math.min(col, rowWidth(table, row + 1) - 1) };
  return expand(table, col);
}

/** The arrow keys in the in-place cell editor; null: nothing happens. */
export function cellArrowMove(
  table: ParsedTable,
  row: number,
  col: number,
  dir: "up" | "down" | "left" | "right",
): CellMove | null {
  const last = table.rows.length - 1;
  switch (dir) {
    case "up":
      return row > 0
        ? { kind: "cell", row: row - 1, col: Math.min(col, rowWidth(table, row - 1) - 1) }
        : { kind: "exit", direction: "up" };
    case "down":
      return row < last
        ? { kind: "cell", row: row + 1, col: Math.min(col, rowWidth(table, row + 1) - 1) }
        : { kind: "exit", direction: "down" };
    case "left":
      if (col > 0) return { kind: "cell", row, col: col - 1 };
      if (row > 0) return { kind: "cell", row: row - 1, col: rowWidth(table, row - 1) - 1 };
      return null;
    case "right":
      if (col + 1 < rowWidth(table, row)) return { kind: "cell", row, col: col + 1 };
      if (row < last) return { kind: "cell", row: row + 1, col: 0 };
      return null;
  }
}
