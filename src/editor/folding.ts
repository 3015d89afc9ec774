// Folding of heading sections, list items and tables: the fold ranges, the
// chevrons in the margin and the "…" that stands for a folded range.
import { codeFolding, foldEffect, foldedRanges, foldService, syntaxTree, unfoldEffect } from "@codemirror/language";
import { Prec, RangeSetBuilder, type EditorState, type Extension } from "@codemirror/state";
import { Decoration, EditorView, ViewPlugin, WidgetType, type DecorationSet, type ViewUpdate } from "@codemirror/view";
import { translate } from "../i18n";
import { glyphSvg } from "./glyphs";
import { afterNextPaint } from "./afterPaint";
import { headingIndexOf, headingIndexReady } from "./headings";
import { listItemAtLine, listItemFoldRange } from "./lists";
import { fillEditorSlot } from "./state";

export interface FoldRange {
  from: number;
  to: number;
}

/** The fold range of the heading line starting at `start`: its section, trailing blank lines left visible. */
export function headingFoldRange(state: EditorState, start: number, end: number): FoldRange | null {
  const entry = headingIndexOf(state).find((h) => h.from === start);
  if (!entry) return null;
  const doc = state.doc;
  let last = doc.lineAt(Math.max(entry.from, entry.to - 1));
  while (last.from > start && last.text.trim() === "") last = doc.line(last.number - 1);
  return last.to > end ? { from: end, to: last.to } : null;
}

/** The fold range of the list item that begins on the line starting at `start`. */
export function listFoldRange(state: EditorState, start: number): FoldRange | null {
  const item = listItemAtLine(state, start);
  if (!item || state.doc.lineAt(item.from).from !== start) return null;
  return listItemFoldRange(state, item);
}

export function isFolded(state: EditorState, range: FoldRange): boolean {
  let folded = false;
  foldedRanges(state).between(range.from, range.from, (from) => {
    if (from === range.from) folded = true;
  });
  return folded;
}

class FoldToggle extends WidgetType {
  constructor(
    readonly range: FoldRange,
    readonly folded: boolean,
  ) {
    super();
  }
  eq(other: FoldToggle) {
    return other.range.from === this.range.from && other.range.to === this.range.to && other.folded === this.folded;
  }
  toDOM(view: EditorView): HTMLElement {
    const button = document.createElement("button");
    button.type = "button";
    button.className = "ql-fold-toggle";
    button.tabIndex = -1;
    const tip = translate(this.folded ? "widget.unfold" : "widget.fold");
    button.setAttribute("data-tip", tip);
    button.setAttribute("aria-label", tip);
    button.setAttribute("aria-expanded", String(!this.folded));
    button.innerHTML = glyphSvg("chevronDown", "inline");
    button.addEventListener("mousedown", (e) => e.preventDefault());
    button.addEventListener("click", (e) => {
      e.preventDefault();
      const range = this.range;
      const effect = isFolded(view.state, range) ? unfoldEffect.of(range) : foldEffect.of(range);
      view.dispatch({ effects: effect });
    });
    return button;
  }
  ignoreEvent() {
    return true;
  }
}

function toggles(view: EditorView, headings = true): DecorationSet {
  const { state } = view;
  const found: { line: number; range: FoldRange; cls: string }[] = [];
  const seen = new Set<number>();
  const visible = (pos: number) => view.visibleRanges.some((r) => pos >= r.from && pos <= r.to);
  for (const h of headings ? headingIndexOf(state) : []) {
    if (!visible(h.from)) continue;
    const range = headingFoldRange(state, h.from, state.doc.lineAt(h.from).to);
    if (range && !seen.has(h.from)) {
      seen.add(h.from);
      found.push({ line: h.from, range, cls: "ql-fold-heading" });
    }
  }
  const tree = syntaxTree(state);
  for (const { from, to } of view.visibleRanges) {
    tree.iterate({
      from,
      to,
      enter: (node) => {
        if (node.name !== "ListItem") return;
        const start = state.doc.lineAt(node.from).from;
        if (start < from || seen.has(start)) return;
        const range = listItemFoldRange(state, node.node);
        if (!range) return;
        seen.add(start);
        found.push({ line: start, range, cls: "ql-fold-list" });
      },
    });
  }
  found.sort((a, b) => a.line - b.line);
  const builder = new RangeSetBuilder<Decoration>();
  for (const f of found) {
    builder.add(f.line, f.line, Decoration.line({ class: f.cls }));
    builder.add(f.line, f.line, Decoration.widget({ widget: new FoldToggle(f.range, isFolded(state, f.range)), side: -1 }));
  }
  return builder.finish();
}

const togglePlugin = ViewPlugin.fromClass(
  class {
    decorations: DecorationSet;
    cancelLater: (() => void) | null = null;
    constructor(view: EditorView) {
      // A long document's heading chevrons come once it is on screen: finding its headings would hold up its first frame.
      const now = headingIndexReady(view.state);
      this.decorations = toggles(view, now);
      if (!now) {
        this.cancelLater = afterNextPaint(() => {
          this.cancelLater = null;
          this.decorations = toggles(view);
          view.dispatch({});
        });
      }
    }
    update(update: ViewUpdate) {
      const foldsChanged = foldedRanges(update.startState) !== foldedRanges(update.state);
      const treeChanged = syntaxTree(update.startState) !== syntaxTree(update.state);
      const rebuild = update.docChanged || update.viewportChanged || foldsChanged || treeChanged;
      if (rebuild) this.decorations = toggles(update.view, this.cancelLater === null || headingIndexReady(update.state));
    }
    destroy() {
      this.cancelLater?.();
    }
  },
  { decorations: (v) => v.decorations },
);

function placeholder(_view: EditorView, onclick: (event: Event) => void): HTMLElement {
  const el = document.createElement("span");
  el.className = "cm-foldPlaceholder ql-state text-muted-foreground";
  el.textContent = "…";
  el.setAttribute("aria-label", "folded code");
  el.setAttribute("data-tip", "unfold");
  el.onclick = onclick;
  return el;
}

const foldTheme = EditorView.baseTheme({
  ".ql-fold-heading, .ql-fold-list": { position: "relative" },
  ".ql-fold-toggle": {
    position: "absolute",
    left: "var(--ql-fold-left, -1.4em)",
    top: "50%",
    transform: "translateY(-50%)",
    display: "inline-flex",
    padding: "0",
    border: "none",
    background: "transparent",
    color: "var(--muted-foreground)",
    cursor: "pointer",
    opacity: "0",
    transition: "opacity 0.12s",
  },
  ".ql-fold-toggle svg": { transition: "transform 0.12s" },
  ".cm-line:hover .ql-fold-toggle, .ql-fold-toggle[aria-expanded=false]": { opacity: "1" },
  ".ql-fold-toggle[aria-expanded=false] svg": { transform: "rotate(-90deg)" },
  ".cm-foldPlaceholder": {
    background: "transparent",
    border: "none",
    color: "var(--muted-foreground)",
    padding: "0 0.3em",
    margin: "0 0.1em",
    cursor: "pointer",
  },
});

export const folding: Extension = [
  Prec.high(foldService.of((state, start, end) => headingFoldRange(state, start, end))),
  foldService.of((state, start) => listFoldRange(state, start)),
  codeFolding({ placeholderDOM: placeholder }),
  togglePlugin,
  foldTheme,
];

fillEditorSlot("folding", () => folding);
