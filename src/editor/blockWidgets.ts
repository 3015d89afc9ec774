// Constructs drawn as whole blocks over several lines (block math, tables,
// front matter): their registry, the decorations over the whole document,
// stepping into them with the arrow keys, and where the cursor goes after undo.
import { syntaxTree } from "@codemirror/language";
import {
  EditorSelection,
  Facet,
  Prec,
  StateField,
  type EditorState,
  type Extension,
  type Range,
  type StateEffect,
  type StateEffectType,
  type Transaction,
} from "@codemirror/state";
import { Decoration, EditorView, keymap, ViewPlugin, type DecorationSet, type ViewUpdate, type WidgetType } from "@codemirror/view";
import type { SyntaxNode } from "@lezer/common";
import { CoveredWidget } from "./livePreview";
import { isMathLoaded, MathBlockWidget, mathLoaded, renderFailedMark, renderMath, stripMathDelimiters, tryRender } from "./math";
import { editorConfig, editorHostInfo, type EditorConfig } from "./state";

export type BlockMode = "A" | "B" | "C";

export interface PresentBlock {
  id: string;
  mode: BlockMode;
  from: number;
  to: number;
}

export interface BlockEntry {
  id: string;
  mode: BlockMode;
  node?: string;
  range?: (state: EditorState, node: SyntaxNode) => { from: number; to: number } | null;
  widget?: (state: EditorState, node: SyntaxNode, range: { from: number; to: number }) => WidgetType | null;
  scan?: (state: EditorState, config: EditorConfig) => { from: number; to: number; widget: WidgetType } | null;
  enter?: (view: EditorView, block: PresentBlock, side: "top" | "bottom", x: number | null) => void;
  enterAt?: (view: EditorView, block: PresentBlock, pos: number) => void;
  leave?: (state: EditorState) => StateEffect<unknown>[];
}

function lineSpan(state: EditorState, node: SyntaxNode) {
  return { from: state.doc.lineAt(node.from).from, to: state.doc.lineAt(node.to).to };
}

/** The registry, in order. The table and front-matter widgets fill their entries through `setBlockWidget`. */
export const blockWidgets: BlockEntry[] = [
  {
    id: "block-math",
    mode: "A",
    node: "BlockMath",
    range: lineSpan,
    widget(state, node) {
      if (!isMathLoaded()) return null;
      const mathml = renderMath(stripMathDelimiters(state.sliceDoc(node.from, node.to)), true);
      return mathml === null ? null : new MathBlockWidget(mathml, node.from);
    },
  },
  { id: "frontmatter", mode: "B" },
  { id: "table", mode: "B", node: "Table" },
  { id: "callout", mode: "C" },
  { id: "code-block", mode: "C" },
  { id: "blockquote", mode: "C" },
];

export function setBlockWidget(id: string, parts: Partial<Omit<BlockEntry, "id" | "mode">>): void {
  const entry = blockWidgets.find((e) => e.id === id);
  if (entry) Object.assign(entry, parts);
}

/** Effects of in-place editing that make the blocks be built again. */
export const blockRefreshEffects: StateEffectType<unknown>[] = [];

export interface BlockNavigation {
  revealRange(state: EditorState, node: SyntaxNode): { from: number; to: number } | null;
  editable(state: EditorState): PresentBlock[];
  enterAt(view: EditorView, block: PresentBlock, pos: number): void;
  leave(state: EditorState): StateEffect<unknown>[];
}

export const blockNavigation = Facet.define<BlockNavigation, BlockNavigation | null>({
  combine: (values) => values[0] ?? null,
});

interface BlockValue {
  decorations: DecorationSet;
  blocks: PresentBlock[];
  atomic: DecorationSet;
}

// Only containers can hold a block; leaf blocks are never entered.
const CONTAINERS = new Set(["Document", "Blockquote", "BulletList", "OrderedList", "ListItem"]);

export function buildBlocks(state: EditorState): BlockValue {
  const config = state.facet(editorConfig);
  const ranges = state.selection.ranges;
  const revealed = (from: number, to: number) => config.revealOnSelection && ranges.some((r) => r.from <= to && r.to >= from);
  const covered = (from: number, to: number) => ranges.some((r) => !r.empty && r.from <= from && r.to >= to);
  const blocks: (PresentBlock & { widget: WidgetType })[] = [];
  const marks: Range<Decoration>[] = [];
  const add = (entry: BlockEntry, from: number, to: number, widget: WidgetType) => {
    if (entry.mode === "A" && revealed(from, to)) return;
    blocks.push({ id: entry.id, mode: entry.mode, from, to, widget });
  };
  for (const entry of blockWidgets) {
    const found = entry.scan?.(state, config);
    if (found) add(entry, found.from, found.to, found.widget);
  }
  const byNode = new Map(blockWidgets.filter((e) => e.node && e.range && e.widget).map((e) => [e.node!, e]));
  syntaxTree(state).iterate({
    enter(ref) {
      const entry = byNode.get(ref.name);
      if (entry) {
        const node = ref.node;
        const range = entry.range!(state, node);
        if (!range || (entry.mode === "A" && revealed(range.from, range.to))) return false;
        const result = tryRender(() => entry.widget!(state, node, range));
        if (result.kind === "rendered") add(entry, range.from, range.to, result.value);
        else if (result.kind === "failed") marks.push(renderFailedMark(range.from, range.to, result.reason));
        return false;
      }
      if (!CONTAINERS.has(ref.name)) return false;
    },
  });
  blocks.sort((a, b) => a.from - b.from);
  const decos = blocks.map((b) =>
    Decoration.replace({
      block: true,
      widget: new CoveredWidget(b.widget, "block", covered(b.from, b.to)),
      blockId: b.id,
      blockMode: b.mode,
    }).range(b.from, b.to),
  );
  return {
    decorations: Decoration.set([...decos, ...marks], true),
    atomic: Decoration.set(decos),
    blocks: blocks.map(({ id, mode, from, to }) => ({ id, mode, from, to })),
  };
}

function needsRebuild(tr: Transaction): boolean {
  return (
    tr.docChanged ||
    !!tr.selection ||
    syntaxTree(tr.startState) !== syntaxTree(tr.state) ||
    tr.startState.facet(editorConfig) !== tr.state.facet(editorConfig) ||
    tr.effects.some((e) => e.is(mathLoaded) || blockRefreshEffects.some((t) => e.is(t)))
  );
}

const navigation: BlockNavigation = {
  revealRange(state, node) {
    const entry = blockWidgets.find((e) => e.mode === "A" && e.node === node.name && e.range);
    return entry ? entry.range!(state, node) : null;
  },
  editable: (state) => presentBlocks(state).filter((b) => b.mode === "B"),
  enterAt(view, block, pos) {
    blockWidgets.find((e) => e.id === block.id)?.enterAt?.(view, block, pos);
  },
  leave: (state) => blockWidgets.flatMap((e) => e.leave?.(state) ?? []),
};

export const blockDecorations = StateField.define<BlockValue>({
  create: buildBlocks,
  update: (value, tr) => (needsRebuild(tr) ? buildBlocks(tr.state) : value),
  provide: (field) => [
    EditorView.decorations.from(field, (v) => v.decorations),
    EditorView.atomicRanges.of((view) => view.state.field(field, false)?.atomic ?? Decoration.none),
    blockNavigation.of(navigation),
  ],
});

export function presentBlocks(state: EditorState): PresentBlock[] {
  return state.field(blockDecorations, false)?.blocks ?? [];
}

function arrowIntoBlock(view: EditorView, forward: boolean): boolean {
  const { state } = view;
  if (state.readOnly || state.selection.ranges.length > 1 || !state.selection.main.empty) return false;
  const cursor = state.selection.main.head;
  const target = view.moveVertically(state.selection.main, forward).head;
  let best: PresentBlock | null = null;
  for (const b of presentBlocks(state)) {
    if (b.mode === "C") continue;
    if (forward) {
      if (b.from > cursor && b.from <= target && (!best || b.from < best.from)) best = b;
    } else if (b.to < cursor && b.to >= target && (!best || b.to > best.to)) best = b;
  }
  if (!best) return false;
  if (best.mode === "A") {
    const at = forward ? state.doc.lineAt(best.from).from : state.doc.lineAt(best.to).from;
    view.dispatch({ selection: { anchor: at }, scrollIntoView: true, userEvent: "select" });
    return true;
  }
  const entry = blockWidgets.find((e) => e.id === best!.id);
  if (!entry?.enter) return false;
  const coords = view.coordsAtPos(cursor);
  entry.enter(view, best, forward ? "top" : "bottom", coords ? coords.left : null);
  return true;
}

export const blockArrowKeys: Extension = Prec.high(
  keymap.of([
    { key: "ArrowDown", run: (v) => arrowIntoBlock(v, true) },
    { key: "ArrowUp", run: (v) => arrowIntoBlock(v, false) },
  ]),
);

function renderedAround(state: EditorState, pos: number): { from: number; to: number } | null {
  const tree = syntaxTree(state);
  const nav = state.facet(blockNavigation);
  for (const side of [-1, 1] as const) {
    for (let n: SyntaxNode | null = tree.resolveInner(pos, side); n; n = n.parent) {
      if ((n.name === "Image" || n.name === "InlineMath") && n.from <= pos && n.to >= pos) return n;
      const r = nav?.revealRange(state, n);
      if (r && r.from <= pos && r.to >= pos) return r;
    }
  }
  return null;
}

/** Just past rendered content that holds the position, so it stays rendered. */
export function pastRendered(state: EditorState, pos: number): number {
  for (let i = 0; i < 16; i++) {
    const around = renderedAround(state, pos);
    if (!around) break;
    const line = state.doc.lineAt(around.to);
    const next = around.to === line.to ? Math.min(line.to + 1, state.doc.length) : around.to + 1;
    if (next <= pos) break;
    pos = next;
  }
  return pos;
}

interface Placement {
  pos: number;
  kept: boolean;
}

function placementOf(tr: Transaction): Placement | null {
  if (!tr.docChanged || !(tr.isUserEvent("undo") || tr.isUserEvent("redo"))) return null;
  let last: { from: number; to: number } | null = null;
  tr.changes.iterChangedRanges((_fa, _ta, fromB, toB) => {
    last = { from: fromB, to: toB };
  });
  if (!last) return null;
  const range = last as { from: number; to: number };
  const sel = tr.selection ? tr.selection.main : tr.startState.selection.main.map(tr.changes);
  const inEditable = presentBlocks(tr.state).some((b) => b.mode === "B" && b.from <= range.to && range.to <= b.to);
  if (sel.from <= range.to && sel.to >= range.from && !(sel.empty && inEditable)) return { pos: sel.head, kept: true };
  const live = tr.state.field(editorHostInfo, false)?.mode === "live";
  return { pos: live ? pastRendered(tr.state, range.to) : range.to, kept: false };
}

export const undoCursorPlacement = ViewPlugin.fromClass(
  class {
    update(u: ViewUpdate) {
      let placement: Placement | null = null;
      for (const tr of u.transactions) placement = placementOf(tr) ?? placement;
      if (!placement) return;
      const { pos, kept } = placement;
      const view = u.view;
      const state = u.state;
      queueMicrotask(() => {
        if (!view.dom.isConnected || view.state !== state) return;
        if (!kept) {
          view.dispatch({ selection: EditorSelection.cursor(pos), scrollIntoView: true, userEvent: "select" });
        }
        const nav = view.state.facet(blockNavigation);
        if (!nav) return;
        const block = nav.editable(view.state).find((b) => b.from <= pos && pos <= b.to);
        if (block) nav.enterAt(view, block, pos);
        else {
          const effects = nav.leave(view.state);
          if (effects.length) {
            view.dispatch({ effects });
            view.focus();
          }
        }
      });
    }
  },
);

export function jumpToLine(view: EditorView, pos: number): void {
  const at = Math.max(0, Math.min(pos, view.state.doc.length));
  const line = view.state.doc.lineAt(at);
  const effects = view.state.facet(blockNavigation)?.leave(view.state) ?? [];
  view.dispatch({
    selection: { anchor: line.from },
    effects: [...effects, EditorView.scrollIntoView(line.from, { y: "start" })],
    userEvent: "select",
  });
  view.focus();
}
