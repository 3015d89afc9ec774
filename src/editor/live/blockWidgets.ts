// Constructs drawn as whole blocks over several lines (block math, tables,
// front matter): their registry, the decorations over the whole document,
// stepping into them with the arrow keys, and where the cursor goes after undo.
import { syntaxTree } from "@codemirror/language";
import {
  Annotation,
  EditorSelection,
  Facet,
  Prec,
  StateField,
  type EditorState,
  type Extension,
  type Range,
  StateEffect,
  type StateEffectType,
  type Text,
  type Transaction,
} from "@codemirror/state";
import {
  Decoration,
  EditorView,
  keymap,
  ViewPlugin,
  type DecorationSet,
  type PluginValue,
  type ViewUpdate,
  WidgetType,
} from "@codemirror/view";
import { Tree, type SyntaxNode, type SyntaxNodeRef } from "@lezer/common";
import { CoveredWidget } from "./livePreview";
import {
  isMathLoaded,
  knownMathError,
  MathBlockWidget,
  mathFailedAt,
  mathLoaded,
  renderFailedMark,
  stripMathDelimiters,
  tryRender,
} from "./math";
import { localTree, setLocalTree, type LocalTree } from "../syntax/localTree";
import { editedBlocks, lineSpans, mapSpan, topLevelSpan, type Span } from "../syntax/spans";
import { editorConfig, editorHostInfo, type EditorConfig } from "../core/state";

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
  /** The widget from the block's lines alone, after a `changedWithinBlock` change that no tree reaches yet. */
  widgetAt?: (state: EditorState, range: { from: number; to: number }) => WidgetType | null;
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
      const tex = stripMathDelimiters(state.sliceDoc(node.from, node.to));
      // Converted when drawn; a formula already known to fail shows as marked source.
      const failed = knownMathError(tex, true);
      if (failed) throw failed.error;
      return new MathBlockWidget(tex);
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

/**
 * On a transaction whose changes all lie inside the block drawn from this position (in the old
 * document) and keep it the same block over the same lines, whatever the parse finds: only that
 * block is drawn anew, checked against the tree where one reaches it.
 */
export const changedWithinBlock = Annotation.define<number>();

/** Effects of in-place editing that make the blocks be built again. */
export const blockRefreshEffects: StateEffectType<unknown>[] = [];

/** Effects that make only the scanning entries' blocks be found again. */
export const blockRescanEffects: StateEffectType<unknown>[] = [];

const rescans = (tr: Transaction) => tr.effects.some((e) => blockRescanEffects.some((t) => e.is(t)));

export interface BlockNavigation {
  revealRange(state: EditorState, node: SyntaxNode): { from: number; to: number } | null;
  editable(state: EditorState): PresentBlock[];
  enterAt(view: EditorView, block: PresentBlock, pos: number): void;
  leave(state: EditorState): StateEffect<unknown>[];
}

export const blockNavigation = Facet.define<BlockNavigation, BlockNavigation | null>({
  combine: (values) => values[0] ?? null,
});

// Only containers can hold a block; leaf blocks are never entered.
const CONTAINERS = new Set(["Document", "Blockquote", "BulletList", "OrderedList", "ListItem"]);

/** The lines the view shows, written by its plugin after each update: the first found of what waits. */
interface ViewHint {
  from: number;
  to: number;
  /** The height the view gives the lines from `from` to `to` now. */
  height: ((from: number, to: number) => number) | null;
}

/** The block decorations and failure marks of a state, and its present blocks on demand. */
class BlockValue {
  private present: PresentBlock[] | null = null;
  constructor(
    readonly decorations: DecorationSet,
    readonly atomic: DecorationSet,
    /** Where the scanning entries found their blocks. */
    readonly scanned: readonly Span[],
    /** How far the trees the blocks were found in have reached. */
    readonly reached: number,
    /** Where the blocks are still to be found again; those drawn there stay until then. */
    readonly pending: readonly Span[] = [],
    readonly hint: ViewHint = { from: -1, to: -1, height: null },
  ) {}
  get blocks(): PresentBlock[] {
    if (!this.present) {
      const out: PresentBlock[] = [];
      for (const it = this.atomic.iter(); it.value; it.next()) {
        out.push({ id: it.value.spec.blockId, mode: it.value.spec.blockMode, from: it.from, to: it.to });
      }
      this.present = out;
    }
    return this.present;
  }
}

interface Found {
  blocks: Range<Decoration>[];
  marks: Range<Decoration>[];
  scanned: Span[];
}

/** The line above a block left as its source: why it is not drawn. */
class SourceNote extends WidgetType {
  constructor(readonly reason: string) {
    super();
  }
  eq(o: WidgetType): boolean {
    return o instanceof SourceNote && o.reason === this.reason;
  }
  toDOM(): HTMLElement {
    const el = document.createElement("div");
    el.className = "ql-source-note";
    el.setAttribute("data-ql-source-note", "");
    el.textContent = "⚠ " + this.reason;
    return el;
  }
  get estimatedHeight(): number {
    return 26;
  }
}

const sourceNoteTheme = EditorView.baseTheme({
  ".ql-source-note": { color: "var(--muted-foreground)", fontSize: "0.85em", padding: "0.2em 0" },
});

function blockDecoration(entry: BlockEntry, widget: WidgetType, covered: boolean, height: number): Decoration {
  return Decoration.replace({ block: true, widget: new CoveredWidget(widget, "block", covered, height), blockId: entry.id, blockMode: entry.mode });
}

/** The blocks and failure marks of the tree nodes that overlap or touch the spans (the whole tree without spans). */
function findBlocks(
  state: EditorState,
  spans: readonly Span[] | null,
  tree: Tree = syntaxTree(state),
  height: ViewHint["height"] = null,
): Found {
  const config = state.facet(editorConfig);
  const ranges = state.selection.ranges;
  const revealed = (from: number, to: number) => config.revealOnSelection && ranges.some((r) => r.from <= to && r.to >= from);
  const covered = (from: number, to: number) => ranges.some((r) => !r.empty && r.from <= from && r.to >= to);
  const found: Found = { blocks: [], marks: [], scanned: [] };
  const inSpans = (from: number, to: number) => !spans || spans.some((s) => from <= s.to && to >= s.from);
  const seen = new Set<number>();
  const add = (entry: BlockEntry, from: number, to: number, widget: WidgetType) => {
    if (entry.mode === "A" && revealed(from, to)) return;
    found.blocks.push(blockDecoration(entry, widget, covered(from, to), height ? height(from, to) : -1).range(from, to));
  };
  for (const entry of blockWidgets) {
    const block = entry.scan?.(state, config);
    if (!block) continue;
    found.scanned.push({ from: block.from, to: block.to });
    if (inSpans(block.from, block.to)) add(entry, block.from, block.to, block.widget);
  }
  const byNode = new Map(blockWidgets.filter((e) => e.node && e.range && e.widget).map((e) => [e.node!, e]));
  const enter = (ref: SyntaxNodeRef) => {
    const entry = byNode.get(ref.name);
    if (entry) {
      const node = ref.node;
      const range = entry.range!(state, node);
      if (!range || (entry.mode === "A" && revealed(range.from, range.to)) || !inSpans(range.from, range.to)) return false;
      // A block that touches two spans is found in both.
      if (seen.has(range.from)) return false;
      seen.add(range.from);
      const result = tryRender(() => entry.widget!(state, node, range));
      if (result.kind === "rendered") add(entry, range.from, range.to, result.value);
      else if (result.kind === "failed") {
        found.marks.push(renderFailedMark(range.from, range.to, result.reason));
        // An editable block left as source says why above it, not only under the pointer.
        if (entry.mode === "B") found.marks.push(Decoration.widget({ widget: new SourceNote(result.reason), block: true, side: -1 }).range(range.from));
      }
      return false;
    }
    if (!CONTAINERS.has(ref.name)) return false;
  };
  if (!spans) tree.iterate({ enter });
  else for (const s of spans) tree.iterate({ from: s.from, to: s.to, enter });
  return found;
}

/** Every block of the state's tree, found at once. */
export function buildBlocks(state: EditorState): BlockValue {
  const { blocks, marks, scanned } = findBlocks(state, null);
  return new BlockValue(Decoration.set([...blocks, ...marks], true), Decoration.set(blocks, true), scanned, syntaxTree(state).length);
}

/** The lines each document was last shown at, in any mode: a new configuration draws its blocks there first. */
const shownLines = new WeakMap<Text, Span>();

// Documents up to this size find all their blocks as the state is made.
const WHOLE_CHARS = 64 * 1024;

/**
 * The blocks of a new state (a document opened, a switch into live or reading mode): those where
 * the view shows the document and around the selection now, the rest in slices after, so the
 * switch costs what the view shows. A long reference's thousands of tables, all made at once,
 * held the page for seconds.
 */
function startBlocks(state: EditorState): BlockValue {
  const length = state.doc.length;
  if (length <= WHOLE_CHARS) return buildBlocks(state);
  const tree = syntaxTree(state);
  const end = tree.length;
  const near = state.selection.ranges.map((r) => topLevelSpan(tree, Math.min(r.from, end), Math.min(r.to, end)));
  const shown = shownLines.get(state.doc);
  if (shown) near.push(topLevelSpan(tree, Math.min(shown.from, end), Math.min(shown.to, end)));
  const spans = lineSpans(state, near)
    .filter((s) => s.from < end)
    .map((s) => ({ from: s.from, to: Math.min(s.to, end - 1) }));
  const found: Found = spans.length ? findBlocks(state, spans) : { blocks: [], marks: [], scanned: [] };
  let pending = without(lineSpans(state, [{ from: 0, to: length }]), spans);
  // Past the tree's end, the view's lines parsed on their own, found again once the tree gets there.
  const local = state.field(localTree, false) ?? null;
  if (local && local.to > Math.max(local.from, end)) {
    const list = lineSpans(state, [{ from: Math.max(local.from, end), to: local.to }]);
    const more = findBlocks(state, list, local.tree);
    found.blocks.push(...more.blocks);
    found.marks.push(...more.marks);
    pending = lineSpans(state, [...pending, ...list]);
  }
  const { blocks, marks, scanned } = found;
  return new BlockValue(Decoration.set([...blocks, ...marks], true), Decoration.set(blocks, true), scanned, end, pending);
}

interface Changed {
  /** Around the edit, the selections, a failed formula and the scanning entries' blocks: found now. */
  near: Span[];
  /** What the parse added past the blocks found so far, or made anew. Found in slices. */
  bulk: Span[];
}

/**
 * Where the blocks may differ from the old value's, mapped: the top-level blocks around each
 * change in the old tree and the new, the lines the old and new selection touch, what the parse
 * added to the tree, and the scanning entries' blocks.
 */
function changedSpans(value: BlockValue, tr: Transaction): Changed {
  const { startState, state, changes } = tr;
  const oldTree = syntaxTree(startState);
  const tree = syntaxTree(state);
  const near = editedBlocks(changes, oldTree, tree);
  const bulk: Span[] = [];
  for (const e of tr.effects) if (e.is(mathFailedAt)) near.push(topLevelSpan(tree, e.value, e.value));
  if (tr.selection) near.push(...selectionSpans(tr));
  for (const s of value.scanned) near.push(mapSpan(changes, s));
  if (oldTree !== tree) {
    const oldEnd = changes.mapPos(oldTree.length, 1);
    // The same extent parsed again: only where its nodes are not the old tree's own.
    if (!tr.docChanged && oldEnd === tree.length) return { near, bulk: reparsedSpans(oldTree, tree) };
    // A shorter tree leaves the blocks past its end as they were, until the parse gets there
    // again; then only the block it ended in, parsed further, and what no tree had reached yet.
    if (tree.length > oldEnd) {
      const cut = changes.mapPos(topLevelSpan(oldTree, oldTree.length, oldTree.length).from, -1);
      near.push(topLevelSpan(tree, Math.min(cut, oldEnd), oldEnd));
      const reached = changes.mapPos(value.reached, 1);
      if (tree.length > reached) bulk.push(topLevelSpan(tree, reached, tree.length));
    }
  }
  return { near, bulk };
}

/** The top-level nodes of a tree under the balancing groups, and where they start. */
function topNodes(tree: Tree): { nodes: unknown[]; from: number[] } {
  const nodes: unknown[] = [];
  const from: number[] = [];
  const walk = (t: Tree, at: number) => {
    for (let i = 0; i < t.children.length; i++) {
      const child = t.children[i];
      if (child instanceof Tree && child.type.isAnonymous) walk(child, at + t.positions[i]);
      else {
        nodes.push(child);
        from.push(at + t.positions[i]);
      }
    }
  };
  walk(tree, 0);
  return { nodes, from };
}

/** Whether a top-level node can be or hold a block. */
function mayHoldBlock(node: unknown): boolean {
  if (!(node instanceof Tree)) return true;
  const name = node.type.name;
  return CONTAINERS.has(name) || blockWidgets.some((e) => e.node === name);
}

/**
 * Where a parse of the same text differs from the old one: its top-level nodes not taken over
 * from the old tree at the same place, and the old ones it dropped, those that can hold a block.
 * A parse reuses the nodes of blocks it did not parse again, so those keep their blocks.
 */
export function reparsedSpans(oldTree: Tree, tree: Tree): Span[] {
  const a = topNodes(oldTree);
  const b = topNodes(tree);
  const out: Span[] = [];
  const dropped = (i: number) => {
    if (mayHoldBlock(a.nodes[i])) out.push({ from: a.from[i], to: a.from[i] + (a.nodes[i] as Tree).length });
  };
  let i = 0;
  for (let j = 0; j < b.nodes.length; j++) {
    const at = b.from[j];
    while (i < a.nodes.length && a.from[i] < at) dropped(i++);
    if (i < a.nodes.length && a.from[i] === at && a.nodes[i] === b.nodes[j]) i++;
    else if (mayHoldBlock(b.nodes[j])) out.push({ from: at, to: at + (b.nodes[j] as Tree).length });
  }
  while (i < a.nodes.length && a.from[i] < tree.length) dropped(i++);
  return out;
}

function selectionSpans(tr: Transaction): Span[] {
  const tree = syntaxTree(tr.state);
  const spans: Span[] = [];
  for (const r of tr.startState.selection.ranges) spans.push(topLevelSpan(tree, tr.changes.mapPos(r.from, -1), tr.changes.mapPos(r.to, 1)));
  for (const r of tr.state.selection.ranges) spans.push(topLevelSpan(tree, r.from, r.to));
  return spans;
}

function fullRebuild(tr: Transaction): boolean {
  return (
    tr.startState.facet(editorConfig) !== tr.state.facet(editorConfig) ||
    tr.effects.some((e) => e.is(mathLoaded) || blockRefreshEffects.some((t) => e.is(t)))
  );
}

/**
 * The view's heights for the new state's lines: the view has laid out the old state's, so lines an
 * edit left alone are read where they were, and so is a block the edit changed within; other lines
 * it touched get -1 (the widget's own guess).
 */
function heightsThrough(tr: Transaction, height: ViewHint["height"], blocks: DecorationSet): ViewHint["height"] {
  if (!height || !tr.docChanged) return height;
  const { changes } = tr;
  const back = changes.invertedDesc;
  return (from, to) => {
    let touched = false;
    changes.iterChangedRanges((_fromA, _toA, fromB, toB) => {
      if (fromB <= to && toB >= from) touched = true;
    });
    if (!touched) return height(back.mapPos(from, 1), back.mapPos(to, -1));
    // A table formatted or a formula retyped keeps the size it had better than a guess from its lines.
    const oldFrom = back.mapPos(from, -1);
    const oldTo = back.mapPos(to, 1);
    let same = false;
    blocks.between(oldFrom, oldFrom, (f, t) => {
      if (f === oldFrom && t === oldTo) same = true;
    });
    return same ? height(oldFrom, oldTo) : -1;
  };
}

/** Sent by the view between tasks while blocks wait to be found again: finds the next slice of them. */
export const findPendingBlocks = StateEffect.define<null>();

// Beyond the edit's own blocks and the lines the view shows, the most text one transaction finds
// the blocks in again: finding them over a whole long document (each table parsed) would block
// typing for a large part of a second, so the rest waits for the next slice.
const SLICE_CHARS = 16 * 1024;

const sameSpans = (a: readonly Span[], b: readonly Span[]) => a.length === b.length && a.every((s, i) => s.from === b[i].from && s.to === b[i].to);

/** The spans less those taken, both as whole lines. */
function without(spans: readonly Span[], taken: readonly Span[]): Span[] {
  const out: Span[] = [];
  for (const s of spans) {
    let from = s.from;
    for (const t of taken) {
      if (t.to < from || t.from > s.to) continue;
      if (t.from > from) out.push({ from, to: t.from - 1 });
      from = Math.max(from, t.to + 1);
    }
    if (from <= s.to) out.push({ from, to: s.to });
  }
  return out;
}

/**
 * The old value mapped, with only the block a `changedWithinBlock` transaction changed made anew
 * (a keystroke in a table cell then costs that table, not the blocks around it and what the parse
 * did); null when the transaction or the tree does not bear that out.
 */
function updateWithin(value: BlockValue, tr: Transaction): BlockValue | null {
  const at = tr.annotation(changedWithinBlock);
  if (at === undefined || tr.selection || fullRebuild(tr) || rescans(tr)) return null;
  if (tr.effects.some((e) => e.is(mathFailedAt) || e.is(findPendingBlocks) || e.is(setLocalTree))) return null;
  let block: { from: number; to: number; deco: Decoration } | null = null;
  value.atomic.between(at, at, (from, to, deco) => {
    if (from === at) block = { from, to, deco };
  });
  if (!block) return null;
  const old = block as { from: number; to: number; deco: Decoration };
  let inside = true;
  tr.changes.iterChangedRanges((fromA, toA) => {
    if (fromA < old.from || toA > old.to) inside = false;
  });
  const entry = blockWidgets.find((e) => e.id === old.deco.spec.blockId);
  if (!inside || entry?.mode !== "B" || !entry.node || !entry.range || !entry.widget) return null;
  const { state, changes } = tr;
  const { from, to } = mapSpan(changes, old);
  const mapped = (s: Span) => mapSpan(changes, s);
  let pending = value.pending.map(mapped);
  let deco = old.deco;
  const covered = state.selection.ranges.some((r) => !r.empty && r.from <= from && r.to >= to);
  // Typed within, the block keeps the height the view gave it: what follows stays where it was.
  const height = value.hint.height ? value.hint.height(old.from, old.to) : -1;
  // The document's tree where it reaches past the block, else the view's lines parsed on their own.
  const local = state.field(localTree, false) ?? null;
  const tree = syntaxTree(state).length > to ? syntaxTree(state) : local && local.from <= from && local.to > to ? local.tree : null;
  if (tree) {
    let node: SyntaxNode | null = tree.resolve(from, 1);
    while (node && !(node.name === entry.node && node.from === from)) node = node.parent;
    const range = node && entry.range(state, node);
    if (!node || !range || range.from !== from || range.to !== to) return null;
    const result = tryRender(() => entry.widget!(state, node!, range));
    if (result.kind !== "rendered") return null;
    deco = blockDecoration(entry, result.value, covered, height);
  } else {
    // No tree reaches the block yet: drawn from its own lines, else it waits to be found again.
    const result = entry.widgetAt ? tryRender(() => entry.widgetAt!(state, { from, to })) : null;
    if (result?.kind === "rendered") deco = blockDecoration(entry, result.value, covered, height);
    else pending = lineSpans(state, [...pending, { from, to }]);
  }
  const others = { filter: (f: number, _t: number, d: Decoration) => f !== from || d.spec.blockId !== entry.id, filterFrom: from, filterTo: to };
  const decorations = value.decorations.map(changes).update({ ...others, add: [deco.range(from, to)] });
  const atomic = value.atomic.map(changes).update({ ...others, add: [deco.range(from, to)] });
  return new BlockValue(decorations, atomic, value.scanned.map(mapped), changes.mapPos(value.reached, 1), pending, value.hint);
}

/**
 * The old value mapped through the transaction, with the blocks in the changed spans found
 * again: an edit that leaves the blocks alone costs what its own block costs, not the document.
 * What a parse adds and what must all be found again (a new setting, the math converter's
 * arrival) is found at once where the view shows it and elsewhere in slices between tasks.
 */
function updateBlocks(value: BlockValue, tr: Transaction): BlockValue {
  const within = updateWithin(value, tr);
  if (within) return within;
  const full = fullRebuild(tr);
  const failed = tr.effects.some((e) => e.is(mathFailedAt));
  const slice = tr.effects.some((e) => e.is(findPendingBlocks));
  const local = tr.state.field(localTree, false) ?? null;
  const localNew = !!local && local !== (tr.startState.field(localTree, false) ?? null);
  const unchanged = !full && !tr.docChanged && !tr.selection && !failed && !slice && !localNew && !rescans(tr);
  if (unchanged && syntaxTree(tr.startState) === syntaxTree(tr.state)) return value;
  const { changes, state } = tr;
  const mapped = (s: Span) => mapSpan(changes, s);
  let near: Span[];
  let pending: Span[] = value.pending.map(mapped);
  if (full) {
    near = selectionSpans(tr);
    pending = [{ from: 0, to: state.doc.length }];
  } else {
    const changed = changedSpans(value, tr);
    near = changed.near;
    pending.push(...changed.bulk);
  }
  const tree = syntaxTree(state);
  const end = tree.length;
  pending = lineSpans(state, pending);
  // What waits past the end of a tree cut short stays waiting until a tree reaches it.
  const later = end < state.doc.length ? pending.filter((s) => s.to > end).map((s) => ({ from: Math.max(s.from, end), to: s.to })) : [];
  if (later.length) pending = without(pending, later);
  // Found now: the near spans, what waits where the view shows, and more up to a slice's worth
  // when that is all there is or a slice asks.
  let taken: Span[] = [];
  const { hint } = value;
  if (pending.length && hint.from >= 0) {
    const shown = lineSpans(state, [{ from: changes.mapPos(hint.from, -1), to: changes.mapPos(hint.to, 1) }])[0];
    taken = pending.filter((s) => s.from <= shown.to && s.to >= shown.from).map((s) => ({ from: Math.max(s.from, shown.from), to: Math.min(s.to, shown.to) }));
    pending = without(pending, taken);
  }
  const waiting = pending.reduce((n, s) => n + s.to - s.from, 0);
  if (waiting && (slice || waiting <= SLICE_CHARS)) {
    let budget = SLICE_CHARS;
    const more: Span[] = [];
    for (const s of pending) {
      if (budget <= 0) break;
      // A block cut between two slices is found in both, the second finding replacing the first.
      const to = s.to - s.from <= budget ? s.to : state.doc.lineAt(s.from + budget).to;
      more.push({ from: s.from, to });
      budget -= to - s.from + 1;
    }
    taken.push(...more);
    pending = without(pending, lineSpans(state, more));
  }
  const changed = lineSpans(state, [...near, ...taken]);
  pending = without(pending, changed);
  const reached = Math.max(changes.mapPos(value.reached, 1), end);
  // Past the end of a tree cut short (a parse out of time) nothing can be found yet: the blocks
  // there stay as they were, and what changed there waits until a tree reaches it.
  // Whole top-level blocks of this tree: a block that an edit made longer while no tree reached it
  // (a fence opened) is found over all its length once one does.
  let spans = lineSpans(
    state,
    changed.map((s) => (s.from > end ? s : topLevelSpan(tree, s.from, Math.min(s.to, end)))),
  );
  if (end < state.doc.length) {
    for (const s of changed) if (s.to > end) later.push({ from: Math.max(s.from, end), to: s.to });
    // Spans take in blocks that touch them; one starting at the tree's end is not in it.
    spans = spans.filter((s) => s.from < end).map((s) => ({ from: s.from, to: Math.min(s.to, end - 1) }));
  }
  pending = lineSpans(state, [...pending, ...later]);
  let decorations = value.decorations.map(changes);
  let atomic = value.atomic.map(changes);
  let scanned = value.scanned.map(mapped);
  // Blocks found out of view take the heights the view gives their lines.
  const height = heightsThrough(tr, hint.height, value.atomic);
  const refind = (list: Span[], tree?: Tree) => {
    const found = findBlocks(state, list, tree, height);
    const outside = (from: number, to: number) => !list.some((s) => from <= s.to && to >= s.from);
    const filter = { filter: outside, filterFrom: list[0].from, filterTo: list[list.length - 1].to };
    decorations = decorations.update({ ...filter, add: [...found.blocks, ...found.marks], sort: true });
    atomic = atomic.update({ ...filter, add: found.blocks, sort: true });
    return found;
  };
  if (spans.length) scanned = refind(spans).scanned;
  // Past the tree's end, the blocks of the view's lines parsed on their own, until the tree gets there.
  if (local && (localNew || full) && local.to > Math.max(local.from, end)) {
    const list = localChanged(tr, local, Math.max(local.from, end), full);
    if (list.length) refind(list, local.tree);
    // Found again in the document's tree once it gets there.
    pending = lineSpans(state, [...pending, ...list]);
  } else if (spans.length === 0 && !tr.docChanged && reached === value.reached && sameSpans(pending, value.pending)) {
    // A tree that only got shorter, with nothing else changed, leaves every block as it was.
    return value;
  }
  return new BlockValue(decorations, atomic, scanned, reached, pending, hint);
}

/** Where a local parse made again by an edit can draw other blocks: around each change, in the old parse and the new. */
function localChanged(tr: Transaction, local: LocalTree, from: number, full: boolean): Span[] {
  const old = tr.startState.field(localTree, false) ?? null;
  const whole = [{ from, to: local.to }];
  if (full || !old || !tr.docChanged || tr.effects.some((e) => e.is(setLocalTree))) return whole;
  const spans = editedBlocks(tr.changes, old.tree, local.tree);
  return lineSpans(
    tr.state,
    spans.filter((s) => s.to >= from && s.from <= local.to).map((s) => ({ from: Math.max(s.from, from), to: Math.min(s.to, local.to) })),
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

// Tells the blocks which lines the view shows, and finds those still waiting a slice per task,
// the page answering keys and drawing frames between them.
const blockSlices = ViewPlugin.fromClass(
  class implements PluginValue {
    private timer: ReturnType<typeof setTimeout> | null = null;
    constructor(readonly view: EditorView) {
      this.note();
    }
    update() {
      this.note();
    }
    private note() {
      const { view } = this;
      const value = view.state.field(blockDecorations, false);
      if (!value) return;
      value.hint.from = view.viewport.from;
      value.hint.to = view.viewport.to;
      value.hint.height = (from, to) => view.lineBlockAt(to).bottom - view.lineBlockAt(from).top;
      if (this.timer === null && waitingBlocks(view.state).length) this.timer = setTimeout(() => this.step(), 0);
    }
    private step() {
      this.timer = null;
      if (waitingBlocks(this.view.state).length) this.view.dispatch({ effects: findPendingBlocks.of(null) });
    }
    destroy() {
      if (this.timer !== null) clearTimeout(this.timer);
      const value = this.view.state.field(blockDecorations, false);
      if (value) value.hint.height = null;
    }
  },
);

export const blockDecorations: StateField<BlockValue> = StateField.define<BlockValue>({
  create: startBlocks,
  update: updateBlocks,
  provide: (field) => [
    EditorView.decorations.from(field, (v) => v.decorations),
    EditorView.atomicRanges.of((view) => view.state.field(field, false)?.atomic ?? Decoration.none),
    blockNavigation.of(navigation),
    blockSlices,
    sourceNoteTheme,
  ],
});

/** Where the blocks are still to be found again, a slice at a time, as far as the tree reaches. */
export function waitingBlocks(state: EditorState): readonly Span[] {
  const end = syntaxTree(state).length;
  return (state.field(blockDecorations, false)?.pending ?? []).filter((s) => s.from < end);
}

export function presentBlocks(state: EditorState): PresentBlock[] {
  return state.field(blockDecorations, false)?.blocks ?? [];
}

function arrowIntoBlock(view: EditorView, forward: boolean): boolean {
  const { state } = view;
  if (state.readOnly || state.selection.ranges.length > 1 || !state.selection.main.empty) return false;
  const cursor = state.selection.main.head;
  const line = state.doc.lineAt(cursor);
  let target = view.moveVertically(state.selection.main, forward).head;
  // From the line's last screen row the move can stop inside the line, above a block that starts on the next.
  if (forward ? target <= line.to : target >= line.from) {
    const here = view.coordsAtPos(cursor);
    const edge = view.coordsAtPos(forward ? line.to : line.from);
    if (!here || !edge || Math.abs(here.top - edge.top) <= 2) target = forward ? line.to + 1 : line.from - 1;
  }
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

// In every mode: the lines shown before a switch are where the new mode's blocks are drawn first.
const shownRecorder = ViewPlugin.define((view) => {
  const note = () => shownLines.set(view.state.doc, { from: view.viewport.from, to: view.viewport.to });
  note();
  return { update: note };
});

export const blockArrowKeys: Extension = [
  Prec.high(
    keymap.of([
      { key: "ArrowDown", run: (v) => arrowIntoBlock(v, true) },
      { key: "ArrowUp", run: (v) => arrowIntoBlock(v, false) },
    ]),
  ),
  shownRecorder,
];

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
  /** Typed: the block is entered only when nothing is edited in place. */
  typed?: boolean;
}

function placementOf(tr: Transaction): Placement | null {
  if (!tr.docChanged) return null;
  if (!(tr.isUserEvent("undo") || tr.isUserEvent("redo"))) return typedIntoBlock(tr);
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

/**
 * Text typed where an editable block takes it in (a line just below a table joins it as a row):
 * the view cannot hold a cursor inside the block's drawing, so the next key would land on the
 * line after it. The block is entered at the cursor instead, as after an undo.
 */
function typedIntoBlock(tr: Transaction): Placement | null {
  // Typing and pasting only: leaving a block formats it as "input" too, the cursor after it.
  if (!tr.isUserEvent("input.type") && !tr.isUserEvent("input.paste")) return null;
  const sel = tr.state.selection;
  if (sel.ranges.length > 1 || !sel.main.empty) return null;
  const pos = sel.main.head;
  // Looked up at the cursor: listing every block of a long document would cost each key.
  let inEditable = false;
  tr.state.field(blockDecorations, false)?.atomic.between(pos, pos, (_from, _to, deco) => {
    if (deco.spec.blockMode === "B") inEditable = true;
  });
  return inEditable ? { pos, kept: true, typed: true } : null;
}

export const undoCursorPlacement = ViewPlugin.fromClass(
  class {
    update(u: ViewUpdate) {
      let placement: Placement | null = null;
      for (const tr of u.transactions) placement = placementOf(tr) ?? placement;
      if (!placement) return;
      const { pos, kept, typed } = placement;
      const view = u.view;
      const state = u.state;
      queueMicrotask(() => {
        if (!view.dom.isConnected || view.state !== state) return;
        // Keys typed in an editor inside a block (a cell's) are that editor's, and already in it.
        if (typed && !view.hasFocus) return;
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
