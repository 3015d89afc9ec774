// Live preview: the document stays Markdown, but on screen its markup hides,
// some constructs become widgets, and quote, callout and code lines get line
// styles. Whatever the selection touches shows its source again.
import { syntaxTree } from "@codemirror/language";
import { Prec, type ChangeDesc, type EditorState, type Range, type RangeSet, type StateEffectType } from "@codemirror/state";
import {
  Decoration,
  EditorView,
  ViewPlugin,
  WidgetType,
  type DecorationSet,
  type PluginValue,
  type ViewUpdate,
} from "@codemirror/view";
import type { SyntaxNode, Tree } from "@lezer/common";
import { formatCount, translate } from "../../i18n";
import { CONTROL_SIZES } from "../../ground/controls/sizes";
import { copyText } from "../../ground/clipboard";
import { TASK_BOX } from "../../early/liveLook";
import { fenceClosesAt, fenceOpenAt } from "../../early/lineKinds";
import { controlButton, glyphSvg, type Glyph } from "../core/glyphs";
import { destinationOf, ImageWidget, imageAltRange, parseImageSize } from "./images";
import { insetDecorations, parseCalloutMarker, type CalloutType } from "./lineLayers";
import { localTree, localTreeOf, setLocalTree, treeFor } from "../syntax/localTree";
import { ensureLanguageTree, PARAGRAPH_LIMIT } from "../syntax/markdown";
import { isMathLoaded, mathLoaded, MathInlineWidget, renderFailedLine, renderFailedMark, renderMath, requestMathRerender, stripMathDelimiters, tryRender } from "./math";
import { editorConfig } from "../core/state";
import { liveHighlight } from "../core/theme";
import { highlightMarks } from "../core/highlight";
import { liveDrawnEstimates } from "./drawnText";
import { differingBlocks, editedBlocks, inManyPlaces, lineSpans, mapSpan, topLevelSpan, type Span } from "../syntax/spans";
import { narrowWindows, type InlineUpdate } from "./inlineWindows";

/** Markup that live preview hides; plain-text copy drops the same set. */
export const HIDDEN_MARKS = new Set([
  "EmphasisMark",
  "CodeMark",
  "StrikethroughMark",
  "HeaderMark",
  "LinkMark",
  "QuoteMark",
]);

/** A widget wrapped so a selection covering its whole source can show over it. */
export class CoveredWidget extends WidgetType {
  constructor(
    readonly inner: WidgetType,
    readonly flow: "inline" | "block",
    readonly covered: boolean,
    /** The height of the source it replaces where the view had laid that out, else -1. */
    readonly height = -1,
  ) {
    super();
  }
  eq(o: WidgetType): boolean {
    return (
      o instanceof CoveredWidget &&
      o.covered === this.covered &&
      o.flow === this.flow &&
      o.inner.constructor === this.inner.constructor &&
      o.inner.eq(this.inner)
    );
  }
  toDOM(view: EditorView): HTMLElement {
    const el = document.createElement(this.flow === "inline" ? "span" : "div");
    el.className = this.flow === "inline" ? "ql-select-host ql-select-host-inline" : "ql-select-host";
    el.appendChild(this.inner.toDOM(view));
    this.mark(el);
    return el;
  }
  updateDOM(dom: HTMLElement, view: EditorView, from: this): boolean {
    if (from.flow !== this.flow || from.inner.constructor !== this.inner.constructor) return false;
    const child = dom.firstElementChild as HTMLElement | null;
    if (!from.inner.eq(this.inner) && !(child && this.inner.updateDOM(child, view, from.inner))) return false;
    this.mark(dom);
    return true;
  }
  private mark(el: HTMLElement) {
    el.toggleAttribute("data-ql-covered", this.covered);
  }
  ignoreEvent(event: Event): boolean {
    return this.inner.ignoreEvent(event);
  }
  destroy(dom: HTMLElement): void {
    const child = dom.firstElementChild as HTMLElement | null;
    if (child) this.inner.destroy(child);
  }
  coordsAt(dom: HTMLElement, pos: number, side: number) {
    const child = dom.firstElementChild as HTMLElement | null;
    return child ? this.inner.coordsAt(child, pos, side) : null;
  }
  get estimatedHeight(): number {
    // Drawn out of view, the block keeps the height its lines had, so nothing above the view moves.
    return this.height >= 0 ? this.height : this.inner.estimatedHeight;
  }
  get lineBreaks(): number {
    return this.inner.lineBreaks;
  }
}

class BulletMark extends WidgetType {
  eq(o: WidgetType) {
    return o instanceof BulletMark;
  }
  toDOM() {
    const el = document.createElement("span");
    el.className = "ql-list-mark";
    el.textContent = "•";
    return el;
  }
}

/** A task's box; the marker's position is read from the view, so typing above it keeps its element. */
export class TaskCheckbox extends WidgetType {
  constructor(readonly checked: boolean) {
    super();
  }
  eq(o: WidgetType) {
    return o instanceof TaskCheckbox && o.checked === this.checked;
  }
  toDOM(view: EditorView) {
    const box = document.createElement("input");
    box.type = "checkbox";
    box.className = "ql-checkbox";
    box.checked = this.checked;
    box.addEventListener("mousedown", (e) => e.preventDefault());
    box.addEventListener("click", (e) => {
      e.preventDefault();
      // Writes in reading mode too: the box is the one thing a reader may change.
      const pos = view.posAtDOM(box);
      view.dispatch({
        changes: { from: pos, to: pos + 3, insert: this.checked ? "[ ]" : "[x]" },
        userEvent: "input",
      });
    });
    return box;
  }
  ignoreEvent(e: Event) {
    return e.type === "mousedown" || e.type === "click";
  }
}

class RuleWidget extends WidgetType {
  eq(o: WidgetType) {
    return o instanceof RuleWidget;
  }
  toDOM() {
    const el = document.createElement("span");
    el.className = "ql-hr-widget";
    el.appendChild(document.createElement("hr"));
    return el;
  }
}

const CALLOUT_GLYPHS: Record<CalloutType, Glyph> = {
  note: "calloutNote",
  tip: "calloutTip",
  important: "calloutImportant",
  warning: "calloutWarning",
  caution: "calloutCaution",
};

export class CalloutHeader extends WidgetType {
  constructor(readonly type: CalloutType) {
    super();
  }
  eq(o: WidgetType) {
    return o instanceof CalloutHeader && o.type === this.type;
  }
  toDOM() {
    const el = document.createElement("span");
    el.className = `ql-callout-h ql-callout-h-${this.type}`;
    el.innerHTML = glyphSvg(CALLOUT_GLYPHS[this.type], CONTROL_SIZES.md.tier);
    const title = document.createElement("span");
    title.className = "ql-callout-title";
    title.textContent = this.type[0].toUpperCase() + this.type.slice(1);
    el.appendChild(title);
    return el;
  }
}

class CodeCopyButton extends WidgetType {
  constructor(readonly body: string) {
    super();
  }
  eq(o: WidgetType) {
    return o instanceof CodeCopyButton && o.body === this.body;
  }
  toDOM() {
    const button = controlButton({
      glyph: "copy",
      size: "md",
      weight: "outline",
      className: "ql-code-copy",
      title: translate("widget.copyCode"),
    });
    button.addEventListener("mousedown", (e) => e.preventDefault());
    button.addEventListener("click", (e) => {
      e.preventDefault();
      e.stopPropagation();
      void copyText(this.body);
    });
    return button;
  }
  ignoreEvent(e: Event) {
    return e.type === "mousedown" || e.type === "click";
  }
}

/** Whether `line`, past its indent (of any width, in a list), closes the fence the line `first` opens. */
function closesBlock(first: string, line: string): boolean {
  const fence = fenceOpenAt(first, first.search(/\S|$/));
  return fence !== null && fenceClosesAt(line, line.search(/\S|$/), line.length, fence);
}

/** The code of a fenced block: without its fences and trailing blank lines. */
export function codeBlockBody(block: string): string {
  const lines = block.split("\n");
  if (lines.length > 1 && closesBlock(lines[0]!, lines[lines.length - 1]!)) lines.pop();
  lines.shift();
  while (lines.length && lines[lines.length - 1].trim() === "") lines.pop();
  return lines.join("\n");
}

const MENTION = /@agent(?:\([^)]*\))?/g;

/** Offsets of "@agent" mentions in one line of text. */
export function agentMentions(text: string): { from: number; to: number }[] {
  const out: { from: number; to: number }[] = [];
  for (const m of text.matchAll(MENTION)) {
    const from = m.index!;
    const to = from + m[0].length;
    if (from > 0 && /[A-Za-z0-9_@]/.test(text[from - 1])) continue;
    if (to < text.length && !/\s/.test(text[to])) continue;
    out.push({ from, to });
  }
  return out;
}

/** What a rule sees of the build in progress. */
export interface PreviewContext {
  state: EditorState;
  view: EditorView;
  /** Whether a node or line spanning from..to shows its source. */
  revealed(from: number, to: number): boolean;
  /** Whether a non-empty selection covers from..to. */
  covered(from: number, to: number): boolean;
  hide(from: number, to: number): void;
  replace(from: number, to: number, widget: WidgetType): void;
  add(range: Range<Decoration>): void;
  needMath(): void;
}

/** A node rule; false means the walk does not enter the node's children. */
export type PreviewRule = (node: SyntaxNode, cx: PreviewContext) => boolean | void;

const markClass = (cls: string) => Decoration.mark({ class: cls });
const inlineCode = markClass("ql-inline-code");
const listMark = markClass("ql-list-mark");
const taskDone = markClass("ql-task-done");
const agentMark = markClass("ql-agent");

function lineClasses(cx: PreviewContext, from: number, to: number, classes: (i: number, last: boolean) => string) {
  const doc = cx.state.doc;
  const first = doc.lineAt(from).number;
  const last = doc.lineAt(to).number;
  for (let n = first; n <= last; n++) {
    cx.add(Decoration.line({ class: classes(n - first, n === last) }).range(doc.line(n).from));
  }
}

function hiddenMark(node: SyntaxNode, cx: PreviewContext): boolean {
  let owner = node.parent;
  if (node.name === "QuoteMark") while (owner && owner.name !== "Blockquote") owner = owner.parent;
  if (owner && cx.revealed(owner.from, owner.to)) return false;
  let to = node.to;
  if ((node.name === "HeaderMark" || node.name === "QuoteMark") && cx.state.sliceDoc(to, to + 1) === " ") to++;
  cx.hide(node.from, to);
  return false;
}

function lineOf(cx: PreviewContext, pos: number) {
  return cx.state.doc.lineAt(pos);
}

/** The rule table, by node name. The links feature adds `Link`. */
export const previewRules = new Map<string, PreviewRule>([
  ["InlineCode", (node, cx) => cx.add(inlineCode.range(node.from, node.to))],
  [
    "InlineMath",
    (node, cx) => {
      if (cx.revealed(node.from, node.to)) return false;
      if (!isMathLoaded()) {
        cx.needMath();
        return false;
      }
      const source = stripMathDelimiters(cx.state.sliceDoc(node.from, node.to));
      const result = tryRender(() => renderMath(source, false));
      if (result.kind === "failed") cx.add(renderFailedMark(node.from, node.to, result.reason));
      else if (result.kind === "rendered") {
        const covered = cx.covered(node.from, node.to);
        cx.replace(node.from, node.to, new CoveredWidget(new MathInlineWidget(result.value), "inline", covered));
      }
      return false;
    },
  ],
  [
    "BlockMath",
    (_node, cx) => {
      if (!isMathLoaded()) cx.needMath();
      return false;
    },
  ],
  [
    "OverlongText",
    (node, cx) => {
      // On the line, not as a mark: wrapping a line of that length in a span of its own redrew it
      // whole under the caret, which then fell to the document's start.
      const reason = translate("widget.textTooLong", { chars: formatCount(node.to - node.from), limit: formatCount(PARAGRAPH_LIMIT) });
      cx.add(renderFailedLine(cx.state.doc.lineAt(node.from).from, reason));
      return false;
    },
  ],
  // Until the links feature draws links, they show as written.
  ["Link", () => false],
  [
    "Image",
    (node, cx) => {
      const url = destinationOf(node);
      if (!url || cx.revealed(node.from, node.to)) return false;
      const src = cx.state.facet(editorConfig).resolveImage(cx.state.sliceDoc(url.from, url.to));
      if (src === null) return false;
      const alt = imageAltRange(node);
      // An alt text over two lines reads as one, as the rendered page shows it.
      const label = parseImageSize(alt ? cx.state.sliceDoc(alt.from, alt.to).replace(/[ \t]*\n[ \t]*/g, " ") : "");
      const covered = cx.covered(node.from, node.to);
      cx.replace(node.from, node.to, new CoveredWidget(new ImageWidget(src, label), "inline", covered));
      return false;
    },
  ],
  [
    "Blockquote",
    (node, cx) => {
      const callout = parseCalloutMarker(cx.state, node);
      if (!callout) {
        lineClasses(cx, node.from, node.to, () => "ql-blockquote-line");
        return;
      }
      const kind = `ql-callout-line ql-callout-${callout.type}`;
      lineClasses(cx, node.from, node.to, (i, last) => kind + (i === 0 ? " ql-callout-first" : "") + (last ? " ql-callout-last" : ""));
      const first = lineOf(cx, node.from);
      if (!cx.revealed(first.from, first.to)) cx.replace(callout.from, callout.to, new CalloutHeader(callout.type));
    },
  ],
  [
    "FencedCode",
    (node, cx) => {
      lineClasses(
        cx,
        node.from,
        node.to,
        (i, last) => "ql-codeblock-line" + (i === 0 ? " ql-codeblock-first" : "") + (last ? " ql-codeblock-last" : ""),
      );
      const body = codeBlockBody(cx.state.sliceDoc(node.from, node.to));
      cx.add(Decoration.widget({ widget: new CodeCopyButton(body), side: -1 }).range(node.from));
    },
  ],
  [
    "HorizontalRule",
    (node, cx) => {
      if (!cx.revealed(node.from, node.to)) cx.replace(node.from, node.to, new RuleWidget());
      return false;
    },
  ],
  [
    "ListMark",
    (node, cx) => {
      const list = node.parent?.parent;
      const line = lineOf(cx, node.from);
      if (list?.name === "OrderedList" || cx.revealed(line.from, line.to)) cx.add(listMark.range(node.from, node.to));
      else cx.replace(node.from, node.to, new BulletMark());
      return false;
    },
  ],
  [
    "TaskMarker",
    (node, cx) => {
      const line = lineOf(cx, node.from);
      if (cx.revealed(line.from, line.to)) return false;
      const marker = cx.state.sliceDoc(node.from, node.to);
      const checked = /x/i.test(marker);
      const end = cx.state.sliceDoc(node.to, node.to + 1) === " " ? node.to + 1 : node.to;
      cx.replace(node.from, end, new TaskCheckbox(checked));
      if (checked) {
        const task = node.parent;
        const doneTo = task?.name === "Task" ? task.to : line.to;
        if (doneTo > node.to + 1) cx.add(taskDone.range(node.to + 1, doneTo));
      }
      return false;
    },
  ],
]);

for (const name of HIDDEN_MARKS) previewRules.set(name, hiddenMark);

export interface PreviewBuild {
  decorations: DecorationSet;
  hidden: DecorationSet;
}

/** A visible range and the tree its lines are read from. */
interface Read extends Span {
  tree: Tree;
}

/** The visible ranges, each with the tree to read it in: lines the document's parse has not reached are read from a parse of their own, made now if need be. */
function readsOf(view: EditorView): Read[] {
  const { state } = view;
  const local = localTreeOf(state, view.viewport.from, view.viewport.to);
  return view.visibleRanges.map(({ from, to }) => ({ from, to, tree: treeFor(state, from, to, local) }));
}

/**
 * from..to cut at its line breaks, which stay drawn: a view plugin may not replace a break (an image
 * whose alt text, or a link whose title, runs over two lines).
 */
function linePieces(state: EditorState, from: number, to: number): Span[] {
  const first = state.doc.lineAt(from);
  if (to <= first.to) return [{ from, to }];
  const out: Span[] = [{ from, to: first.to }];
  for (let line = state.doc.line(first.number + 1); ; line = state.doc.line(line.number + 1)) {
    out.push({ from: line.from, to: Math.min(to, line.to) });
    if (to <= line.to) return out;
  }
}

/** The decorations of the visible ranges, or of their parts within `windows` (whole lines, sorted). */
export function buildPreview(view: EditorView, windows: readonly Span[] | null = null, reads = readsOf(view)): PreviewBuild {
  const state = view.state;
  const reveal = state.facet(editorConfig).revealOnSelection;
  const ranges = state.selection.ranges;
  const decos: Range<Decoration>[] = [];
  const hidden: { from: number; to: number }[] = [];
  let mathNeeded = false;
  const cx: PreviewContext = {
    state,
    view,
    revealed: (from, to) => reveal && ranges.some((r) => r.from <= to && r.to >= from),
    covered: (from, to) => ranges.some((r) => !r.empty && r.from <= from && r.to >= to),
    hide(from, to) {
      for (const p of linePieces(state, from, to)) {
        if (p.to <= p.from) continue;
        decos.push(Decoration.replace({}).range(p.from, p.to));
        hidden.push(p);
      }
    },
    // A widget over several lines sits on the first one; the rest of its source is hidden line by line.
    replace(from, to, widget) {
      linePieces(state, from, to).forEach((p, i) => {
        if (i === 0) decos.push(Decoration.replace({ widget }).range(p.from, p.to));
        else if (p.to > p.from) decos.push(Decoration.replace({}).range(p.from, p.to));
        if (p.to > p.from) hidden.push(p);
      });
    },
    add: (range) => decos.push(range),
    needMath: () => {
      mathNeeded = true;
    },
  };
  const parts: Read[] = [];
  for (const r of reads) {
    if (!windows) parts.push(r);
    else for (const w of windows) if (w.from <= r.to && w.to >= r.from) parts.push({ from: Math.max(r.from, w.from), to: Math.min(r.to, w.to), tree: r.tree });
  }
  for (const { from, to, tree } of parts) {
    tree.iterate({
      from,
      to,
      enter(ref) {
        const rule = previewRules.get(ref.name);
        if (rule && rule(ref.node, cx) === false) return false;
      },
    });
    for (let pos = from; pos <= to; ) {
      const line = state.doc.lineAt(pos);
      for (const m of agentMentions(line.text)) decos.push(agentMark.range(line.from + m.from, line.from + m.to));
      pos = line.to + 1;
    }
    insetDecorations(state, from, to, decos, hidden, tree);
  }
  if (mathNeeded && !isMathLoaded()) requestMathRerender(view);
  hidden.sort((a, b) => a.from - b.from);
  // A window takes what starts in it: nodes that only touch it are drawn by their own lines.
  const inWindows = (from: number) => !windows || windows.some((w) => from >= w.from && from <= w.to);
  return {
    decorations: Decoration.set(windows ? decos.filter((d) => inWindows(d.from)) : decos, true),
    hidden: Decoration.set(
      hidden.filter((r) => inWindows(r.from)).map((r) => Decoration.replace({}).range(r.from, r.to)),
      true,
    ),
  };
}

/**
 * The style marks of the ranges read from a parse of their own: the editor's highlighter reads only
 * the document's tree. Apart from the preview's own, so a range the document's parse reaches keeps
 * its other decorations.
 */
function ownStyles(state: EditorState, reads: readonly Read[]): DecorationSet {
  const out: Range<Decoration>[] = [];
  for (const { from, to, tree } of reads) if (tree !== syntaxTree(state)) highlightMarks(tree, liveHighlight, from, to, out);
  return out.length ? Decoration.set(out, true) : Decoration.none;
}

/** What comes into view without the view moving (a fold opened, a long line's gap moved): drawn anew. */
function freshSpans(changes: ChangeDesc, oldReads: readonly Span[], reads: readonly Span[]): Span[] {
  const spans: Span[] = [];
  for (const n of reads) {
    let drawnTo = n.from;
    for (const o of oldReads) {
      const from = Math.min(n.to, changes.mapPos(o.from, -1));
      if (from > drawnTo) spans.push({ from: drawnTo, to: from });
      drawnTo = Math.max(drawnTo, changes.mapPos(o.to, 1));
    }
    if (drawnTo < n.to) spans.push({ from: drawnTo, to: n.to });
  }
  return spans;
}

/**
 * Where an update may change the preview, as whole lines: the top-level blocks around each change in
 * the old tree and the new, those the old and new selections touch, what a parse that went
 * further added, and where the tree a range is read from changed without an edit to tell what
 * moved, the blocks the two trees read differently. `reads` are the old view's.
 */
function changedWindows(u: ViewUpdate, oldReads: readonly Read[], reads: readonly Read[]): Span[] {
  const { startState, state, changes } = u;
  const tree = syntaxTree(state);
  const spans: Span[] = [];
  if (u.selectionSet || u.docChanged) {
    // Read in the tree its lines are drawn from, old and new.
    const at = (list: readonly Read[], pos: number, fallback: Tree) => list.find((r) => r.from <= pos && r.to >= pos)?.tree ?? fallback;
    for (const r of startState.selection.ranges) {
      spans.push(mapSpan(changes, topLevelSpan(at(oldReads, r.from, syntaxTree(startState)), r.from, r.to)));
      const from = changes.mapPos(r.from, -1);
      const to = changes.mapPos(r.to, 1);
      spans.push(topLevelSpan(at(reads, from, tree), from, to));
    }
    for (const r of state.selection.ranges) spans.push(topLevelSpan(at(reads, r.from, tree), r.from, r.to));
  }
  const docTrees = [syntaxTree(startState), tree];
  const localTrees = [startState.field(localTree, false)?.tree, state.field(localTree, false)?.tree];
  spans.push(...freshSpans(changes, oldReads, reads));
  for (const n of reads) {
    for (const o of oldReads) {
      const from = Math.max(n.from, changes.mapPos(o.from, -1));
      const to = Math.min(n.to, changes.mapPos(o.to, 1));
      if (from > to || (o.tree === n.tree && !u.docChanged)) continue;
      spans.push(...editedBlocks(changes, o.tree, n.tree));
      const ofDoc = o.tree === docTrees[0] && n.tree === docTrees[1];
      // The view's own parse of its lines, parsed again after the edit: it moved as the edit did.
      const ofLocal = u.docChanged && o.tree === localTrees[0] && n.tree === localTrees[1];
      if (ofDoc && o.tree !== n.tree) {
        const oldEnd = changes.mapPos(o.tree.length, 1);
        if (n.tree.length > oldEnd) spans.push(topLevelSpan(n.tree, Math.max(0, oldEnd - 1), n.tree.length));
        // The same extent parsed again gives no sign of what moved.
        else if (!u.docChanged && oldEnd === n.tree.length) spans.push(...differingBlocks(o.tree, n.tree, changes, from, to));
      } else if (!ofDoc && !ofLocal) {
        spans.push(...differingBlocks(o.tree, n.tree, changes, from, to));
      }
    }
  }
  return lineSpans(state, spans);
}

class LivePreview implements PluginValue {
  decorations: DecorationSet;
  hidden: DecorationSet;
  styles: DecorationSet;
  /** The visible ranges and trees the decorations were drawn from; null when an edit went undrawn. */
  private reads: Read[] | null;
  constructor(view: EditorView) {
    this.reads = readsOf(view);
    ({ decorations: this.decorations, hidden: this.hidden } = buildPreview(view, null, this.reads));
    this.styles = ownStyles(view.state, this.reads);
  }
  update(u: ViewUpdate) {
    if (u.view.composing) {
      this.decorations = this.decorations.map(u.changes);
      this.hidden = this.hidden.map(u.changes);
      this.styles = this.styles.map(u.changes);
      if (u.docChanged) this.reads = null;
      return;
    }
    const treeChanged = syntaxTree(u.startState) !== syntaxTree(u.state);
    const localChanged = u.startState.field(localTree, false) !== u.state.field(localTree, false);
    const full =
      !this.reads ||
      u.viewportMoved ||
      (u.docChanged && inManyPlaces(u.changes)) ||
      u.startState.facet(editorConfig) !== u.state.facet(editorConfig) ||
      u.transactions.some((tr) => tr.effects.some((e) => e.is(mathLoaded) || previewRefresh.some((t) => e.is(t))));
    if (!full && !u.docChanged && !u.selectionSet && !treeChanged && !localChanged && !u.viewportChanged) return;
    const reads = readsOf(u.view);
    // An edit or a move of the selection draws again only the blocks it touches, and in a long
    // paragraph only the inline nodes; the rest is mapped.
    const windows = full ? null : narrowWindows(inlineUpdate(u, this.reads!, reads), changedWindows(u, this.reads!, reads));
    this.reads = reads;
    if (this.styles.size || reads.some((r) => r.tree !== syntaxTree(u.state))) this.styles = ownStyles(u.state, reads);
    if (!windows) {
      ({ decorations: this.decorations, hidden: this.hidden } = buildPreview(u.view, null, reads));
      return;
    }
    if (!windows.length) {
      this.decorations = this.decorations.map(u.changes);
      this.hidden = this.hidden.map(u.changes);
      return;
    }
    const part = buildPreview(u.view, windows, reads);
    this.decorations = replaceIn(this.decorations.map(u.changes), windows, collect(part.decorations));
    this.hidden = replaceIn(this.hidden.map(u.changes), windows, collect(part.hidden));
  }
}

// Up to this many windows are replaced one by one, so a set keeps every chunk outside them as it
// was; past it, in one pass from the first window to the last.
const WINDOWS_APART = 16;

/** `set` with what starts in each window replaced by `add` (sorted, all starting in the windows). */
function replaceIn<T extends Decoration>(set: RangeSet<T>, windows: readonly Span[], add: Range<T>[]): RangeSet<T> {
  const outsideOf = (w: Span) => (from: number) => from < w.from || from > w.to;
  if (windows.length > WINDOWS_APART) {
    const outside = (from: number) => !windows.some((w) => from >= w.from && from <= w.to);
    return set.update({ filter: outside, filterFrom: windows[0].from, filterTo: windows[windows.length - 1].to, add });
  }
  let i = 0;
  for (const w of windows) {
    const start = i;
    while (i < add.length && add[i].from <= w.to) i++;
    set = set.update({ filter: outsideOf(w), filterFrom: w.from, filterTo: w.to, add: add.slice(start, i) });
  }
  return set;
}

/** What the narrowing to inline nodes reads of an update: the trees the old and new views drew each span from. */
function inlineUpdate(u: ViewUpdate, oldReads: readonly Read[], reads: readonly Read[]): InlineUpdate {
  const { changes } = u;
  return {
    startState: u.startState,
    state: u.state,
    changes,
    oldTree: (from, to) => treeOver(oldReads.map((r) => ({ ...mapSpan(changes, r), tree: r.tree })), from, to),
    newTree: (from, to) => treeOver(reads, from, to),
    fresh: freshSpans(changes, oldReads, reads),
  };
}

/** The one tree the ranges over from..to were read from (a long line may be drawn in parts), or null. */
function treeOver(reads: readonly Read[], from: number, to: number): Tree | null {
  let tree: Tree | null = null;
  for (const r of reads) {
    if (r.from > to || r.to < from) continue;
    if (tree && tree !== r.tree) return null;
    tree = r.tree;
  }
  return tree;
}

function collect(set: DecorationSet): Range<Decoration>[] {
  const out: Range<Decoration>[] = [];
  for (const it = set.iter(); it.value; it.next()) out.push(it.value.range(it.from, it.to));
  return out;
}

/** Effects that rebuild the preview (the links feature's expanded-link state adds one). */
export const previewRefresh: StateEffectType<unknown>[] = [];

export const livePreview = ViewPlugin.fromClass(LivePreview, {
  decorations: (v) => v.decorations,
  provide: (plugin) => [
    EditorView.atomicRanges.of((view) => view.plugin(plugin)?.hidden ?? Decoration.none),
    // What it hides the height map never sees: lines not drawn yet are estimated from what it draws.
    liveDrawnEstimates,
    // At the editor's highlighter's precedence, so its marks nest as that one's do.
    Prec.high(EditorView.decorations.of((view) => view.plugin(plugin)?.styles ?? Decoration.none)),
  ],
});

// The editor's background parse works a tenth of a second and then rests half a second when the
// page has no idle callback, as in WebKit, and live preview draws nothing past the tree: a view
// opened at the end of a long document would show bare source for many seconds. Short slices, one
// per turn of the event loop, reach the view far sooner and leave keys and frames in between.
const PARSE_SLICE_MS = 30;
// While keys come, the lines a key's own parse left short are drawn from the view's own parse of
// them; a slice between two keys would hold up the second, so the slices wait for a pause.
const TYPING_PAUSE_MS = 400;

class ViewportParse implements PluginValue {
  private timer: ReturnType<typeof setTimeout> | null = null;
  private editedAt = -Infinity;
  constructor(readonly view: EditorView) {
    this.schedule();
  }
  update(u: ViewUpdate) {
    if (u.docChanged) this.editedAt = performance.now();
    if (u.docChanged || u.viewportChanged) this.schedule();
  }
  private short(): boolean {
    return syntaxTree(this.view.state).length < this.view.viewport.to;
  }
  private schedule(delay = 0) {
    if (this.timer === null && this.short()) this.timer = setTimeout(() => this.step(), delay);
  }
  private step() {
    this.timer = null;
    const { view } = this;
    if (!view.dom.isConnected || !this.short()) return;
    const { state, viewport } = view;
    // Until the parse gets there, the view's lines parsed on their own are drawn, their blocks too.
    const local = localTreeOf(state, viewport.from, viewport.to);
    if (local && local !== state.field(localTree, false)) {
      view.dispatch({ effects: setLocalTree.of(local) });
      this.schedule();
      return;
    }
    const wait = this.editedAt + TYPING_PAUSE_MS - performance.now();
    if (local && wait > 0) return this.schedule(wait);
    // Work left unfinished carries on in the next slice, or from what an edit in between kept.
    if (ensureLanguageTree(view.state, view.viewport.to, PARSE_SLICE_MS)) view.dispatch({});
    else this.schedule();
  }
  destroy() {
    if (this.timer !== null) clearTimeout(this.timer);
  }
}

/** Parses on to the visible lines of a live or reading view, drawing them from a local parse meanwhile. */
export const viewportParse = ViewPlugin.fromClass(ViewportParse, { provide: () => localTree });

export const previewTheme = EditorView.baseTheme({
  ".cm-line.ql-inset": {
    borderLeft: "var(--ql-inset) solid transparent",
    backgroundImage: "var(--ql-inset-img, none)",
    backgroundPosition: "var(--ql-inset-pos, 0 0)",
    backgroundSize: "var(--ql-inset-size, auto)",
    backgroundRepeat: "no-repeat",
    backgroundOrigin: "border-box",
  },
  ".cm-line.ql-list-marker-line": { textIndent: "calc(var(--ql-mark-x) - var(--ql-inset))" },
  ".cm-line.ql-list-marker-line .ql-list-mark": { minWidth: "var(--ql-mark-w)" },
  ".cm-line .ql-list-mark": {
    display: "inline-block",
    boxSizing: "border-box",
    paddingRight: "1ch",
    fontVariantNumeric: "tabular-nums",
    textIndent: "0",
    verticalAlign: "top",
  },
  ".cm-line .ql-checkbox": {
    width: `${TASK_BOX}em`,
    height: `${TASK_BOX}em`,
    margin: "0 1ch 0 0",
    verticalAlign: "-0.1em",
  },
  ".cm-line.ql-codeblock-line": { borderRight: "0.75em solid transparent" },
  ".cm-line.ql-fold-heading, .cm-line.ql-fold-list": {
    "--ql-fold-left": "calc(var(--ql-fold-x, -1.4em) - var(--ql-inset, 0px))",
  },
  ".cm-line.ql-fold-heading .ql-fold-toggle, .cm-line.ql-fold-list .ql-fold-toggle": {
    left: "var(--ql-fold-left)",
  },
});
