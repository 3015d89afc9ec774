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

/** A span of the old document in the new one, taking in what is inserted at either end. */
export function mapSpan(changes: ChangeDesc, span: Span): Span {
  return { from: changes.mapPos(span.from, -1), to: changes.mapPos(span.to, 1) };
}

/** The top-level blocks around each change: those of the old tree, mapped, and those of the new. */
export function editedBlocks(changes: ChangeDesc, oldTree: Tree, tree: Tree): Span[] {
  const spans: Span[] = [];
  changes.iterChangedRanges((fromA, toA, fromB, toB) => {
    spans.push(mapSpan(changes, topLevelSpan(oldTree, fromA, toA)), topLevelSpan(tree, fromB, toB));
  });
  return spans;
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
