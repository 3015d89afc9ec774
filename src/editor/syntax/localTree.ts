// The visible lines of a long document parsed on their own, while the document's own parse has
// not reached them: a view opened far down draws them live at once instead of waiting seconds
// for the parse from the top. The document's tree replaces it wherever it gets to.
import { LanguageDescription, syntaxTree } from "@codemirror/language";
import { languages } from "@codemirror/language-data";
import { StateEffect, StateField, type EditorState, type Text } from "@codemirror/state";
import { NodeType, Tree, TreeFragment, type ChangedRange } from "@lezer/common";
import { fenceClosesAt, fenceOpenAt, type Fence } from "../../early/lineKinds";
import { editorMarkdown } from "./markdown";

export interface LocalTree {
  from: number;
  to: number;
  /** Positions as in the document. */
  tree: Tree;
  /** The same parse with positions from `from`, whose pieces a parse after an edit reuses. */
  inner: Tree;
}

export const setLocalTree = StateEffect.define<LocalTree | null>();

export const localTree = StateField.define<LocalTree | null>({
  create: () => null,
  update(value, tr) {
    for (const e of tr.effects) if (e.is(setLocalTree)) return e.value;
    if (!value) return null;
    if (tr.docChanged) {
      // Typed within its lines: the same lines parsed again, still from a sure start, reusing
      // what the edit left alone.
      const old = value;
      const from = tr.changes.mapPos(old.from, -1);
      const ranges: ChangedRange[] = [];
      let inside = true;
      tr.changes.iterChangedRanges((fromA, toA, fromB, toB) => {
        if (fromA < old.from || toA > old.to) inside = false;
        ranges.push({ fromA: fromA - old.from, toA: toA - old.from, fromB: fromB - from, toB: toB - from });
      });
      const reuse = inside ? TreeFragment.applyChanges(TreeFragment.addTree(old.inner), ranges) : [];
      value = inside ? parseLines(tr.state, from, tr.changes.mapPos(old.to, 1), reuse) : null;
    }
    // The document's tree has got past it.
    return value && syntaxTree(tr.state).length < value.to ? value : null;
  },
});

/** The tree to read from..to in: the document's where it reaches, else the local one that holds it. */
export function treeFor(state: EditorState, from: number, to: number, local = state.field(localTree, false) ?? null): Tree {
  const tree = syntaxTree(state);
  if (tree.length >= to) return tree;
  return local && local.from <= from && local.to >= to ? local.tree : tree;
}

// Lines below the view parsed with it, so a short scroll finds them drawn.
const LOCAL_MARGIN = 4096;

// The local parse made for a text and view, so the first drawing and the state share one.
const made = new WeakMap<Text, { from: number; to: number; local: LocalTree | null }>();

/** The local tree for a view's lines where the document's tree falls short of them: the state's, or one made now. */
export function localTreeOf(state: EditorState, from: number, to: number): LocalTree | null {
  if (syntaxTree(state).length >= to) return null;
  const held = state.field(localTree, false);
  if (held && held.from <= from && held.to >= to) return held;
  const last = made.get(state.doc);
  if (last && (last.local ? last.local.from <= from && last.local.to >= to : last.from === from && last.to === to)) return last.local;
  const local = localTreeFor(state, from, to + LOCAL_MARGIN);
  made.set(state.doc, { from, to, local });
  return local;
}

// The text a view opened at a place shows first, with its margins, and more: parsed on its own.
const OPENING_CHARS = 8 * 1024;

/**
 * The state with the lines a view opened at `pos` shows first (from `pos` down, or up to it for
 * "end") parsed on their own where the document's parse falls short of them, so that the view's
 * first frame draws them live, their tables and formulas too, instead of showing their source
 * until a task after it hands the view its own parse of them.
 */
export function withOpeningTree(state: EditorState, pos: number, side: "start" | "end"): EditorState {
  if (state.field(localTree, false) === undefined) return state;
  const { from, to } = openingSpan(state, pos, side);
  if (syntaxTree(state).length >= to) return state;
  const local = localTreeFor(state, from, to);
  return local ? state.update({ effects: setLocalTree.of(local) }).state : state;
}

function openingSpan(state: EditorState, pos: number, side: "start" | "end"): { from: number; to: number } {
  if (side === "end") return { from: Math.max(0, pos - OPENING_CHARS), to: pos };
  return { from: pos, to: Math.min(state.doc.length, pos + OPENING_CHARS) };
}

const FORMULAS = new Set(["InlineMath", "BlockMath"]);
// The blocks parsed again as HTML; an inline tag is the Markdown parser's alone.
const HTML = new Set(["HTMLBlock", "CommentBlock"]);

/** Whether the lines a view opened at `pos` shows first hold a formula, read in the trees they are drawn from. */
export function formulasAtOpening(state: EditorState, pos: number, side: "start" | "end"): boolean {
  return nodesAtOpening(state, pos, side, FORMULAS);
}

/** Whether the lines a view opened at `pos` shows first hold an HTML block. */
export function htmlAtOpening(state: EditorState, pos: number, side: "start" | "end"): boolean {
  return nodesAtOpening(state, pos, side, HTML);
}

function nodesAtOpening(state: EditorState, pos: number, side: "start" | "end", names: ReadonlySet<string>): boolean {
  let found = false;
  eachNodeAtOpening(state, pos, side, (name) => {
    if (names.has(name)) found = true;
    return found;
  });
  return found;
}

/** The languages of the fenced code the lines a view opened at `pos` shows first, that have not loaded. */
export function fenceLanguagesAtOpening(state: EditorState, pos: number, side: "start" | "end"): LanguageDescription[] {
  const wanted = new Set<LanguageDescription>();
  eachNodeAtOpening(state, pos, side, (name, from, to) => {
    if (name !== "CodeInfo") return false;
    const found = LanguageDescription.matchLanguageName(languages, state.doc.sliceString(from, to), true);
    if (found && !found.support) wanted.add(found);
    return false;
  });
  return [...wanted];
}

/** Visits the nodes of the opening lines in the trees they are drawn from, until `visit` answers true. */
function eachNodeAtOpening(state: EditorState, pos: number, side: "start" | "end", visit: (name: string, from: number, to: number) => boolean): void {
  const { from, to } = openingSpan(state, pos, side);
  let done = false;
  const look = (tree: Tree, f: number, t: number) => {
    if (f < t) {
      tree.iterate({
        from: f,
        to: t,
        enter: (n) => {
          if (done) return false;
          done = visit(n.name, n.from, n.to);
        },
      });
    }
  };
  const tree = syntaxTree(state);
  look(tree, from, Math.min(to, tree.length));
  const local = state.field(localTree, false);
  if (!done && local) look(local.tree, Math.max(from, local.from, tree.length), Math.min(to, local.to));
}

// How far above the view a local parse may start, looking for a line that surely begins a block.
const LOOK_BACK_LINES = 300;
const MATH_FENCE = /^[ \t>]*\$\$\s*$/;
const BREAK = /^(?:-{3,}|\+{3,}|\*{3,}|_{3,})\s*$/;

/**
 * A tree of the lines from a block start above `from` to `to`, or null where no line near enough
 * surely starts a block: one after a blank line, not indented, outside fenced code and block
 * formulas (read from the start of a block the document's tree has seen begin), and no thematic
 * break (which could read as front matter opening).
 */
export function localTreeFor(state: EditorState, from: number, to: number): LocalTree | null {
  const doc = state.doc;
  const tree = syntaxTree(state);
  let top = tree.resolve(Math.min(tree.length, from), -1);
  while (top.parent?.parent) top = top.parent;
  const safe = top.parent ? top.from : Math.min(tree.length, from);
  const firstLine = doc.lineAt(Math.min(from, doc.length));
  const safeLine = doc.lineAt(safe).number;
  const lookLine = Math.max(safeLine, firstLine.number - LOOK_BACK_LINES);
  const fences = { fence: null as Fence | null, math: false };
  // Up to the lines looked at, only the fence lines matter: those whose text starts with one of its marks.
  if (lookLine > safeLine) {
    for (const iter = doc.iterLines(safeLine, lookLine); !iter.next().done; ) {
      const line = iter.value;
      let i = 0;
      while (i < line.length && (line[i] === " " || line[i] === "\t" || line[i] === ">")) i++;
      const c = line[i];
      if (c === "`" || c === "~" || c === "$") fenceLine(fences, line);
    }
  }
  let blank = false;
  let start = -1;
  let pos = doc.line(lookLine).from;
  for (const iter = doc.iterLines(lookLine, firstLine.number + 1); !iter.next().done; ) {
    const line = iter.value;
    const at = pos;
    pos += line.length + 1;
    const outside = !fences.fence && !fences.math;
    if (outside && blank && line !== "" && !/^\s/.test(line) && !BREAK.test(line)) start = at;
    blank = outside && line.trim() === "";
    fenceLine(fences, line);
  }
  return start < 0 ? null : parseLines(state, start, doc.lineAt(Math.min(to, doc.length)).to);
}

/** Follows a line in or out of fenced code and block formulas. */
function fenceLine(at: { fence: Fence | null; math: boolean }, line: string): void {
  // Past any indent and quote marks.
  let i = 0;
  while (i < line.length && (line[i] === " " || line[i] === "\t" || line[i] === ">")) i++;
  if (at.fence) {
    if (fenceClosesAt(line, i, line.length, at.fence)) at.fence = null;
    return;
  }
  const open = at.math ? null : fenceOpenAt(line, i);
  if (open) at.fence = open;
  else if (MATH_FENCE.test(line)) at.math = !at.math;
}

/**
 * The lines from..to parsed on their own, reusing the fragments of an earlier parse of them; with
 * the editor's language, so their HTML and the fences whose languages have come are nested as the
 * document's own parse nests them.
 */
export function parseLines(state: EditorState, from: number, to: number, reuse: readonly TreeFragment[] = []): LocalTree {
  const inner = editorMarkdown().language.parser.parse(state.doc.sliceString(from, to), reuse);
  return { from, to, tree: new Tree(NodeType.none, [inner], [from], to), inner };
}
