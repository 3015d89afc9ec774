// Edits that the editor's commands run on the text at the selection.
import { EditorSelection } from "@codemirror/state";
import type { EditorView } from "@codemirror/view";
import type { SyntaxNode } from "@lezer/common";
import { ensureSyntaxTree } from "../syntax/markdown";

export type InlineKind = "bold" | "italic" | "strike" | "code";

const INLINE: Record<InlineKind, { marker: string; node: string; mark: string }> = {
  bold: { marker: "**", node: "StrongEmphasis", mark: "EmphasisMark" },
  italic: { marker: "*", node: "Emphasis", mark: "EmphasisMark" },
  strike: { marker: "~~", node: "Strikethrough", mark: "StrikethroughMark" },
  code: { marker: "`", node: "InlineCode", mark: "CodeMark" },
};

/** Wraps each selection range in the kind's marker, or takes the marker away where it is. */
export function toggleInlineFormat(view: EditorView, kind: InlineKind): boolean {
  const { state } = view;
  if (state.readOnly) return false;
  const { marker, node, mark } = INLINE[kind];
  const m = marker.length;
  const tree = ensureSyntaxTree(state, Math.max(...state.selection.ranges.map((r) => r.to)));
  const tr = state.changeByRange((range) => {
    const empty = range.empty;
    for (let n: SyntaxNode | null = tree.resolveInner(range.from, 1); n; n = n.parent) {
      if (n.name !== node) continue;
      const around = empty ? n.from < range.from && range.from < n.to : n.from <= range.from && n.to >= range.to;
      if (!around) continue;
      const first = n.firstChild;
      const last = n.lastChild;
      if (first && last && first.name === mark && last.name === mark && first.from !== last.from) {
        const changes = state.changes([
          { from: first.from, to: first.to },
          { from: last.from, to: last.to },
        ]);
        return { changes, range: range.map(changes) };
      }
      break;
    }
    const doc = state.doc;
    const at = range.from;
    if (
      empty &&
      doc.sliceString(at - m, at) === marker &&
      doc.sliceString(at, at + m) === marker &&
      doc.sliceString(at - m - 1, at - m) !== marker[0] &&
      doc.sliceString(at + m, at + m + 1) !== marker[0]
    ) {
      return { changes: { from: at - m, to: at + m }, range: EditorSelection.cursor(at - m) };
    }
    return {
      changes: [
        { from: range.from, insert: marker },
        { from: range.to, insert: marker },
      ],
      range: EditorSelection.range(range.anchor + m, range.head + m),
    };
  });
  view.dispatch(tr, { userEvent: "input", scrollIntoView: true });
  return true;
}
