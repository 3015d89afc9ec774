// Stretches of a document as the block-level features redo them after an edit: whole top-level
// blocks, whole lines.
import type { ChangeDesc, EditorState } from "@codemirror/state";
import type { Tree } from "@lezer/common";

export interface Span {
  from: number;
  to: number;
}

/** From the start of the top-level block at or before `from` to the end of the one at or after `to`. */
export function topLevelSpan(tree: Tree, from: number, to: number): Span {
  const span = { from, to };
  for (const [pos, side] of [
    [from, -1],
    [to, 1],
  ] as const) {
    let node = tree.resolve(pos, side);
    while (node.parent?.parent) node = node.parent;
    if (node.parent) {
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
