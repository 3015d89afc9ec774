// Enter, Backspace, Tab, Shift-Tab, Mod-] and Mod-[ by the container at the
// cursor: lists, quotes, fenced code and tables, innermost first.
import {
  deleteCharBackward,
  indentLess,
  indentMore,
  insertNewlineAndIndent,
} from "@codemirror/commands";
import { deleteMarkupBackward, insertNewlineContinueMarkup } from "@codemirror/lang-markdown";
import { EditorSelection, findClusterBreak, Prec, type EditorState, type Extension, type TransactionSpec } from "@codemirror/state";
import { EditorView, keymap, type Command } from "@codemirror/view";
import type { SyntaxNode } from "@lezer/common";
import { blockStart, fenceOpenAt } from "../../early/lineKinds";
import { presentBlocks } from "../live/blockWidgets";
import { continuationPrefix, lineMarks } from "../syntax/lineMarks";
import { exitEmptyListItem, indentListItems, newItemAfterFold, type ListResult } from "./lists";
import { ensureSyntaxTree, ensureSyntaxTreeInView } from "../syntax/markdown";
import { fillEditorSlot } from "../core/state";
import { tableTabMove } from "../syntax/table";

export type ContextKey = "Enter" | "Backspace" | "Tab" | "Shift-Tab" | "Mod-]" | "Mod-[";
export type ContainerKind = "list" | "quote" | "code" | "table";

const KIND_OF: Record<string, ContainerKind> = {
  ListItem: "list",
  Blockquote: "quote",
  FencedCode: "code",
  CodeBlock: "code",
  Table: "table",
};

/** A handler's answer: not handled (false), handled (true), or run the fallback now. */
type Answer = boolean | "fallback";
type Handler = (view: EditorView) => Answer;

function run(view: EditorView, change: TransactionSpec | null | undefined): boolean {
  if (!change) return false;
  view.dispatch(change);
  return true;
}

function runList(view: EditorView, result: ListResult): boolean {
  if (result === null) return false;
  if (result !== "noop") view.dispatch(result);
  return true;
}

/** Enter on a line of nothing but quote marks: drop the innermost level. */
export function removeEmptyQuoteLevel(state: EditorState): TransactionSpec | null {
  const sel = state.selection;
  if (sel.ranges.length !== 1 || !sel.main.empty) return null;
  const head = sel.main.head;
  const marks = lineMarks(state, head);
  const inner = marks.marks[marks.marks.length - 1];
  if (!inner || inner.kind !== "quote" || !inner.present) return null;
  const { line } = marks;
  if (state.sliceDoc(marks.end, line.to).trim() !== "") return null;
  const gt = state.sliceDoc(inner.from, inner.to).indexOf(">");
  if (gt < 0 || head <= inner.from + gt) return null;
  return {
    changes: { from: inner.from, to: line.to },
    selection: EditorSelection.cursor(inner.from),
    scrollIntoView: true,
    userEvent: "input",
  };
}

/** A line break that keeps the line's quote and list prefix (and, with `indent`, its indentation). */
export function continueContainers(state: EditorState, indent: boolean): TransactionSpec | null {
  if (state.selection.ranges.length !== 1) return null;
  const range = state.selection.main;
  const marks = lineMarks(state, range.from);
  const { line } = marks;
  if (range.from < marks.end || range.to > line.to) return null;
  let insert = "\n" + continuationPrefix(state, marks);
  if (indent) insert += /^[ \t]*/.exec(state.sliceDoc(marks.end, range.from))![0];
  return {
    changes: { from: range.from, to: range.to, insert },
    selection: EditorSelection.cursor(range.from + insert.length),
    scrollIntoView: true,
    userEvent: "input",
  };
}

/** Enter at the end of an opening fence outside lists and quotes: the closing fence too. */
export function closeCodeFence(state: EditorState): TransactionSpec | null {
  if (state.readOnly) return null;
  const sel = state.selection;
  if (sel.ranges.length !== 1 || !sel.main.empty) return null;
  const head = sel.main.head;
  const line = state.doc.lineAt(head);
  if (head !== line.to) return null;
  const mark = blockStart(line.text);
  const fence = mark < 0 ? null : fenceOpenAt(line.text, mark);
  if (!fence) return null;
  const tree = ensureSyntaxTree(state, head);
  let code: SyntaxNode | null = null;
  for (let n: SyntaxNode | null = tree.resolveInner(head, -1); n; n = n.parent) {
    if (!code && n.name === "FencedCode") code = n;
    else if (code && (n.name === "Blockquote" || n.name === "ListItem")) return null;
  }
  if (!code) return null;
  const marks = code.getChildren("CodeMark");
  if (marks.length !== 1 || marks[0].from < line.from || marks[0].from > line.to) return null;
  const insert = "\n\n" + line.text.slice(0, mark + fence.len);
  return {
    changes: { from: head, insert },
    selection: EditorSelection.cursor(head + 1),
    scrollIntoView: true,
    userEvent: "input",
  };
}

const innermostIsQuote = (state: EditorState) => {
  const marks = lineMarks(state, state.selection.main.head).marks;
  return marks.length > 0 && marks[marks.length - 1].kind === "quote";
};

const listIndent = (dir: "more" | "less"): Handler => (view) => runList(view, indentListItems(view.state, dir));

const HANDLERS: Record<ContainerKind, Partial<Record<ContextKey, Handler>>> = {
  list: {
    Enter: (view) => {
      if (innermostIsQuote(view.state)) return false;
      return (
        runList(view, newItemAfterFold(view.state)) ||
        runList(view, exitEmptyListItem(view.state)) ||
        insertNewlineContinueMarkup(view)
      );
    },
    Backspace: (view) => deleteMarkupBackward(view),
    Tab: listIndent("more"),
    "Shift-Tab": listIndent("less"),
    "Mod-]": listIndent("more"),
    "Mod-[": listIndent("less"),
  },
  quote: {
    Enter: (view) =>
      run(view, removeEmptyQuoteLevel(view.state)) ||
      run(view, continueContainers(view.state, false)) ||
      insertNewlineContinueMarkup(view),
    Backspace: (view) => deleteMarkupBackward(view),
  },
  code: {
    Enter: (view) => run(view, closeCodeFence(view.state)) || run(view, continueContainers(view.state, true)),
    Tab: () => "fallback",
    "Shift-Tab": () => "fallback",
    "Mod-]": () => "fallback",
    "Mod-[": () => "fallback",
  },
  table: {
    Tab: (view) => tableMove(view, "next"),
    "Shift-Tab": (view) => tableMove(view, "prev"),
  },
};

function tableMove(view: EditorView, dir: "next" | "prev"): boolean {
  const result = tableTabMove(view.state, dir);
  if (result === null) return false;
  if (result !== "noop") view.dispatch(result);
  return true;
}

const FALLBACK: Record<ContextKey, Command> = {
  Enter: insertNewlineAndIndent,
  Backspace: deleteCharBackward,
  Tab: indentMore,
  "Shift-Tab": indentLess,
  "Mod-]": indentMore,
  "Mod-[": indentLess,
};

/** The container kinds around the main cursor for `key`, smallest node first. */
export function containersAt(state: EditorState, key: ContextKey): ContainerKind[] {
  const head = state.selection.main.head;
  const tree = ensureSyntaxTree(state, head);
  const line = state.doc.lineAt(head);
  const found = new Map<string, SyntaxNode>();
  const add = (node: SyntaxNode | null) => {
    for (let n = node; n; n = n.parent) if (KIND_OF[n.name]) found.set(`${n.from}:${n.to}:${n.name}`, n);
  };
  add(tree.resolveInner(head, -1));
  if (line.text.trim() !== "") {
    add(tree.resolveInner(line.from + (line.text.length - line.text.trimStart().length), 1));
    const marks = lineMarks(state, head);
    if (marks.end < line.to) add(tree.resolveInner(marks.end, 1));
  }
  if (key === "Backspace") {
    let n: SyntaxNode | null = tree.resolveInner(head, -1);
    // Step back over the markers before the cursor to the container they open.
    while (n && (n.name === "QuoteMark" || n.name === "ListMark" || n.name === "TaskMarker")) {
      if (n.parent && KIND_OF[n.parent.name]) {
        add(n.parent);
        break;
      }
      n = n.prevSibling;
    }
    if (n && (n.name === "BulletList" || n.name === "OrderedList") && n.to === head && n.lastChild) add(n.lastChild);
  }
  return [...found.values()].sort((a, b) => a.to - a.from - (b.to - b.from)).map((n) => KIND_OF[n.name]);
}

/**
 * The one cursor at the very end of a document that ends with a drawn block (a table with no line
 * break after it), or null. The plain commands take the block there as one unit.
 */
export function cursorAfterLastBlock(state: EditorState): number | null {
  const { main } = state.selection;
  const end = state.doc.length;
  if (state.selection.ranges.length !== 1 || !main.empty || main.head !== end || end === 0) return null;
  return presentBlocks(state).some((b) => b.to === end) ? end : null;
}

/** Backspace after a block at the document's end deletes the one character before the cursor, not the block. */
function deleteCharAfterLastBlock(view: EditorView): boolean {
  const end = cursorAfterLastBlock(view.state);
  if (end === null) return false;
  const line = view.state.doc.lineAt(end);
  const from = line.from + findClusterBreak(line.text, end - line.from, false);
  view.dispatch({ changes: { from, to: end }, selection: { anchor: from }, userEvent: "delete.backward", scrollIntoView: true });
  return true;
}

/** Runs `key` by the containers at the cursor, else its plain editor command. */
export function dispatchContextKey(view: EditorView, key: ContextKey): boolean {
  if (view.state.readOnly) return key === "Enter";
  if (key === "Backspace" && deleteCharAfterLastBlock(view)) return true;
  ensureSyntaxTreeInView(view, view.state.selection.main.head);
  for (const kind of containersAt(view.state, key)) {
    const handler = HANDLERS[kind][key];
    if (!handler) continue;
    const answer = handler(view);
    if (answer === "fallback") break;
    if (answer) return true;
  }
  return FALLBACK[key](view);
}

const KEYS: ContextKey[] = ["Enter", "Backspace", "Tab", "Shift-Tab", "Mod-]", "Mod-["];

/**
 * Text typed after a block at the document's end goes in at the cursor. There is no line there to
 * hold the page's caret, which sits inside the block's drawing, where the editor reads no typing.
 */
function typeAfterLastBlock(view: EditorView, event: Event, text: string): boolean {
  if (view.state.readOnly || view.composing) return false;
  const { main } = view.state.selection;
  if (!main.empty || main.head !== view.state.doc.length) return false;
  // The blocks there are found once the tree reaches them.
  ensureSyntaxTreeInView(view, main.head);
  const end = cursorAfterLastBlock(view.state);
  if (end === null) return false;
  event.preventDefault();
  view.dispatch({ changes: { from: end, insert: text }, selection: { anchor: end + text.length }, userEvent: "input.type", scrollIntoView: true });
  return true;
}

const typingAfterLastBlock = EditorView.domEventHandlers({
  // A block first in the document leaves the caret in no editable text at all: the key gives no input.
  keydown(event, view) {
    if (event.ctrlKey || event.metaKey || event.isComposing || [...event.key].length !== 1) return false;
    return typeAfterLastBlock(view, event, event.key);
  },
  beforeinput(event, view) {
    return event.inputType === "insertText" && !!event.data && typeAfterLastBlock(view, event, event.data);
  },
});

export const contextualKeys: Extension = [
  Prec.high(keymap.of(KEYS.map((key) => ({ key, run: (view: EditorView) => dispatchContextKey(view, key) })))),
  typingAfterLastBlock,
];

fillEditorSlot("contextualKeys", () => contextualKeys);
