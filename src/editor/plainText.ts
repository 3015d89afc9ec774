// The selection as a reader sees it: markup gone, links as their text, bullets
// and task boxes as symbols, tables re-formatted with plain cells.
import type { EditorState } from "@codemirror/state";
import type { EditorView } from "@codemirror/view";
import type { SyntaxNode, Tree, TreeCursor } from "@lezer/common";
import { pushNotice } from "../call/notices";
import { translate } from "../i18n";
import { parseProperties } from "./frontmatter";
import { imageAltRange, parseImageSize } from "./images";
import { parseCalloutMarker, type CalloutType } from "./lineLayers";
import { shortUrlLabel } from "./links";
import { parseWithBudget } from "./markdown";
import { formatTable, parseTable, tableGrid } from "./table";

export interface CopyResult {
  text: string;
  complete: boolean;
}

interface Replacement {
  from: number;
  to: number;
  text: string;
}

const CALLOUT_NAMES: Record<CalloutType, string> = {
  note: "Note",
  tip: "Tip",
  important: "Important",
  warning: "Warning",
  caution: "Caution",
};

const HIDDEN_MARKS = new Set(["EmphasisMark", "CodeMark", "StrikethroughMark", "LinkMark"]);

/** Front matter in one line: "key: value" parts joined by " · ". */
export function frontmatterSummary(text: string, limit = 40): string {
  const props = parseProperties(text)?.props ?? [];
  if (props.length === 0) return "frontmatter";
  return props
    .map((p) => {
      if (p.value === "") return p.key;
      const value = [...p.value].length > limit ? [...p.value].slice(0, limit - 1).join("") + "…" : p.value;
      return `${p.key}: ${value}`;
    })
    .join(" · ");
}

function mathSource(text: string): string {
  return text.trim().replace(/^\$+/, "").replace(/\$+$/, "").trim();
}

/** The document's text between two positions, read from one slice of it where it can be. */
interface Source {
  base: number;
  text: string;
  slice(from: number, to: number): string;
}

function sourceOf(state: EditorState, from: number, to: number): Source {
  const text = state.doc.sliceString(from, to);
  return {
    base: from,
    text,
    // Nodes that start before the range or end after it read the document itself.
    slice: (a, b) =>
      a >= from && b <= to ? text.slice(a - from, b - from) : state.doc.sliceString(a, b),
  };
}

type Enter = (ref: TreeCursor) => boolean | void;

/** Visits the nodes under `node` that touch from..to, in document order, as `Tree.iterate` would. */
function walk(node: SyntaxNode, from: number, to: number, enter: Enter, leave: (ref: TreeCursor) => void): void {
  const cursor = node.cursor();
  const visit = () => {
    if (enter(cursor) !== false && cursor.childAfter(from)) {
      do {
        if (cursor.from > to) break;
        visit();
      } while (cursor.nextSibling());
      cursor.parent();
    }
    leave(cursor);
  };
  visit();
}

// A table's cells are walked from the table's node: from the top each would search the whole document.
function convert(state: EditorState, top: SyntaxNode, from: number, to: number, src = sourceOf(state, from, to)): string {
  const reps: Replacement[] = [];
  const read = src.slice;
  // The kinds of the lists entered, innermost last: a list mark's bullet depends on it.
  const lists: string[] = [];
  walk(
    top,
    from,
    to,
    (ref) => {
      const { name } = ref;
      if (HIDDEN_MARKS.has(name)) {
        reps.push({ from: ref.from, to: ref.to, text: "" });
      } else if (name === "HeaderMark" || name === "QuoteMark") {
        const end = read(ref.to, ref.to + 1) === " " ? ref.to + 1 : ref.to;
        reps.push({ from: ref.from, to: end, text: "" });
      } else if (name === "BulletList" || name === "OrderedList") {
        lists.push(name);
      } else if (name === "Link") {
        const node = ref.node;
        const url = node.getChild("URL");
        if (!url) return;
        if (url.from === ref.from + 3) {
          reps.push({ from: ref.from, to: ref.to, text: shortUrlLabel(read(url.from, url.to)) });
          return false;
        }
        // The title goes with the blank that parts it from the URL.
        const title = node.getChild("LinkTitle");
        reps.push({ from: url.from, to: title ? title.to : url.to, text: "" });
      } else if (name === "Image") {
        const alt = imageAltRange(ref.node);
        reps.push({ from: ref.from, to: ref.to, text: alt ? parseImageSize(read(alt.from, alt.to)).alt : "" });
        return false;
      } else if (name === "HorizontalRule") {
        reps.push({ from: ref.from, to: ref.to, text: "" });
        return false;
      } else if (name === "ListMark") {
        if (lists[lists.length - 1] === "BulletList") reps.push({ from: ref.from, to: ref.to, text: "•" });
      } else if (name === "TaskMarker") {
        const checked = /x/i.test(read(ref.from, ref.to));
        const end = read(ref.to, ref.to + 1) === " " ? ref.to + 1 : ref.to;
        reps.push({ from: ref.from, to: end, text: checked ? "☑ " : "☐ " });
      } else if (name === "InlineMath" || name === "BlockMath") {
        reps.push({ from: ref.from, to: ref.to, text: mathSource(read(ref.from, ref.to)) });
        return false;
      } else if (name === "Frontmatter") {
        const text = read(ref.from, ref.to);
        if (parseProperties(text)) reps.push({ from: ref.from, to: ref.to, text: frontmatterSummary(text) });
        return false;
      } else if (name === "Blockquote") {
        const callout = parseCalloutMarker(state, ref.node);
        if (callout) reps.push({ from: callout.from, to: callout.to, text: CALLOUT_NAMES[callout.type] });
      } else if (name === "Table" && ref.from >= from && ref.to <= to) {
        const table = parseTable(read(ref.from, ref.to), ref.from);
        if (!table) return;
        const node = ref.node;
        const grid = tableGrid(table, (cell) => convert(state, node, cell.from, cell.to, src));
        reps.push({ from: ref.from, to: ref.to, text: formatTable(grid) });
        return false;
      }
    },
    (ref) => {
      if (ref.name === "BulletList" || ref.name === "OrderedList") lists.pop();
    },
  );
  reps.sort((a, b) => a.from - b.from);
  let out = "";
  let cursor = from;
  for (const r of reps) {
    const end = Math.min(r.to, to);
    if (end <= cursor) continue;
    const start = Math.max(r.from, from);
    if (start > cursor) out += read(cursor, start);
    out += r.text;
    cursor = end;
  }
  return out + read(cursor, to);
}

/** The selected text, plain or as Markdown source; null when every range is empty. */
export function plainTextOf(state: EditorState, kind: "plain" | "markdown"): CopyResult | null {
  const ranges = state.selection.ranges.filter((r) => !r.empty);
  if (ranges.length === 0) return null;
  let complete = true;
  const texts = ranges.map((r) => {
    if (kind === "markdown") return state.sliceDoc(r.from, r.to);
    const parse = parseWithBudget(state, r.to);
    if (!parse.complete) {
      complete = false;
      const reached = Math.max(r.from, Math.min(r.to, parsedEnd(parse.tree)));
      return convert(state, parse.tree.topNode, r.from, reached) + state.sliceDoc(reached, r.to);
    }
    return convert(state, parse.tree.topNode, r.from, r.to);
  });
  return { text: texts.join("\n"), complete };
}

// The last top-level block the parse reached may be cut short: it goes as source too.
function parsedEnd(tree: Tree): number {
  return tree.topNode.lastChild?.from ?? 0;
}

/** The text "Copy as plain text" puts on the clipboard, with the notice when the end stayed source. */
export function plainTextForCopy(view: EditorView | null): string | null {
  if (!view) return null;
  const result = plainTextOf(view.state, "plain");
  if (!result) return null;
  view.focus();
  if (!result.complete) {
    pushNotice({ kind: "info", msg: translate("copy.plainIncomplete"), key: "copy.plainIncomplete" });
  }
  return result.text;
}
