// Tables drawn as HTML tables in live and reading modes, edited cell by cell
// in a nested editor whose keystrokes go straight into the document.
import { isolateHistory, redo, undo } from "@codemirror/commands";
import {
  Annotation,
  EditorState,
  StateEffect,
  StateField,
  type ChangeSet,
  type ChangeSpec,
  type Extension,
  type Text,
  type Transaction,
  type TransactionSpec,
} from "@codemirror/state";
import { EditorView, ViewPlugin, WidgetType } from "@codemirror/view";
import { formatCount, translate } from "../../i18n";
import { blockNavigation, changedWithinBlock, type PresentBlock } from "../live/blockWidgets";
import { renderInlineMarkdown } from "../live/inlineRender";
import { followLink } from "../live/links";
import { isMathLoaded, requestMathRerender } from "../live/math";
import { HeldCellBox } from "./cellBox";
import { markEdited, PartEditor, type PartCaret } from "./partEditor";
import { mapSpan } from "../syntax/spans";
import { editorConfig } from "../core/state";
import {
  applyTableOp,
  cellArrowMove,
  cellAt,
  cellRange,
  cellTabMove,
  formatTableChange,
  parseTable,
  readsAsTable,
  splitRow,
  tableAt,
  type ParsedTable,
  type TableCell,
  type TableOp,
} from "../syntax/table";

export interface TableCellTarget {
  tableFrom: number;
  row: number;
  col: number;
  caret?: PartCaret;
}

export interface TableCellEditing extends TableCellTarget {
  epoch: number;
  /** The table's end while only the cell editor has changed it since it was last found; else unknown. */
  tableTo?: number;
  /** Where the cell editor last wrote its text, spaces at its ends included, while only it changed the table. */
  written?: { from: number; to: number };
  /** The table's alignments and cell texts when editing entered it: leaving formats it only when they changed. */
  entered?: string;
}

/** Starts editing a cell, or stops with null. */
export const setTableCellEditing = StateEffect.define<TableCellTarget | null>({
  map: (value, mapping) => (value ? { ...value, tableFrom: mapping.mapPos(value.tableFrom, -1) } : null),
});

/** Marks the changes the cell editor writes, which its own text already holds. */
export const fromCellEditor = Annotation.define<boolean>();

/** The edited table's extent as just found, in the transaction's new document. */
const tableFound = StateEffect.define<{ from: number; to: number }>({
  map: (value, mapping) => mapSpan(mapping, value),
});

/** The table's cells as editing enters it. */
const tableEntered = StateEffect.define<string>();

/** What leaving a table compares: its alignments and its cells' texts, without the padding formatting adds. */
function cellsOf(table: ParsedTable): string {
  return table.aligns.join(",") + "\u0001" + table.rows.map((r) => r.cells.map((c) => c.text.trim()).join("\u0000")).join("\u0001");
}

/** The range the cell editor's text was just written to, in the transaction's new document. */
const cellWritten = StateEffect.define<{ from: number; to: number }>({
  map: (value, mapping) => mapSpan(mapping, value),
});

function deletedAcross(tr: Transaction, pos: number): boolean {
  let across = false;
  tr.changes.iterChangedRanges((fromA, toA) => {
    if (fromA < pos && toA > pos) across = true;
  });
  return across;
}

/** The edit after a transaction, from the one before and the transaction alone. */
function nextCellEditing(value: TableCellEditing | null, tr: Transaction): TableCellEditing | null {
  let next = value;
  if (next && tr.docChanged) {
    const own = tr.annotation(fromCellEditor) === true;
    next = deletedAcross(tr, next.tableFrom)
      ? null
      : {
          ...next,
          tableFrom: tr.changes.mapPos(next.tableFrom, -1),
          epoch: own ? next.epoch : next.epoch + 1,
          // A cell write keeps the table's rows and pipes, so its end maps; any other change may not.
          tableTo: own && next.tableTo !== undefined ? tr.changes.mapPos(next.tableTo, 1) : undefined,
          written: undefined,
        };
  }
  for (const e of tr.effects) {
    if (e.is(setTableCellEditing)) {
      const entered = e.value && next && next.tableFrom === e.value.tableFrom ? next.entered : undefined;
      next = e.value ? { ...e.value, epoch: next?.epoch ?? value?.epoch ?? 0, entered } : null;
    } else if (e.is(tableEntered) && next) next = { ...next, entered: e.value };
    else if (e.is(tableFound) && next && next.tableFrom === e.value.from) next = { ...next, tableTo: e.value.to };
    else if (e.is(cellWritten) && next) next = { ...next, written: e.value };
  }
  return next;
}

export const tableCellEditing = StateField.define<TableCellEditing | null>({
  create: () => null,
  update: nextCellEditing,
});

/**
 * The state before the last edit, until the cursor is placed anew: a key typed into a table
 * enters it in a transaction of its own, after the edit, and the table as it was before that
 * key is what leaving compares with.
 */
const beforeEdit = StateField.define<{ state: EditorState; changes: ChangeSet } | null>({
  create: () => null,
  update: (value, tr) => (tr.docChanged ? { state: tr.startState, changes: tr.changes } : tr.selection ? null : value),
});

/** The cells leaving the table entered by `tr` compares with: as they were before the edit that led into it. */
function cellsOnEntry(tr: Transaction, found: FoundTable): string {
  const edit = tr.docChanged ? { state: tr.startState, changes: tr.changes } : tr.startState.field(beforeEdit, false);
  if (!edit) return cellsOf(found.table);
  const back = edit.changes.invertedDesc;
  const from = back.mapPos(found.range.from, -1);
  const was = findTable(edit.state, from);
  // A table the edit made has no earlier form, and no cells read as "": leaving formats it.
  return was && was.range.from === from ? cellsOf(was.table) : "";
}

export function editedTableCell(state: EditorState): TableCellEditing | null {
  return state.field(tableCellEditing, false) ?? null;
}

/** "undo" or "redo" for the history keys of this platform, else null. */
export function isUndoRedoKey(event: KeyboardEvent): "undo" | "redo" | null {
  if (event.altKey) return null;
  const mac = /Mac|iPhone|iPad|iPod/.test(navigator.platform);
  const mod = mac ? event.metaKey : event.ctrlKey;
  if (!mod) return null;
  const key = event.key.toLowerCase();
  if (key === "z") return event.shiftKey ? "redo" : "undo";
  if (!mac && key === "y" && !event.shiftKey) return "redo";
  return null;
}

/** Tab; WebKitGTK names Shift-Tab "Unidentified" (the keyboard's left tab), keeping key code 9. */
export function isTabKey(event: KeyboardEvent): boolean {
  return event.key === "Tab" || (event.key === "Unidentified" && event.keyCode === 9);
}

export function runHistoryKey(view: EditorView, event: KeyboardEvent): boolean {
  const which = isUndoRedoKey(event);
  if (!which) return false;
  if (which === "undo") undo(view);
  else redo(view);
  return true;
}

/** The start of the line after a block, or its end on the last line. */
export function lineAfter(state: EditorState, to: number): number {
  return lineAfterIn(state.doc, to);
}

function lineAfterIn(doc: Text, to: number): number {
  const line = doc.lineAt(Math.min(to, doc.length));
  return line.number < doc.lines ? doc.line(line.number + 1).from : line.to;
}

/** Puts the cursor on the line above or below a block; false when there is none. */
export function exitBlockVertically(
  view: EditorView,
  block: { from: number; to: number },
  dir: "up" | "down",
  effects: StateEffect<unknown>[] = [],
): boolean {
  const doc = view.state.doc;
  const edge = doc.lineAt(dir === "up" ? block.from : block.to);
  if (dir === "up" ? edge.number === 1 : edge.number === doc.lines) return false;
  const at = doc.line(edge.number + (dir === "up" ? -1 : 1)).from;
  view.dispatch({ selection: { anchor: at }, effects, scrollIntoView: true, userEvent: "select" });
  view.focus();
  return true;
}

interface FoundTable {
  range: { from: number; to: number };
  table: ParsedTable;
}

function findTable(state: EditorState, from: number): FoundTable | null {
  const range = tableAt(state, from);
  if (!range || range.from > from || range.to < from) return null;
  const table = parseTable(state.sliceDoc(range.from, range.to), range.from);
  return table ? { range, table } : null;
}

/** The edited table read at its known extent, from the text alone; null where that is not known. */
function tableAtKnownExtent(doc: Text, ed: TableCellEditing): FoundTable | null {
  if (ed.tableTo === undefined || ed.tableTo > doc.length) return null;
  const range = { from: ed.tableFrom, to: ed.tableTo };
  const table = parseTable(doc.sliceString(range.from, range.to), range.from);
  return table ? { range, table } : null;
}

/** The edited table: read at its known extent without the syntax tree when it can be. */
function findEditedTable(state: EditorState, ed: TableCellEditing): FoundTable | null {
  return tableAtKnownExtent(state.doc, ed) ?? findTable(state, ed.tableFrom);
}

/** The other blocks' leave effects, so that one edit at a time goes on. */
function othersLeave(state: EditorState): StateEffect<unknown>[] {
  const nav = state.facet(blockNavigation);
  return nav ? nav.leave(state).filter((e) => !e.is(setTableCellEditing)) : [];
}

function startEditing(view: EditorView, target: TableCellTarget, spec: TransactionSpec = {}): void {
  const effects = [setTableCellEditing.of(target), ...othersLeave(view.state)];
  view.dispatch({ ...spec, effects });
}

// A bare pipe would split the cell: it is written escaped, in the cell editor and the source alike.
export function escapeCellPipes(text: string, before: string): string {
  let run = 0;
  for (let i = before.length - 1; i >= 0 && before[i] === "\\"; i--) run++;
  let out = "";
  for (const ch of text) {
    if (ch === "|" && run % 2 === 0) out += "\\";
    out += ch;
    run = ch === "\\" ? run + 1 : 0;
  }
  return out;
}

/**
 * The text written for a cell: a bare pipe (left by deleting the backslash before one) is escaped,
 * and a final odd backslash, which would escape the next pipe, gets a space.
 */
export function cellSourceText(text: string): string {
  const escaped = text.includes("|") ? escapeCellPipes(text, "") : text;
  const run = escaped.length - escaped.replace(/\\+$/, "").length;
  return run % 2 === 1 ? escaped + " " : escaped;
}

/** The cell at an address of the table starting at `tableFrom`, read from its own row line. */
function rowCell(state: EditorState, tableFrom: number, row: number, col: number): TableCell | null {
  const first = state.doc.lineAt(tableFrom);
  const number = first.number + (row === 0 ? 0 : row + 1);
  if (number > state.doc.lines) return null;
  const line = state.doc.line(number);
  const from = Math.max(line.from, tableFrom);
  return splitRow(state.sliceDoc(from, line.to), from)[col] ?? null;
}

/**
 * The edited cell's range when the table's extent is known without the syntax tree (a keystroke
 * then costs its own line, not a parse of the document up to the table).
 */
function knownCellRange(state: EditorState, ed: TableCellEditing): { from: number; to: number } | null {
  if (ed.tableTo === undefined || ed.tableTo > state.doc.length) return null;
  const cell = rowCell(state, ed.tableFrom, ed.row, ed.col);
  return cell && cell.to <= ed.tableTo ? { from: cell.from, to: cell.to } : null;
}

/** The change of writing `text` into the edited cell, or "gone" when the cell is no longer there. */
export function cellWrite(state: EditorState, text: string): TransactionSpec | "gone" | null {
  const ed = editedTableCell(state);
  if (!ed) return "gone";
  const insert = cellSourceText(text);
  let range = knownCellRange(state, ed);
  let to = ed.tableTo;
  if (!range) {
    const found = findTable(state, ed.tableFrom);
    range = found && cellRange(found.table, ed.row, ed.col);
    to = found?.range.to;
  }
  if (!range || to === undefined) return "gone";
  // The cell's range as read leaves out the spaces at its ends, but those typed last time are the
  // editor's own: replaced with the rest, else each write would leave them behind.
  const { written } = ed;
  if (written && written.from <= range.from && written.to >= range.to && state.sliceDoc(written.from, range.from).trim() === "" && state.sliceDoc(range.to, written.to).trim() === "") {
    range = written;
  }
  if (state.sliceDoc(range.from, range.to) === insert) return null;
  const change = { from: range.from, to: range.to, insert };
  const extent = { from: ed.tableFrom, to: to + insert.length - (range.to - range.from) };
  // Text after a pipe on its line cannot start a block; a first cell without one can (`# `, a fence).
  const line = state.doc.lineAt(range.from);
  const within = state.sliceDoc(line.from, range.from).includes("|") ? [changedWithinBlock.of(ed.tableFrom)] : [];
  return {
    changes: change,
    effects: [tableFound.of(extent), cellWritten.of({ from: range.from, to: range.from + insert.length })],
    userEvent: "input.type",
    annotations: [fromCellEditor.of(true), ...within],
  };
}

function stopToLineAfter(view: EditorView): void {
  const ed = editedTableCell(view.state);
  if (!ed) return;
  // Where only the cell editor changed the table its end is known; the stop reads the table to format it.
  const known = ed.tableTo !== undefined && ed.tableTo <= view.state.doc.length;
  const to = known ? ed.tableTo : findEditedTable(view.state, ed)?.range.to;
  const at = to !== undefined ? lineAfter(view.state, to) : Math.min(ed.tableFrom, view.state.doc.length);
  view.dispatch({ effects: setTableCellEditing.of(null), selection: { anchor: at }, scrollIntoView: true });
  view.focus();
}

const ARROWS: Record<string, "up" | "down" | "left" | "right"> = {
  ArrowUp: "up",
  ArrowDown: "down",
  ArrowLeft: "left",
  ArrowRight: "right",
};

function atEdge(part: EditorView, dir: "up" | "down" | "left" | "right"): boolean {
  const sel = part.state.selection.main;
  const end = part.state.doc.length;
  if (dir === "left") return sel.empty && sel.head === 0;
  if (dir === "right") return sel.empty && sel.head === end;
  const here = part.coordsAtPos(sel.head);
  const edge = part.coordsAtPos(dir === "up" ? 0 : end);
  if (!here || !edge) return true;
  return Math.abs(here.top - edge.top) <= 2;
}

function cellKey(view: EditorView, event: KeyboardEvent, part: EditorView): boolean {
  if (runHistoryKey(view, event)) return true;
  if (event.key === "Escape") {
    stopToLineAfter(view);
    return true;
  }
  const ed = editedTableCell(view.state);
  if (!ed) return false;
  const plain = !event.ctrlKey && !event.metaKey && !event.altKey;
  const arrow = ARROWS[event.key];
  const tab = isTabKey(event) && plain ? (event.shiftKey ? "prev" : "next") : null;
  const enter = event.key === "Enter" && plain && !event.shiftKey ? "down" : null;
  if (!(arrow && plain && !event.shiftKey) && !tab && !enter) return false;
  if (arrow && !atEdge(part, arrow)) return false;
  const found = findEditedTable(view.state, ed);
  if (!found) {
    view.dispatch({ effects: setTableCellEditing.of(null) });
    view.focus();
    return true;
  }
  const move = arrow ? cellArrowMove(found.table, ed.row, ed.col, arrow) : cellTabMove(found.table, ed.row, ed.col, tab ?? enter!);
  if (!move) return true;
  const tableFrom = found.range.from;
  if (move.kind === "exit") {
    exitBlockVertically(view, found.range, move.direction, [setTableCellEditing.of(null)]);
  } else if (move.kind === "cell") {
    view.dispatch({ effects: setTableCellEditing.of({ tableFrom, row: move.row, col: move.col, caret: arrow === "right" ? "start" : "end" }) });
  } else {
    view.dispatch({
      changes: move.change,
      effects: setTableCellEditing.of({ tableFrom, row: move.row, col: move.col, caret: "end" }),
      userEvent: "input",
    });
  }
  return true;
}

interface Controller {
  widget: TableWidget;
  part: PartEditor | null;
  /** The edited cell's box, held at its size while typing leaves that as it is. */
  box: HeldCellBox | null;
  row: number;
  col: number;
  /** The drawn cells and the source texts they show, to redraw only those that change. */
  cells: HTMLElement[][];
  texts: string[][];
  aligns: readonly string[];
  math: boolean;
}

const controllers = new WeakMap<HTMLElement, Controller>();

function wrapStart(view: EditorView, wrap: HTMLElement): number | null {
  try {
    return view.posAtDOM(wrap, 0);
  } catch {
    return null;
  }
}

function onMouseDown(view: EditorView, wrap: HTMLElement, event: MouseEvent): void {
  if (event.button !== 0) return;
  const target = event.target as Element | null;
  if (!target) return;
  const link = target.closest?.("[data-ql-href]");
  if ((event.metaKey || event.ctrlKey) && link && wrap.contains(link)) {
    event.preventDefault();
    followLink(view, link.getAttribute("data-ql-href")!);
    return;
  }
  if (view.state.readOnly) return;
  const ctl = controllers.get(wrap);
  if (ctl?.part && ctl.part.dom.contains(target)) return;
  const cell = target.closest?.("td, th");
  if (!cell || !wrap.contains(cell)) return;
  event.preventDefault();
  const tableFrom = wrapStart(view, wrap);
  if (tableFrom === null) return;
  startEditing(view, { tableFrom, row: Number(cell.getAttribute("data-ql-row")), col: Number(cell.getAttribute("data-ql-col")), caret: "end" });
}

function cellContent(view: EditorView, text: string): Node {
  const { resolveImage } = view.state.facet(editorConfig);
  return renderInlineMarkdown(text, resolveImage, () => requestMathRerender(view));
}

function mountCellEditor(view: EditorView, ctl: Controller, row: number, col: number, caret: PartCaret | undefined): void {
  const el = ctl.cells[row]?.[col];
  if (!el) return;
  markEdited(el, "ql-table-cell-editing", true);
  const part = new PartEditor(
    ctl.texts[row][col],
    {
      sync: (text) => {
        const write = cellWrite(view.state, text);
        if (write === "gone") {
          if (editedTableCell(view.state)) view.dispatch({ effects: setTableCellEditing.of(null) });
        } else if (write) view.dispatch(write);
      },
      onKey: (event, nested) => cellKey(view, event, nested),
    },
    view,
    { singleLine: true, caret, inputFilter: escapeCellPipes },
  );
  ctl.part = part;
  ctl.row = row;
  ctl.col = col;
  el.replaceChildren(part.dom);
  ctl.box = new HeldCellBox(part.dom, part.view, el, view);
  warmFormat(ctl.widget.source, ctl.widget.from);
}

let formatWarmed = false;

/**
 * Formats the entered table once per process, its result dropped, a moment after the cell editor
 * opens: the engine compiles the format's code then, instead of on the first Escape.
 */
function warmFormat(source: string, from: number): void {
  if (formatWarmed) return;
  formatWarmed = true;
  setTimeout(() => {
    const change = formatTableChange(source, from);
    if (change) changedLines(source, change.insert, from);
  }, 250);
}

/** Puts the edited cell's rendering back, from `text`. */
function unmountCellEditor(view: EditorView, ctl: Controller, text: string): void {
  const el = ctl.cells[ctl.row]?.[ctl.col];
  ctl.box?.destroy();
  ctl.box = null;
  ctl.part?.destroy();
  ctl.part = null;
  if (el) {
    markEdited(el, "ql-table-cell-editing", false);
    el.replaceChildren(cellContent(view, text));
    ctl.texts[ctl.row][ctl.col] = text;
  }
  ctl.row = ctl.col = -1;
}

function sameShape(table: ParsedTable, ctl: Controller): boolean {
  return (
    table.rows.length === ctl.texts.length &&
    table.rows.every((r, i) => r.cells.length === ctl.texts[i].length) &&
    table.aligns.length === ctl.aligns.length &&
    table.aligns.every((a, i) => a === ctl.aligns[i])
  );
}

export class TableWidget extends WidgetType {
  constructor(
    readonly source: string,
    readonly from: number,
    readonly editing: TableCellEditing | null,
    readonly math: boolean,
    readonly writable: boolean,
  ) {
    super();
  }

  eq(o: WidgetType): boolean {
    if (!(o instanceof TableWidget)) return false;
    if (this.editing || o.editing) {
      const a = this.editing;
      const b = o.editing;
      return !!a && !!b && this.from === o.from && a.row === b.row && a.col === b.col && a.epoch === b.epoch && this.writable === o.writable;
    }
    return this.source === o.source && this.from === o.from && this.math === o.math && this.writable === o.writable;
  }

  private editedCell(): { row: number; col: number } | null {
    return this.editing && this.writable ? { row: this.editing.row, col: this.editing.col } : null;
  }

  toDOM(view: EditorView): HTMLElement {
    const wrap = document.createElement("div");
    wrap.className = "ql-table-wrap";
    const ctl: Controller = { widget: this, part: null, box: null, row: -1, col: -1, cells: [], texts: [], aligns: [], math: this.math };
    controllers.set(wrap, ctl);
    wrap.addEventListener("mousedown", (e) => onMouseDown(view, wrap, e));
    this.fill(wrap, view, ctl);
    return wrap;
  }

  private fill(wrap: HTMLElement, view: EditorView, ctl: Controller) {
    const table = document.createElement("table");
    table.className = "ql-table";
    const parsed = parseTable(this.source, this.from);
    const body = document.createElement("tbody");
    table.appendChild(body);
    wrap.replaceChildren(table);
    if (!parsed) {
      const td = document.createElement("td");
      td.textContent = this.source;
      body.appendChild(document.createElement("tr")).appendChild(td);
      return;
    }
    ctl.aligns = parsed.aligns;
    parsed.rows.forEach((row, r) => {
      const tr = document.createElement("tr");
      const els: HTMLElement[] = [];
      row.cells.forEach((cell, c) => {
        const el = document.createElement(r === 0 ? "th" : "td");
        el.setAttribute("data-ql-row", String(r));
        el.setAttribute("data-ql-col", String(c));
        const align = parsed.aligns[c];
        if (align && align !== "none") el.style.textAlign = align;
        el.appendChild(cellContent(view, cell.text));
        els.push(el);
        tr.appendChild(el);
      });
      ctl.cells.push(els);
      ctl.texts.push(row.cells.map((cell) => cell.text));
      body.appendChild(tr);
    });
    const edited = this.editedCell();
    if (edited) mountCellEditor(view, ctl, edited.row, edited.col, this.editing!.caret);
  }

  /**
   * The table as drawn becomes this one by redrawing only the cells whose text changed and moving
   * the cell editor; a table of another shape, or the math renderer arriving, draws it anew.
   */
  updateDOM(dom: HTMLElement, view: EditorView): boolean {
    const ctl = controllers.get(dom);
    const parsed = ctl && parseTable(this.source, this.from);
    if (!ctl || !parsed || this.math !== ctl.math || !sameShape(parsed, ctl)) return false;
    const edited = this.editedCell();
    const keep = !!ctl.part && !!edited && edited.row === ctl.row && edited.col === ctl.col;
    if (ctl.part && !keep) unmountCellEditor(view, ctl, parsed.rows[ctl.row].cells[ctl.col].text);
    parsed.rows.forEach((row, r) =>
      row.cells.forEach((cell, c) => {
        if (keep && r === ctl.row && c === ctl.col) {
          // The document holds the cell's text trimmed; equal up to that, the editor keeps what was typed.
          if (ctl.part!.text.trim() !== cell.text) ctl.part!.setText(cell.text);
        } else if (cell.text !== ctl.texts[r][c]) {
          ctl.cells[r][c].replaceChildren(cellContent(view, cell.text));
          // Another cell's width may be the column's.
          ctl.box?.release();
        }
        ctl.texts[r][c] = cell.text;
      }),
    );
    if (edited && !keep) mountCellEditor(view, ctl, edited.row, edited.col, this.editing!.caret);
    ctl.widget = this;
    return true;
  }

  destroy(dom: HTMLElement): void {
    const ctl = controllers.get(dom);
    ctl?.box?.destroy();
    ctl?.part?.destroy();
    if (ctl) {
      ctl.part = null;
      ctl.box = null;
    }
  }

  ignoreEvent(): boolean {
    return true;
  }

  get estimatedHeight(): number {
    let lines = 0;
    for (let i = this.source.indexOf("\n"); i >= 0; i = this.source.indexOf("\n", i + 1)) lines++;
    return lines * 34 + 16;
  }
}

/**
 * The most body rows a table is drawn with. Drawn as an HTML table it is laid out whole, at every
 * switch into live mode and every key typed in a cell: 10,000 rows took seconds each, 1,000 rows
 * still two on a loaded machine. Past this it stays its source, marked with the reason.
 */
export const TABLE_ROW_LIMIT = 250;

/** The widget for a table's source, or null when it does not read as a table; throws for one too large to draw. */
export function tableWidgetFor(state: EditorState, range: { from: number; to: number }): TableWidget | null {
  // Counted from the lines, before the text is read.
  const rows = state.doc.lineAt(range.to).number - state.doc.lineAt(range.from).number - 1;
  if (rows > TABLE_ROW_LIMIT) {
    throw new Error(translate("widget.tableTooLarge", { rows: formatCount(rows), limit: formatCount(TABLE_ROW_LIMIT) }));
  }
  const source = state.sliceDoc(range.from, range.to);
  // Found again on every keystroke in the table: its first two lines tell, not all its rows.
  if (!readsAsTable(source)) return null;
  const ed = editedTableCell(state);
  return new TableWidget(source, range.from, ed && ed.tableFrom === range.from ? ed : null, isMathLoaded(), !state.readOnly);
}

function wrapOf(view: EditorView, from: number): HTMLElement | null {
  for (const wrap of view.contentDOM.querySelectorAll<HTMLElement>(".ql-table-wrap")) {
    if (wrap.closest(".cm-editor") === view.dom && wrapStart(view, wrap) === from) return wrap;
  }
  return null;
}

/** Enters a table from the line above ("top") or below, at the column nearest to x. */
export function enterTable(view: EditorView, block: PresentBlock, side: "top" | "bottom", x: number | null): void {
  const found = findTable(view.state, block.from);
  if (!found || view.state.readOnly) return;
  const row = side === "top" ? 0 : found.table.rows.length - 1;
  let col = 0;
  const cells = x === null ? [] : [...(wrapOf(view, block.from)?.querySelectorAll<HTMLElement>(`[data-ql-row="${row}"]`) ?? [])];
  let best = Infinity;
  cells.forEach((cell, i) => {
    const rect = cell.getBoundingClientRect();
    const d = Math.abs((rect.left + rect.right) / 2 - x!);
    if (d < best) {
      best = d;
      col = i;
    }
  });
  startEditing(view, { tableFrom: found.range.from, row, col });
}

/** Enters the cell at a position, the caret at the same place in its text. */
export function enterTableAt(view: EditorView, block: PresentBlock, pos: number): void {
  const found = findTable(view.state, block.from);
  if (!found || view.state.readOnly) return;
  const { row, col } = cellAt(found.table, pos);
  const cell = found.table.rows[row].cells[col];
  const caret = Math.max(0, Math.min(pos - cell.from, cell.to - cell.from));
  const ed = editedTableCell(view.state);
  if (ed && ed.tableFrom === found.range.from && ed.row === row && ed.col === col) {
    const wrap = wrapOf(view, found.range.from);
    const part = wrap && controllers.get(wrap)?.part;
    if (part) {
      part.setCaret(caret);
      return;
    }
  }
  startEditing(view, { tableFrom: found.range.from, row, col, caret }, { selection: { anchor: pos } });
}

export function leaveTable(state: EditorState): StateEffect<unknown>[] {
  return editedTableCell(state) ? [setTableCellEditing.of(null)] : [];
}

/** Ends every in-place edit of the editor (before its document is swapped). */
export function stopTableCellEditing(view: EditorView): void {
  const effects = view.state.facet(blockNavigation)?.leave(view.state) ?? leaveTable(view.state);
  if (effects.length) view.dispatch({ effects });
}

/** A table operation on the edited cell; false when no cell is edited. */
export function runEditedCellTableOp(view: EditorView, op: TableOp): boolean {
  const ed = editedTableCell(view.state);
  if (!ed) return false;
  if (view.state.readOnly) return true;
  const found = findEditedTable(view.state, ed);
  if (!found) return true;
  const cell = found.table.rows[ed.row]?.cells[ed.col];
  const text = view.state.sliceDoc(found.range.from, found.range.to);
  const change = applyTableOp(text, found.range.from, cell ? cell.from : found.range.from, op);
  if (!change) return true;
  const changes = { from: change.from, to: change.to, insert: change.insert };
  if (change.insert === "") {
    view.dispatch({ changes, effects: setTableCellEditing.of(null), selection: { anchor: change.from }, userEvent: "input" });
    view.focus();
    return true;
  }
  const next = parseTable(change.insert, change.from);
  const at = next ? cellAt(next, change.anchor) : { row: 0, col: 0 };
  view.dispatch({
    changes,
    effects: setTableCellEditing.of({ tableFrom: change.from, row: at.row, col: at.col, caret: "end" }),
    userEvent: "input",
  });
  return true;
}

/**
 * `text` at `from` becoming `next` as changes of only the lines that differ (all of it when the line
 * counts do), each run of neighbouring lines one change: the view redoes each change on its own, and
 * the parse reuses nothing between lines so close anyway.
 */
export function changedLines(text: string, next: string, from: number): ChangeSpec[] {
  const a = text.split("\n");
  const b = next.split("\n");
  if (a.length !== b.length) return [{ from, to: from + text.length, insert: next }];
  const changes: ChangeSpec[] = [];
  let run: { from: number; to: number; lines: string[] } | null = null;
  let at = from;
  for (let i = 0; i <= a.length; i++) {
    if (i < a.length && a[i] !== b[i]) {
      run ??= { from: at, to: at, lines: [] };
      run.lines.push(b[i]);
      run.to = at + a[i].length;
    } else if (run) {
      changes.push({ from: run.from, to: run.to, insert: run.lines.join("\n") });
      run = null;
    }
    if (i < a.length) at += a[i].length + 1;
  }
  return changes;
}

// Leaving a table formats it, and start, move and stop put the cursor where the edit is.
const leaveFormat = EditorState.transactionFilter.of((tr) => {
  const set = tr.effects.filter((e) => e.is(setTableCellEditing));
  const before = tr.startState.field(tableCellEditing, false) ?? null;
  const doc = tr.newDoc;
  let made: EditorState | null = null;
  const state = () => (made ??= tr.state);
  // The cursor moved off the edited table by code (a jump, a command, a match found) leaves it, as a click elsewhere does.
  const movedOff = !set.length && !!before && movedOffTable(tr, before, state);
  if (!set.length && !movedOff) return tr;
  // Read from the transaction alone: its state, made here, would be made again for the filtered one.
  const after = movedOff ? null : nextCellEditing(before, tr);
  const specs: (Transaction | TransactionSpec)[] = [tr];
  if (movedOff) specs.push({ effects: setTableCellEditing.of(null), sequential: true });
  // Without a change the table left is where it was, and its extent still holds.
  const left = before && !tr.docChanged ? before : null;
  // Each table read once here, however many of the steps below look at it; from its text where its extent is known.
  const read = new Map<number, FoundTable | null>();
  const known = (from: number) => {
    if (!read.has(from)) read.set(from, (left && left.tableFrom === from && tableAtKnownExtent(doc, left)) || findTable(state(), from));
    return read.get(from)!;
  };
  const found = after ? known(after.tableFrom) : null;
  // The table found here spares the cell editor's keystrokes a look at the syntax tree.
  if (found) specs.push({ effects: tableFound.of(found.range), sequential: true });
  if (found && after && !(before && tr.changes.mapPos(before.tableFrom, -1) === after.tableFrom && before.entered !== undefined)) {
    specs.push({ effects: tableEntered.of(cellsOnEntry(tr, found)), sequential: true });
  }
  if (!tr.selection) {
    if (after) {
      const cell = found?.table.rows[after.row]?.cells[after.col];
      if (cell) specs.push({ selection: { anchor: cell.from }, sequential: true });
    } else if (before) {
      const found = known(tr.changes.mapPos(before.tableFrom, -1));
      const head = tr.newSelection.main.head;
      if (found && head >= found.range.from && head <= found.range.to) {
        specs.push({ selection: { anchor: lineAfterIn(doc, found.range.to) }, sequential: true });
      }
    }
  }
  if (before && !tr.startState.readOnly) {
    const from = tr.changes.mapPos(before.tableFrom, -1);
    if (!after || after.tableFrom !== from) {
      const found = known(from);
      const source = found && doc.sliceString(found.range.from, found.range.to);
      // A table whose cells read as they did on entering is left as it stands, however it is written.
      const changed = !!found && (before.entered === undefined || cellsOf(found.table) !== before.entered);
      const change = changed && formatTableChange(source!, found!.range.from, found!.table);
      if (change) specs.push({ changes: changedLines(source!, change.insert, change.from), userEvent: "input", sequential: true });
    }
  }
  return specs.length > 1 ? specs : tr;
});

/** Whether a transaction puts the main cursor outside the edited table, not by undo or redo. */
function movedOffTable(tr: Transaction, ed: TableCellEditing, state: () => EditorState): boolean {
  if (!tr.selection || tr.isUserEvent("undo") || tr.isUserEvent("redo")) return false;
  if (deletedAcross(tr, ed.tableFrom)) return false;
  const head = tr.selection.main.head;
  const from = tr.changes.mapPos(ed.tableFrom, -1);
  if (head < from) return true;
  const known = !tr.docChanged && ed.tableTo !== undefined && ed.tableTo <= tr.newDoc.length;
  const to = known ? ed.tableTo! : findTable(state(), from)?.range.to;
  return to === undefined || head > to;
}

const sameAddress = (a: TableCellEditing | null, b: TableCellEditing | null) =>
  a === b || (!!a && !!b && a.tableFrom === b.tableFrom && a.row === b.row && a.col === b.col);

// Starting, moving and stopping find the edited tables again through the cursor they place or the
// format they write, so the other blocks stay as they are. A drawn table that still shows another
// edit (one not found again yet, or a stop that neither moved the cursor off it nor changed it)
// gets its cell editor moved here, from the document's own row lines.
const drawnEdits = EditorView.updateListener.of((u) => {
  const before = u.startState.field(tableCellEditing, false) ?? null;
  const after = u.state.field(tableCellEditing, false) ?? null;
  if (sameAddress(before, after)) return;
  const { view, state } = u;
  for (const wrap of view.contentDOM.querySelectorAll<HTMLElement>(".ql-table-wrap")) {
    const ctl = controllers.get(wrap);
    if (!ctl || wrap.closest(".cm-editor") !== view.dom) continue;
    const start = wrapStart(view, wrap);
    if (start === null) continue;
    const want = after && !state.readOnly && after.tableFrom === start ? after : null;
    if (ctl.part && !(want && want.row === ctl.row && want.col === ctl.col)) {
      unmountCellEditor(view, ctl, rowCell(state, start, ctl.row, ctl.col)?.text ?? ctl.part.text.trim());
    }
    const text = want && !ctl.part ? rowCell(state, start, want.row, want.col)?.text : undefined;
    if (want && text !== undefined && ctl.texts[want.row]?.[want.col] !== undefined) {
      ctl.texts[want.row][want.col] = text;
      mountCellEditor(view, ctl, want.row, want.col, want.caret);
    }
  }
});

const isolate = EditorState.transactionExtender.of((tr) =>
  tr.effects.some((e) => e.is(setTableCellEditing)) ? { annotations: isolateHistory.of("full") } : null,
);

// A mouse down in the editor outside the edited table ends the edit; other widgets end it themselves.
const outsideStop = ViewPlugin.fromClass(
  class {
    constructor(readonly view: EditorView) {
      view.dom.addEventListener("mousedown", this.down, true);
    }
    down = (event: MouseEvent) => {
      const ed = editedTableCell(this.view.state);
      if (!ed) return;
      const target = event.target as Element | null;
      const wrap = target?.closest?.(".ql-table-wrap, .ql-props");
      if (wrap && wrap.closest(".cm-editor") === this.view.dom) return;
      if (target && target.closest?.(".cm-editor") !== this.view.dom) return;
      this.view.dispatch({ effects: setTableCellEditing.of(null) });
    };
    destroy() {
      this.view.dom.removeEventListener("mousedown", this.down, true);
    }
  },
);

export const tableTheme = EditorView.baseTheme({
  ".ql-table-wrap": { padding: "0.5em 0", overflowX: "auto" },
  ".ql-table": { borderCollapse: "collapse", width: "max-content", maxWidth: "none" },
  ".ql-table th, .ql-table td": {
    border: "1px solid var(--border)",
    padding: "0.3em 0.75em",
    textAlign: "left",
    verticalAlign: "top",
    maxWidth: "32em",
    overflowWrap: "anywhere",
    cursor: "text",
  },
  ".ql-table th": { background: "var(--editor-code-bg)", fontWeight: "600" },
  ".ql-table .ql-table-cell-editing": {
    borderRadius: "0",
    outline: "2px solid color-mix(in oklch, var(--primary) 60%, transparent)",
    outlineOffset: "-1px",
  },
  ".ql-part-editor": { minWidth: "2ch", border: "none", outline: "none", padding: "0", margin: "0", textAlign: "inherit" },
});

export const tableEditing: Extension = [tableCellEditing, beforeEdit, leaveFormat, isolate, outsideStop, drawnEdits, tableTheme];
