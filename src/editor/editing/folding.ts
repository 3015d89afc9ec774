// Folding of heading sections, list items and tables: the fold ranges, the
// chevrons in the margin and the "…" that stands for a folded range.
import { codeFolding, foldEffect, foldedRanges, foldService, syntaxTree, unfoldEffect } from "@codemirror/language";
import { Prec, type EditorState, type Extension, type Range } from "@codemirror/state";
import { Decoration, EditorView, ViewPlugin, WidgetType, type DecorationSet, type ViewUpdate } from "@codemirror/view";
import { translate } from "../../i18n";
import { glyphSvg } from "../core/glyphs";
import { afterNextPaint } from "../core/afterPaint";
import { isFenceLine } from "../syntax/frontmatter";
import { headingIndexOf, headingIndexReady } from "../syntax/headingIndex";
import { headingLineLevel, mayBeFenceLine } from "../syntax/headings";
import { listItemAtLine, listItemFoldRange } from "./lists";
import { ChangeMap, inManyPlaces, lineSpans, mapSpan, spansAround, topLevelSpan } from "../syntax/spans";
import { fillEditorSlot } from "../core/state";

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

type ChevronKind = "heading" | "list";

/** The range a chevron at the line starting at `start` folds, read from the state at the time. */
function chevronRange(state: EditorState, kind: ChevronKind, start: number): FoldRange | null {
  return kind === "heading" ? headingFoldRange(state, start, state.doc.lineAt(start).to) : listFoldRange(state, start);
}

// A chevron holds no position: it stays through edits that move it, and reads its range when clicked.
class FoldToggle extends WidgetType {
  constructor(
    readonly kind: ChevronKind,
    readonly folded: boolean,
  ) {
    super();
  }
  eq(other: FoldToggle) {
    return other.kind === this.kind && other.folded === this.folded;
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
      const start = view.state.doc.lineAt(view.posAtDOM(button)).from;
      const range = chevronRange(view.state, this.kind, start);
      if (!range) return;
      const effect = isFolded(view.state, range) ? unfoldEffect.of(range) : foldEffect.of(range);
      view.dispatch({ effects: effect });
    });
    return button;
  }
  ignoreEvent() {
    return true;
  }
}

interface Chevron {
  line: number;
  kind: ChevronKind;
  folded: boolean;
}

const isBlankLine = (text: string) => text.trim() === "";

/**
 * Whether the heading of `level` on the line starting at `start` has a section to fold: the first
 * line below it that is not blank is not a heading of its level or above. That line lies outside
 * any fence when the heading does, so its text tells.
 */
function headingFoldsAt(state: EditorState, start: number, level: number): boolean {
  const doc = state.doc;
  for (let n = doc.lineAt(start).number + 1; n <= doc.lines; n++) {
    const text = doc.line(n).text;
    if (isBlankLine(text)) continue;
    const next = headingLineLevel(text);
    return next === 0 || next > level;
  }
  return false;
}

/**
 * The chevrons of the lines the view shows within `from`..`to`: of the given headings (line start and
 * level) and of the list items the tree has there.
 */
function chevronsIn(view: EditorView, from: number, to: number, headings: readonly HeadingLine[] | null): Chevron[] {
  const { state } = view;
  const found: Chevron[] = [];
  const seen = new Set<number>();
  const add = (line: number, kind: ChevronKind, range: FoldRange) => {
    seen.add(line);
    found.push({ line, kind, folded: isFolded(state, range) });
  };
  for (const r of view.visibleRanges) {
    const a = Math.max(r.from, from);
    const b = Math.min(r.to, to);
    if (a > b) continue;
    if (headings) {
      for (let i = firstAtOrAfter(headings, a); i < headings.length && headings[i].from <= b; i++) {
        const h = headings[i];
        if (seen.has(h.from) || !headingFoldsAt(state, h.from, h.level)) continue;
        add(h.from, "heading", { from: state.doc.lineAt(h.from).to, to: h.from });
      }
    }
    syntaxTree(state).iterate({
      from: a,
      to: b,
      enter: (node) => {
        if (node.name !== "ListItem") return;
        const start = state.doc.lineAt(node.from).from;
        if (start < a || seen.has(start)) return;
        const range = listItemFoldRange(state, node.node);
        if (range) add(start, "list", range);
      },
    });
  }
  return found;
}

function chevronDecorations(found: Chevron[]): Range<Decoration>[] {
  found.sort((a, b) => a.line - b.line);
  const out: Range<Decoration>[] = [];
  for (const f of found) {
    out.push(Decoration.line({ class: f.kind === "heading" ? "ql-fold-heading" : "ql-fold-list" }).range(f.line));
    out.push(Decoration.widget({ widget: new FoldToggle(f.kind, f.folded), side: -1 }).range(f.line));
  }
  return out;
}

interface HeadingLine {
  from: number;
  level: number;
}

function firstAtOrAfter(list: readonly HeadingLine[], pos: number): number {
  let lo = 0;
  let hi = list.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (list[mid].from < pos) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

/** The headings of the index on the lines the view shows. */
function headingsInView(view: EditorView): HeadingLine[] {
  const index = headingIndexOf(view.state);
  const out: HeadingLine[] = [];
  for (const r of view.visibleRanges) {
    for (let i = firstAtOrAfter(index, r.from); i < index.length && index[i].from <= r.to; i++) out.push({ from: index[i].from, level: index[i].level });
  }
  return out;
}

// Past this many changed lines an edit is not worth following: the chevrons in view are found again.
const FOLLOW_LINES = 200;

/**
 * The chevrons of the lines the view shows. An edit maps them and finds again only those of the blocks
 * it touches; the headings in view are kept and moved with it, and read from the index again only
 * when the edit may change which lines are headings (a fence line, front matter, a line that turns
 * into a heading where no heading was).
 */
class Chevrons {
  decorations: DecorationSet = Decoration.none;
  /** The heading lines in view, or null while a long document's headings wait for its first frame. */
  headings: HeadingLine[] | null = null;
  cancelLater: (() => void) | null = null;

  constructor(view: EditorView) {
    // A long document's heading chevrons come once it is on screen: finding its headings would hold up its first frame.
    const now = headingIndexReady(view.state);
    this.rebuild(view, now);
    if (!now) {
      this.cancelLater = afterNextPaint(() => {
        this.cancelLater = null;
        this.rebuild(view, true);
        view.dispatch({});
      });
    }
  }

  rebuild(view: EditorView, withHeadings: boolean) {
    this.headings = withHeadings ? headingsInView(view) : null;
    this.decorations = Decoration.set(chevronDecorations(chevronsIn(view, 0, view.state.doc.length, this.headings)));
  }

  update(update: ViewUpdate) {
    const foldsChanged = foldedRanges(update.startState) !== foldedRanges(update.state);
    const treeChanged = syntaxTree(update.startState) !== syntaxTree(update.state);
    if (!update.docChanged && !update.viewportChanged && !foldsChanged && !treeChanged) return;
    // Visible ranges that only moved with the edit are followed; others are found again, and so are
    // they after an edit in many places, cheaper to find than to map.
    const many = update.docChanged && inManyPlaces(update.changes);
    if (update.viewportMoved || foldsChanged || this.headings === null || many || !this.follow(update)) {
      this.rebuild(update.view, this.cancelLater === null || headingIndexReady(update.state));
    }
  }

  /** Follows an edit or a parse that went further; false when the chevrons in view must be found again. */
  private follow(u: ViewUpdate): boolean {
    const { startState, state, changes } = u;
    const oldDoc = startState.doc;
    const doc = state.doc;
    const frontMatter = isFenceLine(oldDoc.line(1).text) || isFenceLine(doc.line(1).text);
    const old = this.headings!;
    const oldTree = syntaxTree(startState);
    const tree = syntaxTree(state);
    let headings: HeadingLine[] = [];
    const spans: FoldRange[] = [];
    let ok = true;
    const removed: FoldRange[] = [];
    const added: HeadingLine[] = [];
    // The edited lines, old and new, whose blocks are found again.
    const olds: FoldRange[] = [];
    const news: FoldRange[] = [];
    changes.iterChangedRanges((fromA, toA, fromB, toB) => {
      if (!ok) return;
      const a1 = oldDoc.lineAt(fromA);
      const a2 = oldDoc.lineAt(toA);
      const b1 = doc.lineAt(fromB);
      const b2 = doc.lineAt(toB);
      if (a2.number - a1.number + b2.number - b1.number > FOLLOW_LINES || (frontMatter && (a1.number <= 2 || b1.number <= 2))) {
        ok = false;
        return;
      }
      // Lines that were headings lie outside fences, and so do the lines edited with them.
      let knownOutside = false;
      for (let n = a1.number; n <= a2.number; n++) {
        const text = oldDoc.line(n).text;
        if (mayBeFenceLine(text) || (frontMatter && isFenceLine(text))) ok = false;
        if (headingLineLevel(text) && old[firstAtOrAfter(old, oldDoc.line(n).from)]?.from === oldDoc.line(n).from) knownOutside = true;
      }
      removed.push({ from: a1.from, to: a2.to });
      for (let n = b1.number; ok && n <= b2.number; n++) {
        const line = doc.line(n);
        if (mayBeFenceLine(line.text) || (frontMatter && isFenceLine(line.text))) ok = false;
        const level = headingLineLevel(line.text);
        if (!level) continue;
        if (!knownOutside) ok = false;
        added.push({ from: line.from, level });
      }
      if (!ok) return;
      // The blocks the edit touches in the old tree and the new; a heading's chevron hangs on the
      // first line below it that is not blank, so the span reaches up past blank lines.
      olds.push({ from: a1.from, to: a2.to });
      news.push({ from: b1.from, to: b2.to });
    });
    if (!ok) return false;
    const map = new ChangeMap(changes);
    spans.push(...spansAround(oldTree, olds).map((s) => mapSpan(map, s)), ...spansAround(tree, news));
    for (const h of old) {
      if (removed.some((r) => h.from >= r.from && h.from <= r.to)) continue;
      headings.push({ from: map.mapPos(h.from, 1), level: h.level });
    }
    if (added.length) headings = headings.concat(added).sort((a, b) => a.from - b.from);
    // A parse that reached further gives the list items past where the last tree ended.
    const oldEnd = map.mapPos(oldTree.length, 1);
    if (tree.length > oldEnd) spans.push(topLevelSpan(tree, Math.max(0, oldEnd - 1), tree.length));
    if (!spans.length) {
      this.headings = headings;
      this.decorations = this.decorations.map(changes);
      return true;
    }
    const windows = mergeLines(state, spans.map((s) => reachUp(state, s)));
    const found: Chevron[] = [];
    for (const w of windows) found.push(...chevronsIn(u.view, w.from, w.to, headings));
    const outside = (pos: number) => !windows.some((w) => pos >= w.from && pos <= w.to);
    this.headings = headings;
    this.decorations = this.decorations.map(changes).update({
      filter: (from) => outside(from),
      filterFrom: windows[0].from,
      filterTo: windows[windows.length - 1].to,
      add: chevronDecorations(found),
    });
    return true;
  }

  destroy() {
    this.cancelLater?.();
  }
}

// How far up past blank lines a span reaches for the heading whose chevron its first line decides.
const REACH_BLANK_LINES = 1000;

/** The span from the line above it, and from the last line above that is not blank when the lines between are blank. */
function reachUp(state: EditorState, span: FoldRange): FoldRange {
  const doc = state.doc;
  const first = doc.lineAt(Math.min(Math.max(0, span.from), doc.length));
  let n = first.number - 1;
  for (let k = 0; n > 1 && k < REACH_BLANK_LINES && isBlankLine(doc.line(n).text); k++) n--;
  return { from: n >= 1 ? doc.line(n).from : first.from, to: Math.min(Math.max(span.to, first.from), doc.length) };
}

/** The spans as whole lines with the line after each, merged. */
function mergeLines(state: EditorState, spans: FoldRange[]): FoldRange[] {
  const doc = state.doc;
  return lineSpans(
    state,
    spans.map((s) => {
      const last = doc.lineAt(Math.max(0, Math.min(s.to, doc.length)));
      return { from: s.from, to: last.number < doc.lines ? last.to + 1 : last.to };
    }),
  );
}

const togglePlugin = ViewPlugin.fromClass(Chevrons, { decorations: (v) => v.decorations });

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
