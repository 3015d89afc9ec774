// How far a line of live preview is inset, and what it draws in that inset:
// quote and callout bars, callout and code tints, the list marker column.
import { syntaxTree } from "@codemirror/language";
import type { EditorState, Line, Range } from "@codemirror/state";
import { Decoration } from "@codemirror/view";
import type { SyntaxNode, Tree } from "@lezer/common";
import { TASK_BOX } from "../../early/liveLook";
import { lineMarks } from "../syntax/lineMarks";
import { ensureSyntaxTree } from "../syntax/markdown";

export const CALLOUT_TYPES = ["note", "tip", "important", "warning", "caution"] as const;
export type CalloutType = (typeof CALLOUT_TYPES)[number];

export interface CalloutMarker {
  type: CalloutType;
  from: number;
  to: number;
}

const CALLOUT_LINE = /^([ \t]*)(\[!(note|tip|important|warning|caution)\][-+]?)[ \t]*$/i;

/** The callout type and marker range of a quote, judged on its first line after its own marker. */
export function parseCalloutMarker(state: EditorState, quote: SyntaxNode): CalloutMarker | null {
  const line = state.doc.lineAt(quote.from);
  let mark: SyntaxNode | null = null;
  for (let c = quote.firstChild; c && c.from <= line.to; c = c.nextSibling) {
    if (c.name === "QuoteMark") {
      mark = c;
      break;
    }
  }
  if (!mark) return null;
  const m = CALLOUT_LINE.exec(state.sliceDoc(mark.to, line.to));
  if (!m) return null;
  const from = mark.to + m[1].length;
  return { type: m[3].toLowerCase() as CalloutType, from, to: from + m[2].length };
}

/** A length of em, ch and px parts. */
export class InsetLength {
  constructor(
    readonly em = 0,
    readonly ch = 0,
    readonly px = 0,
  ) {}
  plus(o: { em?: number; ch?: number; px?: number }): InsetLength {
    return new InsetLength(this.em + (o.em ?? 0), this.ch + (o.ch ?? 0), this.px + (o.px ?? 0));
  }
  minus(o: InsetLength): InsetLength {
    return new InsetLength(this.em - o.em, this.ch - o.ch, this.px - o.px);
  }
  css(): string {
    const parts: [number, string][] = [];
    for (const [v, unit] of [
      [this.em, "em"],
      [this.ch, "ch"],
      [this.px, "px"],
    ] as const) {
      const r = Math.round(v * 10000) / 10000;
      if (r !== 0) parts.push([r, unit]);
    }
    if (parts.length === 0) return "0px";
    if (parts.length === 1) return `${parts[0][0]}${parts[0][1]}`;
    let out = `${parts[0][0]}${parts[0][1]}`;
    for (const [v, unit] of parts.slice(1)) out += v < 0 ? ` - ${-v}${unit}` : ` + ${v}${unit}`;
    return `calc(${out})`;
  }
}

export type LineLayer =
  | { kind: "quote" }
  | { kind: "callout"; type: CalloutType }
  | { kind: "list"; markerChars: number; markerLine: boolean; task: boolean }
  | { kind: "code" };

export interface LineLayersResult {
  layers: LineLayer[];
  /** Indentation and marker gaps the inset replaces. */
  hidden: { from: number; to: number }[];
}

/** Per-call memory of callout types and ordered-list marker widths. */
export interface LayerCache {
  callouts: Map<number, CalloutType | null>;
  widths: Map<number, number>;
}

export const newLayerCache = (): LayerCache => ({ callouts: new Map(), widths: new Map() });

function calloutOf(state: EditorState, quote: SyntaxNode, cache: LayerCache): CalloutType | null {
  if (!cache.callouts.has(quote.from)) cache.callouts.set(quote.from, parseCalloutMarker(state, quote)?.type ?? null);
  return cache.callouts.get(quote.from)!;
}

function markerChars(state: EditorState, item: SyntaxNode, cache: LayerCache): number {
  const list = item.parent;
  if (!list || list.name !== "OrderedList") return 1;
  if (!cache.widths.has(list.from)) {
    let w = 1;
    for (let c = list.firstChild; c; c = c.nextSibling) {
      const mark = c.name === "ListItem" ? c.getChild("ListMark") : null;
      if (mark) w = Math.max(w, mark.to - mark.from);
    }
    cache.widths.set(list.from, w);
  }
  return cache.widths.get(list.from)!;
}

function enclosingFence(tree: Tree, pos: number, side: -1 | 1, passContainers: boolean): SyntaxNode | null {
  for (let n: SyntaxNode | null = tree.resolveInner(pos, side); n; n = n.parent) {
    if (n.name === "FencedCode") return n;
    if (!passContainers && (n.name === "Blockquote" || n.name === "ListItem")) return null;
  }
  return null;
}

function containerLayers(state: EditorState, tree: Tree, line: Line, cache: LayerCache, asMarkerLine: boolean | null) {
  const marks = lineMarks(state, line.from, tree);
  const layers: LineLayer[] = [];
  const hidden: { from: number; to: number }[] = [];
  for (const m of marks.marks) {
    if (m.kind === "quote") {
      const type = calloutOf(state, m.node, cache);
      layers.push(type ? { kind: "callout", type } : { kind: "quote" });
      continue;
    }
    const markerLine = asMarkerLine ?? m.markerLine;
    layers.push({
      kind: "list",
      markerChars: markerChars(state, m.node, cache),
      markerLine,
      task: !!m.node.getChild("Task"),
    });
    if (!m.present || asMarkerLine !== null) continue;
    const mark = m.node.getChild("ListMark");
    const ranges = m.markerLine && mark ? [{ from: m.from, to: mark.from }, { from: mark.to, to: m.to }] : [{ from: m.from, to: m.to }];
    for (const r of ranges) {
      if (r.to <= r.from) continue;
      const last = hidden[hidden.length - 1];
      if (last && last.to === r.from) last.to = r.to;
      else hidden.push({ ...r });
    }
  }
  return { marks, layers, hidden };
}

/** The layers of a line, read from the tree given or else from one parsed around the line. */
export function lineLayers(
  state: EditorState,
  line: Line,
  cache: LayerCache = newLayerCache(),
  tree: Tree = ensureSyntaxTree(state, line.from),
): LineLayersResult {
  const { marks, layers, hidden } = containerLayers(state, tree, line, cache, null);
  if (marks.marks.length === 0) {
    const blank = line.text.trim() === "";
    const fence = enclosingFence(tree, line.from, 1, blank);
    if (!fence || (blank && fence.from >= line.from)) return { layers: [], hidden: [] };
    const first = state.doc.lineAt(fence.from);
    const outer = first.number === line.number ? [] : containerLayers(state, tree, first, cache, false).layers;
    return { layers: [...outer, { kind: "code" }], hidden: [] };
  }
  // A fence inside the innermost container, holding the line's content.
  const inner = marks.marks[marks.marks.length - 1].node;
  if (marks.end < line.to || line.text.trim() !== "") {
    const fence = enclosingFence(tree, marks.end, 1, false);
    if (fence && fence.from >= inner.from && fence.to <= inner.to) layers.push({ kind: "code" });
  }
  return { layers, hidden };
}

export interface LineInsets {
  content: InsetLength;
  bars: { x: InsetLength; colour: string }[];
  fills: { x: InsetLength; colour: string }[];
  marker: { x: InsetLength; w: InsetLength; task: boolean } | null;
  fold: { x: InsetLength; floor: InsetLength | null };
}

const BAR = { px: 3, em: 1 };
const TASK = { em: TASK_BOX, ch: 1 };

export function computeLineInsets(layers: LineLayer[]): LineInsets {
  let x = new InsetLength();
  const bars: LineInsets["bars"] = [];
  const fills: LineInsets["fills"] = [];
  let markerAt: { x: InsetLength; task: boolean } | null = null;
  for (const layer of layers) {
    if (layer.kind === "quote") {
      bars.push({ x, colour: "var(--border)" });
      x = x.plus(BAR);
    } else if (layer.kind === "callout") {
      const colour = `var(--callout-${layer.type})`;
      bars.push({ x, colour });
      fills.push({ x, colour: `color-mix(in oklab, ${colour} 7%, transparent)` });
      x = x.plus(BAR);
    } else if (layer.kind === "list") {
      if (layer.markerLine && !markerAt) markerAt = { x, task: layer.task };
      x = x.plus({ ch: layer.markerChars + 1 });
      if (layer.task) x = x.plus(TASK);
    } else {
      fills.push({ x, colour: "var(--editor-code-bg)" });
      x = x.plus({ em: 0.75 });
    }
  }
  const content = x;
  let marker: LineInsets["marker"] = null;
  if (markerAt) {
    let w = content.minus(markerAt.x);
    if (markerAt.task) w = w.minus(new InsetLength(TASK.em, TASK.ch));
    marker = { x: markerAt.x, w, task: markerAt.task };
  }
  const foldX = (marker ? marker.x : content).plus({ em: -1.4 });
  const floor = bars.length ? bars[bars.length - 1].x.plus({ px: 3 }) : null;
  return { content, bars, fills, marker, fold: { x: foldX, floor } };
}

/** The style properties of a line's insets. */
export function insetStyle(insets: LineInsets): string {
  const props: string[] = [`--ql-inset: ${insets.content.css()}`];
  insets.bars.forEach((b, i) => props.push(`--ql-bar-${i}: ${b.x.css()}`));
  insets.fills.forEach((f, i) => props.push(`--ql-fill-${i}: ${f.x.css()}`));
  const layers = [
    ...insets.bars.map((b) => ({ img: b.colour, pos: b.x.css(), size: "3px 100%" })),
    ...[...insets.fills].reverse().map((f) => ({ img: f.colour, pos: f.x.css(), size: `calc(100% - ${f.x.css()}) 100%` })),
  ];
  if (layers.length) {
    props.push(`--ql-inset-img: ${layers.map((l) => `linear-gradient(${l.img}, ${l.img})`).join(", ")}`);
    props.push(`--ql-inset-pos: ${layers.map((l) => `${l.pos} 0`).join(", ")}`);
    props.push(`--ql-inset-size: ${layers.map((l) => l.size).join(", ")}`);
  }
  if (insets.marker) {
    props.push(`--ql-mark-x: ${insets.marker.x.css()}`, `--ql-mark-w: ${insets.marker.w.css()}`);
  }
  const fold = insets.fold;
  props.push(`--ql-fold-x: ${fold.floor ? `max(${fold.x.css()}, ${fold.floor.css()})` : fold.x.css()}`);
  return props.join("; ");
}

/**
 * Appends the inset line decorations of the lines from..to, and the ranges they hide, from the
 * tree parsed so far: waiting for the parse to reach the view would block the page, and its
 * arrival draws the lines again.
 */
export function insetDecorations(
  state: EditorState,
  from: number,
  to: number,
  out: Range<Decoration>[],
  hidden: { from: number; to: number }[] = [],
  tree: Tree = syntaxTree(state),
): void {
  const cache = newLayerCache();
  for (let pos = from; pos <= to; ) {
    const line = state.doc.lineAt(pos);
    const { layers, hidden: lineHidden } = lineLayers(state, line, cache, tree);
    if (layers.length) {
      const insets = computeLineInsets(layers);
      let cls = "ql-inset";
      if (layers.some((l) => l.kind === "list")) cls += " ql-list-line";
      if (insets.marker) cls += " ql-list-marker-line";
      out.push(Decoration.line({ class: cls, attributes: { style: insetStyle(insets) } }).range(line.from));
      for (const r of lineHidden) {
        out.push(Decoration.replace({}).range(r.from, r.to));
        hidden.push(r);
      }
    }
    pos = line.to + 1;
  }
}
