// Within a long paragraph, what an edit or a move of the selection may change is narrowed from the
// whole block to the inline nodes it touches: redrawing every mark of a line dense with them on
// each key cost that many marks a key.
import type { ChangeDesc, EditorSelection, EditorState } from "@codemirror/state";
import type { SyntaxNode, Tree } from "@lezer/common";
import { topLevelBlock, type Span } from "../syntax/spans";

// Below this many characters a block is drawn again whole, as any other.
export const NARROWED_BLOCK = 2000;

/** What the narrowing reads of an update: the two states, the changes between them, the trees each window is drawn from. */
export interface InlineUpdate {
  startState: EditorState;
  state: EditorState;
  changes: ChangeDesc;
  /** The one tree the old view drew the old text over from..to (new positions) from, or null. */
  oldTree(from: number, to: number): Tree | null;
  /** The one tree the new view draws from..to from, or null. */
  newTree(from: number, to: number): Tree | null;
  /** What the new view draws that the old one did not: drawn whole. */
  fresh: readonly Span[];
}

/** The top-level paragraph that spans exactly the lines `from..to` of `state`, or null. */
function paragraphOver(state: EditorState, tree: Tree, from: number, to: number): SyntaxNode | null {
  if (tree.length < to) return null;
  const block = topLevelBlock(tree.resolve(from, 1));
  if (!block || block.name !== "Paragraph") return null;
  const doc = state.doc;
  return doc.lineAt(block.from).from === from && doc.lineAt(block.to).to === to ? block : null;
}

/** From the first child of `block` that reaches `from` to the end of the last that reaches `to`, `from..to` at least. */
function touching(block: SyntaxNode, from: number, to: number): Span {
  const span = { from: Math.max(block.from, from), to: Math.min(block.to, to) };
  const first = block.childBefore(from);
  if (first && first.to >= from) span.from = Math.min(span.from, first.from);
  const last = block.childAfter(to);
  if (last && last.from <= to) span.to = Math.max(span.to, last.to);
  return span;
}

/** Where two readings of one paragraph differ: the children of either that the other has not at the same place. */
function differingChildren(old: SyntaxNode, block: SyntaxNode, changes: ChangeDesc, out: Span[]) {
  const oc = old.cursor();
  const nc = block.cursor();
  let o = oc.firstChild();
  let n = nc.firstChild();
  while (o || n) {
    const from = o ? changes.mapPos(oc.from, -1) : Infinity;
    const to = o ? changes.mapPos(oc.to, 1) : 0;
    if (o && n && from === nc.from && to === nc.to && oc.type === nc.type) {
      o = oc.nextSibling();
      n = nc.nextSibling();
    } else if (n && nc.from <= from) {
      out.push({ from: nc.from, to: nc.to });
      n = nc.nextSibling();
    } else {
      out.push({ from, to: Math.max(from, to) });
      o = oc.nextSibling();
    }
  }
}

function touches(r: Span, block: SyntaxNode): boolean {
  return r.from <= block.to && r.to >= block.from;
}

/**
 * The parts of the window `w` (whole lines of the new text) that the update may draw differently,
 * when it is one long top-level paragraph read alike before and after but where the edit, the
 * trees and the selections touch it; null when it must be drawn whole.
 */
function narrowWindow(u: InlineUpdate, w: Span): Span[] | null {
  const { startState, state, changes } = u;
  const tree = u.newTree(w.from, w.to);
  const block = tree && paragraphOver(state, tree, w.from, w.to);
  if (!block) return null;
  // A mention's parenthesised part reaches any way along its line.
  if (state.sliceDoc(block.from, block.to).includes("@agent")) return null;
  const back = changes.invertedDesc;
  const oldFrom = back.mapPos(block.from, 1);
  const oldTo = back.mapPos(block.to, -1);
  const oldTreeOf = u.oldTree(w.from, w.to);
  const old = oldTreeOf && oldTo >= oldFrom ? paragraphOver(startState, oldTreeOf, startState.doc.lineAt(oldFrom).from, startState.doc.lineAt(oldTo).to) : null;
  if (!old || changes.mapPos(old.from, -1) !== block.from || changes.mapPos(old.to, 1) !== block.to) return null;
  const doc = state.doc;
  const first = doc.lineAt(block.from).number;
  const last = doc.lineAt(block.to).number;
  if (startState.doc.lineAt(old.to).number - startState.doc.lineAt(old.from).number !== last - first) return null;
  const out: Span[] = [];
  // What each line draws on its start (its line's own decorations).
  for (let n = first; n <= last; n++) {
    const from = doc.line(n).from;
    out.push({ from, to: from });
  }
  changes.iterChangedRanges((fromA, toA, fromB, toB) => {
    if (fromB > block.to || toB < block.from) return;
    out.push(touching(block, fromB, toB));
    const before = touching(old, fromA, toA);
    out.push({ from: changes.mapPos(before.from, -1), to: changes.mapPos(before.to, 1) });
  });
  differingChildren(old, block, changes, out);
  for (const f of u.fresh) if (touches(f, block)) out.push({ from: Math.max(f.from, block.from), to: Math.min(f.to, block.to) });
  // A node shows its source while a selection touches it: those the old and the new ones touch.
  const selections: [EditorSelection, boolean][] = [
    [startState.selection, true],
    [state.selection, false],
  ];
  for (const [selection, mapped] of selections) {
    for (const r of selection.ranges) {
      const span = mapped ? { from: changes.mapPos(r.from, -1), to: changes.mapPos(r.to, 1) } : { from: r.from, to: r.to };
      if (touches(span, block)) out.push(touching(block, span.from, span.to));
    }
  }
  return out;
}

/**
 * `windows` (whole lines, sorted) with each long paragraph narrowed to the inline nodes the update
 * may change, sorted and merged where they touch.
 */
export function narrowWindows(u: InlineUpdate, windows: readonly Span[]): Span[] {
  const parts: Span[] = [];
  for (const w of windows) {
    const narrow = w.to - w.from > NARROWED_BLOCK ? narrowWindow(u, w) : null;
    parts.push(...(narrow ?? [w]));
  }
  parts.sort((a, b) => a.from - b.from);
  const merged: Span[] = [];
  for (const s of parts) {
    const prev = merged[merged.length - 1];
    if (prev && s.from <= prev.to) prev.to = Math.max(prev.to, s.to);
    else merged.push({ ...s });
  }
  return merged;
}
