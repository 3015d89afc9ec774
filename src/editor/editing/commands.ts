// The bodies of the editor's commands: callouts, tables and dates.
import { EditorView } from "@codemirror/view";
import { editedTableCell, runEditedCellTableOp } from "../widgets/tableWidget";
import { applyTableOp, newTableText, tableAt, type TableOp } from "../syntax/table";
import { localDate } from "../../lib/paths";

/** The cursor is in a table, with one selection range. */
export function tableCommandAvailable(view: EditorView | null): boolean {
  if (view && editedTableCell(view.state)) return true;
  if (!view || view.state.selection.ranges.length !== 1) return false;
  return tableAt(view.state, view.state.selection.main.head) !== null;
}

/** Applies a table operation at the cursor and selects the target cell's text. */
export function runTableOp(view: EditorView, op: TableOp): void {
  if (runEditedCellTableOp(view, op)) return;
  if (view.state.readOnly || view.state.selection.ranges.length !== 1) return;
  const pos = view.state.selection.main.head;
  const range = tableAt(view.state, pos);
  if (!range) return;
  const change = applyTableOp(view.state.sliceDoc(range.from, range.to), range.from, pos, op);
  if (!change) return;
  view.dispatch({
    changes: { from: change.from, to: change.to, insert: change.insert },
    selection: { anchor: change.anchor, head: change.head },
    userEvent: "input",
    scrollIntoView: true,
  });
  view.focus();
}

/** A new table after the paragraph at the cursor, or after the table holding it. */
export function insertTable(view: EditorView): void {
  if (view.state.readOnly || view.state.selection.ranges.length !== 1) return;
  const pos = view.state.selection.main.head;
  const change = newTableText(view.state.doc.toString(), pos, tableAt(view.state, pos));
  view.dispatch({
    changes: { from: change.from, to: change.to, insert: change.insert },
    selection: { anchor: change.anchor },
    userEvent: "input",
    scrollIntoView: true,
  });
  view.focus();
}

/** Line feeds that make the text before `at` end, and the text after it begin, with a blank line. */
function blankLinesAround(doc: string, at: number): { before: string; after: string } {
  let before = "";
  if (at > 0) {
    let lfs = 0;
    while (lfs < 2 && doc[at - 1 - lfs] === "\n") lfs++;
    before = "\n".repeat(2 - lfs);
  }
  if (at >= doc.length) return { before, after: "\n" };
  let lfs = 0;
  while (lfs < 2 && doc[at + lfs] === "\n") lfs++;
  return { before, after: "\n".repeat(2 - lfs) };
}

/** A callout of the type after the paragraph at the cursor, the cursor on its text line. */
export function insertCallout(view: EditorView, type: string): void {
  if (view.state.readOnly || view.state.selection.ranges.length !== 1) return;
  const doc = view.state.doc.toString();
  // Where a new table would go: the paragraph's end, or a blank line at the cursor.
  const at = newTableText(doc, view.state.selection.main.head).from;
  const block = "> [!" + type.toUpperCase() + "]\n> ";
  const { before, after } = blankLinesAround(doc, at);
  view.dispatch({
    changes: { from: at, insert: before + block + after },
    selection: { anchor: at + before.length + block.length },
    userEvent: "input",
    scrollIntoView: true,
  });
  view.focus();
}

/** Today's local date, year-month-day, in place of the main selection. */
export function insertDate(view: EditorView, date: Date = new Date()): void {
  if (view.state.readOnly) return;
  const { from, to } = view.state.selection.main;
  const text = localDate(date);
  view.dispatch({
    changes: { from, to, insert: text },
    selection: { anchor: from + text.length },
    userEvent: "input",
    scrollIntoView: true,
  });
  view.focus();
}

export { toggleInlineFormat, type InlineKind } from "./editorCommands";
export { insertLinkAtSelection } from "../live/links";
export { insertSkillFrontmatter } from "../widgets/propertiesWidget";
export { openFind } from "./findSlot";
export { signpostJump } from "./signposts";
