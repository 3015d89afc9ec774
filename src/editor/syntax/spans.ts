// Stretches of a document as the block-level features redo them after an edit: whole top-level
// blocks, whole lines.
import type { ChangeDesc, EditorState } from "@codemirror/state";
import type { SyntaxNode, Tree } from "@lezer/common";

export interface Span {
  from: number;
  to: number;
}

/** The top-level block around `node`, or null outside every block. */
export function topLevelBlock(node: SyntaxNode): SyntaxNode | null {
  // A parse of some lines on their own holds its document one level down.
  while (node.parent && node.parent.name !== "Document") node = node.parent;
  return node.parent ? node : null;
}

/** From the start of the top-level block at or before `from` to the end of the one at or after `to`. */
export function topLevelSpan(tree: Tree, from: number, to: number): Span {
  const span = { from, to };
  for (const [pos, side] of [
    [from, -1],
    [to, 1],
  ] as const) {
    const node = topLevelBlock(tree.resolve(pos, side));
    if (node) {
      span.from = Math.min(span.from, node.from);
      span.to = Math.max(span.to, node.to);
    }
  }
  return span;
}

/** Maps positions of an old document to the new one. */
export interface PositionMapping {
  mapPos(pos: number, assoc?: number): number;
}

/**
 * Changes looked up by position. `ChangeDesc.mapPos` walks every change before the position, so an
 * edit in many places (a list renumbered) mapped once per place cost the places squared.
 */
export class ChangeMap implements PositionMapping {
  /** fromA, toA, fromB, toB of each changed range, in order. */
  private readonly ranges: number[] = [];
  constructor(changes: ChangeDesc) {
    changes.iterChangedRanges((fromA, toA, fromB, toB) => void this.ranges.push(fromA, toA, fromB, toB), true);
  }
  /** As `ChangeDesc.mapPos` in its simple mode. */
  mapPos(pos: number, assoc = -1): number {
    const r = this.ranges;
    const n = r.length / 4;
    // The first range that does not end before the position.
    let lo = 0;
    let hi = n;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (r[mid * 4 + 1] < pos) lo = mid + 1;
      else hi = mid;
    }
    for (let i = lo; i < n; i++) {
      const [fromA, toA, fromB, toB] = [r[i * 4], r[i * 4 + 1], r[i * 4 + 2], r[i * 4 + 3]];
      if (pos < fromA) return pos - fromA + fromB;
      // Within the range, or an insertion at the position that the position stays before.
      if (toA > pos || (assoc < 0 && fromA === toA)) return pos === fromA || assoc < 0 ? fromB : toB;
    }
    return n ? pos - r[n * 4 - 3] + r[n * 4 - 1] : pos;
  }
}

// Past this many changed places, a feature drawn over the view draws it again rather than map what
// it drew through each change (a range set's map walks the changes for every range it holds).
const MANY_PLACES = 64;

/** Whether the changes touch so many separate places that what is in view is best drawn again. */
export function inManyPlaces(changes: ChangeDesc): boolean {
  let n = 0;
  changes.iterChangedRanges(() => void n++);
  return n > MANY_PLACES;
}

/** A span of the old document in the new one, taking in what is inserted at either end. */
export function mapSpan(changes: PositionMapping, span: Span): Span {
  return { from: changes.mapPos(span.from, -1), to: changes.mapPos(span.to, 1) };
}

/**
 * The top-level span around each of the ranges, given in order. A range inside the span found for
 * the one before lies in its blocks, so an edit in many places of one block finds that block once.
 */
export function spansAround(tree: Tree, ranges: readonly Span[]): Span[] {
  const out: Span[] = [];
  let last: Span | null = null;
  for (const r of ranges) {
    if (last && r.from > last.from && r.to < last.to) continue;
    last = topLevelSpan(tree, r.from, r.to);
    out.push(last);
  }
  return out;
}

/** The top-level blocks around each change: those of the old tree, mapped, and those of the new. */
export function editedBlocks(changes: ChangeDesc, oldTree: Tree, tree: Tree): Span[] {
  const olds: Span[] = [];
  const news: Span[] = [];
  changes.iterChangedRanges((fromA, toA, fromB, toB) => {
    olds.push({ from: fromA, to: toA });
    news.push({ from: fromB, to: toB });
  });
  const map = olds.length > 1 ? new ChangeMap(changes) : changes;
  return [...spansAround(oldTree, olds).map((s) => mapSpan(map, s)), ...spansAround(tree, news)];
}

/** Spans as whole lines within the document, sorted, those that touch or are a line apart merged. */
export function lineSpans(state: EditorState, spans: readonly Span[]): Span[] {
  const doc = state.doc;
  const lines = spans
    .map((s) => {
      const from = Math.max(0, Math.min(s.from, doc.length));
      const to = Math.max(from, Math.min(s.to, doc.length));
      return { from: doc.lineAt(from).from, to: doc.lineAt(to).to };
    })
    .sort((a, b) => a.from - b.from);
  const merged: Span[] = [];
  for (const s of lines) {
    const last = merged[merged.length - 1];
    if (last && s.from <= last.to + 1) last.to = Math.max(last.to, s.to);
    else merged.push(s);
  }
  return merged;
}

/** The top-level blocks of a tree that end after `from` and start before `to`, in order. */
function blocksIn(tree: Tree, from: number, to: number): SyntaxNode[] {
  let doc: SyntaxNode | null = tree.topNode;
  if (doc.name !== "Document") doc = doc.firstChild;
  const out: SyntaxNode[] = [];
  for (let n = doc?.childAfter(from) ?? null; n && n.from < to; n = n.nextSibling) out.push(n);
  return out;
}

/** Whether two nodes hold the same nodes, `shift` apart. */
function sameShape(a: SyntaxNode, b: SyntaxNode, shift: number): boolean {
  const ca = a.cursor();
  const cb = b.cursor();
  let depth = 0;
  for (;;) {
    if (ca.name !== cb.name || ca.from + shift !== cb.from || ca.to + shift !== cb.to) return false;
    const down = ca.firstChild();
    if (down !== cb.firstChild()) return false;
    if (down) {
      depth++;
      continue;
    }
    for (;;) {
      if (depth === 0) return true;
      const next = ca.nextSibling();
      if (next !== cb.nextSibling()) return false;
      if (next) break;
      ca.parent();
      cb.parent();
      depth--;
    }
  }
}

/**
 * Where two trees read their texts' blocks differently within from..to of the new text: the
 * blocks of either that the other has not at the same place, with the same nodes. `changes`
 * leads from the old tree's text to the new one's.
 */
export function differingBlocks(oldTree: Tree, tree: Tree, changes: ChangeDesc, from: number, to: number): Span[] {
  const back = changes.invertedDesc;
  const olds = blocksIn(oldTree, back.mapPos(from, -1), back.mapPos(to, 1));
  const news = blocksIn(tree, from, to);
  const out: Span[] = [];
  for (let i = 0, j = 0; i < olds.length || j < news.length; ) {
    const o = olds[i];
    const n = news[j];
    const at = o ? changes.mapPos(o.from, 1) : Infinity;
    if (o && n && at === n.from && sameShape(o, n, at - o.from)) {
      i++;
      j++;
    } else if (n && n.from <= at) {
      out.push({ from: n.from, to: n.to });
      j++;
    } else {
      out.push({ from: at, to: Math.max(at, changes.mapPos(o!.to, -1)) });
      i++;
    }
  }
  return out;
}
