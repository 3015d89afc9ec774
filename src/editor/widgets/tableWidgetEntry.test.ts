// The first cell entered in a process, on its own module instance: what entering leaves behind
// once its timers have run.
import { undoDepth } from "@codemirror/commands";
import { afterEach, expect, it, vi } from "vitest";
import { closeEditors, editor, part, press, text } from "./partEditorTesting";
import { editedTableCell } from "./tableWidget";

afterEach(() => {
  closeEditors();
  vi.useRealTimers();
});

it("leaves the text, the cursor and the history as they were, and the cell edited, once the first entry's timers have run", () => {
  vi.useFakeTimers();
  const h = editor("|a|b|\n|-|-|\n|1|2|\n\nend");
  press(h.view.contentDOM.querySelector('.ql-table [data-ql-row="1"][data-ql-col="1"]')!);
  const cell = part(h);
  const read = () => ({ text: text(h), selection: h.view.state.selection.toJSON(), undo: undoDepth(h.view.state), cell: cell.state.doc.toString() });
  const before = read();
  expect(vi.getTimerCount()).toBeGreaterThan(0);
  vi.runAllTimers();
  expect(read()).toEqual(before);
  expect(editedTableCell(h.view.state)).toMatchObject({ row: 1, col: 1 });
  expect(h.view.contentDOM.querySelector(".ql-part-editor")).not.toBeNull();
});
