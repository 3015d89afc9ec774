// Lists as a tree: indenting and outdenting items moves them in the tree,
// and the text is brought in line with the smallest set of changes, ordered
// lists renumbered and continuation lines moved with their items.
import { foldedRanges } from "@codemirror/language";
import { ChangeSet, EditorSelection, Text, type ChangeSpec, type EditorState, type TransactionSpec } from "@codemirror/state";
import { Tree, TreeBuffer, type NodeType, type SyntaxNode } from "@lezer/common";
import { columnAfter, contentColumnOf, continuationPrefix, lineMarks } from "../syntax/lineMarks";
import { ensureSyntaxTree } from "../syntax/markdown";

export interface ListTreeItem {
  /** The item's place in its tree's `items`. */
  index: number;
  from: number;
  to: number;
  lineFrom: number;
  lineNumber: number;
  leadFrom: number;
  lead: string;
  markFrom: number;
  markTo: number;
  markText: string;
  ordered: boolean;
  number: number | null;
  task: boolean;
  contentCol: number;
  emptyLine: boolean;
  depth: number;
  step: number;
  parent: ListTreeItem | null;
  children: ListTreeItem[];
}

export interface ListTree {
  from: number;
  to: number;
  roots: ListTreeItem[];
  items: ListTreeItem[];
  style: "space" | "tab";
  prefix: string;
  outerDepth: number;
  /** The syntax tree the lists were read from, when one was given. */
  syntax?: Tree;
  /** The item of the node the tree was read around. */
  at: ListTreeItem | null;
  /** The step of the first item below a top-level item that has one, else 4. */
  step: number;
  /** Column reached by a lead placed after the prefix. */
  column(lead: string): number;
}

export type ListResult = null | "noop" | TransactionSpec;

const isListName = (name: string) => name === "BulletList" || name === "OrderedList";
const isList = (n: SyntaxNode) => isListName(n.name);

const BLANK_LINE = /\n[ \t]*\n/;

const EMPTY_AFTER_MARK = /^\s*(\[.\]\s*)?$/;

/** Nothing but blanks, or a task box and blanks, after the mark. */
function emptyAfterMark(text: string, markEnd: number): boolean {
  let i = markEnd;
  while (i < text.length && (text.charCodeAt(i) === 32 || text.charCodeAt(i) === 9)) i++;
  if (i === text.length) return true;
  // Most items have a word here: that answers without copying the rest of the line.
  const ch = text.charCodeAt(i);
  if (ch !== 91 && ch > 32 && ch < 127) return false;
  return EMPTY_AFTER_MARK.test(text.slice(markEnd));
}

/** A node as the tree stores it: a tree of its own, or a place in a buffer of small nodes. */
interface RawNode {
  type: NodeType;
  from: number;
  to: number;
  tree: Tree | null;
  buffer: TreeBuffer | null;
  /** The node's index in `buffer`, whose positions count from `offset`. */
  index: number;
  offset: number;
}

function rawNode(node: SyntaxNode): RawNode {
  // A node inside a buffer gets a tree of its own, made once for the list.
  const tree = node.tree ?? node.toTree();
  return { type: node.type, from: node.from, to: node.to, tree, buffer: null, index: 0, offset: 0 };
}

type Visit = (child: RawNode) => boolean;

/**
 * Calls `visit` with each child of `node` that has a name, in order, looking through the
 * anonymous nodes that balance long lists; stops and answers false when `visit` does. The child
 * is one object filled anew for each, good until its visit returns.
 */
function eachChild(node: RawNode, visit: Visit): boolean {
  const child: RawNode = { type: node.type, from: 0, to: 0, tree: null, buffer: null, index: 0, offset: 0 };
  if (node.tree) return childrenOfTree(node.tree, node.from, child, visit);
  const buffer = node.buffer!;
  return childrenInBuffer(buffer, node.index + 4, buffer.buffer[node.index + 3], node.offset, child, visit);
}

function childrenOfTree(tree: Tree, offset: number, child: RawNode, visit: Visit): boolean {
  const { children, positions } = tree;
  for (let i = 0; i < children.length; i++) if (!visitChild(children[i], offset + positions[i], child, visit)) return false;
  return true;
}

/** Visits `node`, a child at `start`, or the children it holds when it is a buffer or anonymous. */
function visitChild(node: Tree | TreeBuffer, start: number, child: RawNode, visit: Visit): boolean {
  if (node instanceof TreeBuffer) return childrenInBuffer(node, 0, node.buffer.length, start, child, visit);
  if (node.type.isAnonymous) return childrenOfTree(node, start, child, visit);
  child.type = node.type;
  child.from = start;
  child.to = start + node.length;
  child.tree = node;
  child.buffer = null;
  return visit(child);
}

function childrenInBuffer(buffer: TreeBuffer, from: number, to: number, offset: number, child: RawNode, visit: Visit): boolean {
  const data = buffer.buffer;
  const types = buffer.set.types;
  for (let i = from; i < to; i = data[i + 3]) {
    const type = types[data[i]];
    if (type.isAnonymous) {
      if (!childrenInBuffer(buffer, i + 4, data[i + 3], offset, child, visit)) return false;
      continue;
    }
    child.type = type;
    child.from = offset + data[i + 1];
    child.to = offset + data[i + 2];
    child.tree = null;
    child.buffer = buffer;
    child.index = i;
    child.offset = offset;
    if (!visit(child)) return false;
  }
  return true;
}

/** The lines of the lists a tree reads, as one text from `from`; `prefixCol` is the column after their prefix. */
interface ListLines {
  text: string;
  from: number;
  prefixCol: number;
  doc: Text;
}

/**
 * An item as read from the text. What only some moves ask for (its content's column, whether its
 * line is empty after the mark, its step, its number, where its lead starts) is read from its line
 * when asked: a Tab in a long list reads thousands of items for the few it moves and renumbers.
 */
class Item implements ListTreeItem {
  // Declared only, set by the constructor: fields defined as class fields would be defined one by
  // one on each item, which a first Tab pays for thousands of times before the code has warmed up.
  private declare readonly lines: ListLines;
  declare readonly index: number;
  declare readonly from: number;
  declare readonly to: number;
  declare readonly lineFrom: number;
  declare readonly lead: string;
  declare readonly markFrom: number;
  declare readonly ordered: boolean;
  declare readonly task: boolean;
  declare parent: ListTreeItem | null;
  declare readonly markText: string;
  declare children: ListTreeItem[];
  // The item's parent where it was read, which its depth and step count from.
  private declare readonly origin: ListTreeItem | null;

  constructor(
    lines: ListLines,
    index: number,
    from: number,
    to: number,
    lineFrom: number,
    lead: string,
    markFrom: number,
    markTo: number,
    ordered: boolean,
    task: boolean,
    parent: ListTreeItem | null,
  ) {
    this.lines = lines;
    this.index = index;
    this.from = from;
    this.to = to;
    this.lineFrom = lineFrom;
    this.lead = lead;
    this.markFrom = markFrom;
    this.ordered = ordered;
    this.task = task;
    this.parent = parent;
    this.markText = lines.text.slice(markFrom - lines.from, markTo - lines.from);
    this.children = [];
    this.origin = parent;
  }

  get leadFrom(): number {
    return this.markFrom - this.lead.length;
  }

  get markTo(): number {
    return this.markFrom + this.markText.length;
  }

  get depth(): number {
    return this.origin ? this.origin.depth + 1 : 0;
  }

  private get line(): string {
    const { text, from } = this.lines;
    const end = text.indexOf("\n", this.lineFrom - from);
    return text.slice(this.lineFrom - from, end < 0 ? text.length : end);
  }

  get lineNumber(): number {
    return this.lines.doc.lineAt(this.lineFrom).number;
  }

  get number(): number | null {
    return this.ordered ? parseInt(this.markText, 10) : null;
  }

  get contentCol(): number {
    const text = this.line;
    const markAt = this.markFrom - this.lineFrom;
    const markEnd = this.markTo - this.lineFrom;
    return contentColumnOf(text, markEnd, markAt === 0 ? markEnd : columnAfter(text.slice(0, markEnd)));
  }

  get emptyLine(): boolean {
    return emptyAfterMark(this.line, this.markTo - this.lineFrom);
  }

  get step(): number {
    if (this.origin === null) return 0;
    const { prefixCol } = this.lines;
    return columnAfter(this.lead, prefixCol) - columnAfter(this.origin.lead, prefixCol);
  }
}

/** The tree of the lists around `node`, read from `syntax` (the tree `node` comes from) when given. */
export function listTree(state: EditorState, node: SyntaxNode, syntax?: Tree): ListTree | null {
  let top: SyntaxNode | null = null;
  for (let n: SyntaxNode | null = node; n && n.name !== "Blockquote"; n = n.parent) if (isList(n)) top = n;
  if (!top) return null;
  const lists = [top];
  for (let p = top.prevSibling; p && isList(p); p = p.prevSibling) {
    if (BLANK_LINE.test(state.sliceDoc(p.to, lists[0].from))) break;
    lists.unshift(p);
  }
  for (let n = top.nextSibling; n && isList(n); n = n.nextSibling) {
    if (BLANK_LINE.test(state.sliceDoc(lists[lists.length - 1].to, n.from))) break;
    lists.push(n);
  }
  const first = lists[0];
  const firstMarks = lineMarks(state, first.from, syntax);
  const outer = firstMarks.marks.filter((m) => m.node.from < first.from);
  const outerDepth = outer.length;
  const prefix = continuationPrefix(state, firstMarks, outerDepth);
  const items: ListTreeItem[] = [];
  const prefixCol = columnAfter(prefix);

  // The lists' lines, read as one text: an item's line start and lead are found from its mark by
  // a few characters of it, without a lookup in the document per item.
  const last = lists[lists.length - 1];
  const bodyFrom = state.doc.lineAt(first.from).from;
  const body = state.sliceDoc(bodyFrom, state.doc.lineAt(last.to).to);
  const lines: ListLines = { text: body, from: bodyFrom, prefixCol, doc: state.doc };

  // Long lists make this the hot path of Tab, and the first Tab runs it before the code has
  // warmed up: the tree's own arrays are read, without a cursor or nodes made on the way, most
  // items straight from the list's children, and the item being read is held in the variables
  // below (saved around a nested list).
  let parent: ListTreeItem | null = null;
  let ordered = false;
  let markFrom = -1;
  let markTo = -1;
  let item: Item | null = null;
  let out: ListTreeItem[] = [];
  let at: ListTreeItem | null = null;
  const atFrom = node.from;
  const atTo = node.to;
  // What the moves ask of all items, found while they are read: the first nested item, and the
  // first step of one below a top-level item.
  let nested = null as ListTreeItem | null;
  let docStep = 0;

  const makeItem = (from: number, to: number, task: boolean): Item | null => {
    let i = markFrom - bodyFrom;
    let lead = "";
    let lineFrom: number;
    if (outerDepth === 0) {
      // The lead is the blanks between the line's start and the mark.
      while (i > 0) {
        const ch = body.charCodeAt(i - 1);
        if (ch === 10) break;
        if (ch !== 32 && ch !== 9) return null;
        i--;
      }
      lineFrom = bodyFrom + i;
      if (lineFrom < markFrom) lead = body.slice(i, markFrom - bodyFrom);
    } else {
      // Only a list inside a quote needs the line's marks; reading them per item is slow in long lists.
      lineFrom = bodyFrom + body.lastIndexOf("\n", i - 1) + 1;
      const outerMarks = lineMarks(state, lineFrom, syntax).marks.slice(0, outerDepth);
      if (outerMarks.length < outerDepth || outerMarks.some((m) => !m.present)) return null;
      const leadFrom = outerMarks[outerDepth - 1].to;
      if (leadFrom > markFrom) return null;
      lead = body.slice(leadFrom - bodyFrom, markFrom - bodyFrom);
      if (!/^[ \t]*$/.test(lead)) return null;
    }
    const made = new Item(lines, items.length, from, to, lineFrom, lead, markFrom, markTo, ordered, task, parent);
    items.push(made);
    if (parent !== null) {
      nested ??= made;
      if (docStep === 0 && parent.parent === null) docStep = Math.max(made.step, 0);
    }
    return made;
  };

  // One child of the item being read: its mark, then the block after it (a task box, when it is
  // one), then any list in it.
  let reading: RawNode | null = null;
  const itemChild = (child: RawNode): boolean => {
    if (markFrom < 0) {
      if (child.type.name === "ListMark") {
        markFrom = child.from;
        markTo = child.to;
      }
      return true;
    }
    item ??= makeItem(reading!.from, reading!.to, child.type.is("Task"));
    if (!item) return false;
    if (!isListName(child.type.name)) return true;
    const saved = { reading, parent, ordered, markFrom, markTo, item, out };
    const read = readList(child, item, item.children);
    ({ reading, parent, ordered, markFrom, markTo, item, out } = saved);
    return read;
  };

  const found = (made: Item | null, from: number, to: number): boolean => {
    if (!made) return false;
    out.push(made);
    if (at === null && from === atFrom && to === atTo) at = made;
    return true;
  };

  // One child of a list met other than as a tree of a mark and one block: an item, read into
  // `out`. A failed read gives the whole tree up.
  const listChild = (child: RawNode): boolean => {
    if (child.type.name !== "ListItem") return true;
    reading = child;
    markFrom = markTo = -1;
    item = null;
    if (!eachChild(child, itemChild) || markFrom < 0) return false;
    item ??= makeItem(child.from, child.to, false);
    return found(item, child.from, child.to);
  };

  // The children of a list held in `tree` at `offset`: most items are a mark and one block, each a
  // tree of its own, read here without a visit for each. Checked by name, which a first Tab runs
  // through faster than the type's own tests.
  const listChildren = (tree: Tree, offset: number, child: RawNode): boolean => {
    const { children, positions } = tree;
    for (let i = 0; i < children.length; i++) {
      const next = children[i];
      const start = offset + positions[i];
      if (next instanceof Tree) {
        if (next.type.name === "ListItem") {
          const kids = next.children;
          const mark = kids.length === 2 && kids[0] instanceof Tree ? kids[0] : null;
          const block = mark !== null && mark.type.name === "ListMark" && kids[1] instanceof Tree ? kids[1].type.name : "";
          if (block !== "" && block !== "BulletList" && block !== "OrderedList") {
            markFrom = start + next.positions[0];
            markTo = markFrom + mark!.length;
            if (!found(makeItem(start, start + next.length, block === "Task"), start, start + next.length)) return false;
            continue;
          }
        } else if (next.type.isAnonymous) {
          if (!listChildren(next, start, child)) return false;
          continue;
        }
      }
      if (!visitChild(next, start, child, listChild)) return false;
    }
    return true;
  };

  const readList = (list: RawNode, within: ListTreeItem | null, into: ListTreeItem[]): boolean => {
    parent = within;
    ordered = list.type.name === "OrderedList";
    out = into;
    if (!list.tree) return eachChild(list, listChild);
    const child: RawNode = { type: list.type, from: 0, to: 0, tree: null, buffer: null, index: 0, offset: 0 };
    return listChildren(list.tree, list.from, child);
  };

  const roots: ListTreeItem[] = [];
  for (const list of lists) if (!readList(rawNode(list), null, roots)) return null;
  return {
    from: first.from,
    to: lists[lists.length - 1].to,
    roots,
    items,
    style: nested && !nested.lead.includes("\t") ? "space" : "tab",
    prefix,
    outerDepth,
    syntax,
    at,
    step: docStep || 4,
    column: (lead: string) => columnAfter(lead, prefixCol),
  };
}

/** The innermost list item whose markers cover the line of `pos`. */
export function listItemAtLine(state: EditorState, pos: number, syntax?: Tree): SyntaxNode | null {
  const tree = syntax ?? ensureSyntaxTree(state, pos);
  const lm = lineMarks(state, pos, tree);
  let item: SyntaxNode | null = null;
  for (const m of lm.marks) if (m.kind === "list" && m.present) item = m.node;
  if (!item) return null;
  for (let n: SyntaxNode | null = tree.resolveInner(lm.end, 1); n && n.from >= item.from; n = n.parent) {
    if (n.name === "FencedCode" || n.name === "CodeBlock") return null;
    if (n === item || (n.from === item.from && n.to === item.to && n.name === item.name)) break;
  }
  return item;
}

/** The fold range of a list item: below its first line, trailing blank lines left out. */
export function listItemFoldRange(state: EditorState, item: SyntaxNode): { from: number; to: number } | null {
  const doc = state.doc;
  const first = doc.lineAt(item.from);
  let last = doc.lineAt(item.to);
  while (last.number > first.number) {
    const blankAfterMarks = () => {
      const lm = lineMarks(state, last.from);
      return state.sliceDoc(lm.end, last.to).trim() === "";
    };
    if (last.from >= item.to || blankAfterMarks()) last = doc.line(last.number - 1);
    else break;
  }
  return last.number > first.number ? { from: first.to, to: last.to } : null;
}

// ---- moves ----

type Siblings = ListTreeItem | null; // a parent item, or null for the roots

interface MoveContext {
  tree: ListTree;
  moved: Set<ListTreeItem>;
  adopted: Set<ListTreeItem>;
  renumber: Set<Siblings>;
  // New leads and marks by the items' indexes, none before `changedFrom`.
  newLead: (string | undefined)[];
  newMark: (string | undefined)[];
  changedFrom: number;
  shift: Map<ListTreeItem, (ws: string) => string>;
}

function newContext(tree: ListTree): MoveContext {
  return {
    tree,
    moved: new Set(),
    adopted: new Set(),
    renumber: new Set(),
    newLead: new Array(tree.items.length),
    newMark: new Array(tree.items.length),
    changedFrom: tree.items.length,
    shift: new Map(),
  };
}

const siblingsOf = (tree: ListTree, parent: Siblings) => (parent ? parent.children : tree.roots);

function indentItem(cx: MoveContext, item: ListTreeItem): boolean {
  const list = siblingsOf(cx.tree, item.parent);
  const i = list.indexOf(item);
  if (i <= 0) return false;
  const prev = list[i - 1];
  list.splice(i, 1);
  prev.children.push(item);
  cx.renumber.add(item.parent);
  cx.renumber.add(prev);
  item.parent = prev;
  cx.moved.add(item);
  return true;
}

function outdentItem(cx: MoveContext, item: ListTreeItem): boolean {
  const parent = item.parent;
  if (!parent) return false;
  const i = parent.children.indexOf(item);
  const following = parent.children.splice(i + 1);
  parent.children.splice(i, 1);
  for (const f of following) {
    f.parent = item;
    item.children.push(f);
    cx.adopted.add(f);
  }
  if (following.length) cx.renumber.add(item);
  const gp = parent.parent;
  const list = siblingsOf(cx.tree, gp);
  list.splice(list.indexOf(parent) + 1, 0, item);
  item.parent = gp;
  cx.renumber.add(parent);
  cx.renumber.add(gp);
  cx.moved.add(item);
  return true;
}

function renumberList(cx: MoveContext, parent: Siblings) {
  let running = 0;
  let delim: string | null = null;
  const list = siblingsOf(cx.tree, parent);
  for (let k = 0; k < list.length; k++) {
    const item = list[k];
    if (!item.ordered) {
      delim = null;
      continue;
    }
    const d = item.markText[item.markText.length - 1];
    if (delim === null || d !== delim) {
      running = parent ? 1 : (item.number ?? 1);
      delim = d;
    }
    const mark = `${running}${d}`;
    if (mark !== item.markText) {
      cx.newMark[item.index] = mark;
      cx.changedFrom = Math.min(cx.changedFrom, item.index);
    } else cx.newMark[item.index] = undefined;
    running++;
  }
}

/** Drops leading characters of `ws` worth at most `cols` columns. */
function dropColumns(tree: ListTree, ws: string, cols: number): string {
  const base = tree.column("");
  let i = 0;
  while (i < ws.length && tree.column(ws.slice(0, i + 1)) - base <= cols) i++;
  return ws.slice(i);
}

function shiftBy(tree: ListTree, inherited: (ws: string) => string, from: string, to: string) {
  return (ws: string) => {
    const q = inherited(ws);
    if (q.startsWith(from)) return to + q.slice(from.length);
    const diff = tree.column(to) - tree.column(from);
    if (diff > 0) return " ".repeat(diff) + q;
    return dropColumns(tree, q, -diff);
  };
}

function computeLeads(cx: MoveContext) {
  const { tree } = cx;
  const identity = (ws: string) => ws;
  const contentOf = (item: ListTreeItem) => {
    const lead = cx.newLead[item.index] ?? item.lead;
    const mark = cx.newMark[item.index] ?? item.markText;
    const gap = item.contentCol - tree.column(item.lead + item.markText);
    return tree.column(lead + mark) + gap;
  };
  const under = (lead: string, parent: ListTreeItem | null) => {
    if (!parent) return true;
    const c = tree.column(lead);
    const pc = contentOf(parent);
    return c >= pc && c < pc + 4;
  };

  const visit = (list: ListTreeItem[], parent: ListTreeItem | null, inherited: (ws: string) => string) => {
    for (let k = 0; k < list.length; k++) {
      const item = list[k];
      const fn = cx.adopted.has(item) ? identity : inherited;
      const shifted = fn === identity ? item.lead : fn(item.lead);
      let moved = cx.moved.has(item);
      if (!moved && parent && !under(shifted, parent)) {
        cx.moved.add(item);
        moved = true;
      }
      let lead = shifted;
      if (moved) {
        let chosen: string | null = null;
        for (const sib of list) {
          if (sib === item || cx.moved.has(sib)) continue;
          const candidate = cx.newLead[sib.index] ?? (cx.adopted.has(sib) ? sib.lead : inherited(sib.lead));
          if (under(candidate, parent)) chosen = candidate;
          break;
        }
        if (chosen !== null) lead = chosen;
        else if (!parent) lead = "";
        else {
          const pLead = cx.newLead[parent.index] ?? parent.lead;
          const pContent = contentOf(parent);
          if (tree.style === "tab") {
            lead = pLead + "\t";
            while (tree.column(lead) < pContent) lead += "\t";
          } else {
            const pCol = tree.column(pLead);
            const step = parent.parent ? parent.step : tree.step;
            const c = Math.min(Math.max(pCol + Math.max(step, 1), pContent), pContent + 3);
            lead = pLead + " ".repeat(Math.max(0, c - pCol));
          }
        }
      }
      // Only what changes is kept: a long list leaves most of its items as they are.
      if (lead !== item.lead) {
        cx.newLead[item.index] = lead;
        cx.changedFrom = Math.min(cx.changedFrom, item.index);
      }
      const own = lead === shifted ? fn : shiftBy(tree, fn, shifted, lead);
      if (own !== identity) cx.shift.set(item, own);
      if (item.children.length) visit(item.children, item, own);
    }
  };
  visit(tree.roots, null, identity);
}

// Inserted as text already split into lines (they hold no line break): the change set would split
// each string with a regular expression.
interface Change {
  from: number;
  to: number;
  insert: Text;
}

const textOf = (s: string): Text => (s ? Text.of([s]) : Text.empty);

/** The replacement of `old` by `now` at `from`, cut to the characters that differ. */
function narrowChange(changes: Change[], from: number, old: string, now: string) {
  // Compared by index rather than by character codes: no call per character on a first Tab.
  const common = old.length < now.length ? old.length : now.length;
  let start = 0;
  while (start < common && old[start] === now[start]) start++;
  let a = old.length;
  let b = now.length;
  while (b > start && a > start && old[a - 1] === now[b - 1]) {
    a--;
    b--;
  }
  changes.push({ from: from + start, to: from + a, insert: textOf(now.slice(start, b)) });
}

/** The changes of a move; `sorted` when they come in position order. */
function emitChanges(state: EditorState, cx: MoveContext, removed?: ListTreeItem): { changes: Change[]; sorted: boolean } {
  const { tree } = cx;
  const { items } = tree;
  const changes: Change[] = [];
  for (let k = cx.changedFrom; k < items.length; k++) {
    const item = items[k];
    const lead = cx.newLead[k] ?? item.lead;
    const mark = cx.newMark[k] ?? item.markText;
    if (item === removed) continue;
    // A lead is blanks and a mark starts with none: the two differ only where one of them does.
    if (lead !== item.lead) changes.push({ from: item.leadFrom, to: item.markTo, insert: textOf(lead + mark) });
    // Renumbering mostly changes a last digit: only the digits that differ are replaced.
    else if (mark !== item.markText) narrowChange(changes, item.markFrom, item.markText, mark);
  }
  // Each item's change lies on its own line, in the items' order.
  const ofItems = changes.length;
  const doc = state.doc;
  let markerLines: Set<number> | null = null;
  // Continuation lines move only inside items that have a shift; the other lines of a long list
  // are not read. Lines and items both go in document order: the owner of a line is the last
  // item starting at or before it, or the innermost of that item's parents still reaching it.
  // An item starting inside one walked already lies within it in the text (the tree's links may
  // have changed with the moves, the text has not).
  let walkedTo = -1;
  const shifted = cx.shift.size ? [...cx.shift.keys()].sort((a, b) => a.from - b.from) : [];
  for (const top of shifted) {
    if (top.from < walkedTo) continue;
    const endLine = doc.lineAt(Math.min(top.to, tree.to));
    if (endLine.number === top.lineNumber) continue;
    walkedTo = top.to;
    markerLines ??= new Set(items.map((i) => i.lineFrom));
    let next = top.index;
    let lineFrom = top.lineFrom;
    for (const iter = doc.iterLines(top.lineNumber, endLine.number + 1); !iter.next().done; ) {
      const text = iter.value;
      const from = lineFrom;
      lineFrom += text.length + 1;
      if (from >= tree.to) break;
      if (markerLines.has(from) || text.trim() === "") continue;
      while (next < items.length && items[next].from <= from) next++;
      let owner: ListTreeItem | null = items[next - 1];
      while (owner && owner.to < from) owner = owner.parent;
      if (!owner || owner === removed) continue;
      const fn = cx.shift.get(owner);
      if (!fn) continue;
      let at = from;
      if (tree.outerDepth > 0) {
        const outer = lineMarks(state, from, tree.syntax).marks.slice(0, tree.outerDepth);
        if (outer.length < tree.outerDepth || outer.some((m) => !m.present)) continue;
        at = outer[outer.length - 1].to;
      }
      const ws = /^[ \t]*/.exec(text.slice(at - from))![0];
      const mapped = fn(ws);
      if (mapped !== ws) changes.push({ from: at, to: at + ws.length, insert: textOf(mapped) });
    }
  }
  return { changes, sorted: changes.length === ofItems || inOrder(changes) };
}

function applyMoves(state: EditorState, cx: MoveContext, extra: Change[] = [], removed?: ListTreeItem) {
  for (const list of cx.renumber) renumberList(cx, list);
  computeLeads(cx);
  const { changes: marks, sorted } = emitChanges(state, cx, removed);
  // In position order the change set is built in one pass instead of composed from pieces. The
  // items' own changes come in that order; continuation lines and extra changes come after them.
  const specs = extra.length || !sorted ? [...marks, ...extra].sort((a, b) => a.from - b.from) : marks;
  return ChangeSet.of(specs, state.doc.length);
}

function inOrder(changes: Change[]): boolean {
  for (let i = 1; i < changes.length; i++) if (changes[i].from < changes[i - 1].from) return false;
  return true;
}

function transaction(state: EditorState, changes: ChangeSet, selection?: EditorSelection): TransactionSpec {
  return {
    changes,
    selection: selection ?? state.selection.map(changes, 1),
    scrollIntoView: true,
    userEvent: "input",
  };
}

/** The lines a selection range touches, leaving out a last line it only reaches the start of. */
function touchedLines(state: EditorState): number[] {
  const lines: number[] = [];
  for (const r of state.selection.ranges) {
    const a = state.doc.lineAt(r.from).number;
    let b = state.doc.lineAt(r.to).number;
    if (!r.empty && b > a && state.doc.line(b).from === r.to) b--;
    for (let n = a; n <= b; n++) lines.push(n);
  }
  return [...new Set(lines)].sort((x, y) => x - y);
}

function sameNode(a: SyntaxNode, item: ListTreeItem) {
  return a.from === item.from && a.to === item.to;
}

/** Tab, Shift-Tab, Mod-] and Mod-[ in a list. */
export function indentListItems(state: EditorState, dir: "more" | "less"): ListResult {
  if (state.readOnly) return null;
  // Items of the trees read so far by their start, so the lines of a long selection find theirs at once.
  const read = new Map<number, { tree: ListTree; item: ListTreeItem }>();
  const touched = new Map<ListTree, ListTreeItem[]>();
  const lines = touchedLines(state);
  // One tree for every line: one grown further for a later line would read the lists again,
  // differently, and move their items twice.
  const syntax = ensureSyntaxTree(state, state.doc.line(lines[lines.length - 1]).from);
  for (const n of lines) {
    const node = listItemAtLine(state, state.doc.line(n).from, syntax);
    if (!node) continue;
    let found = read.get(node.from);
    if (!found || !sameNode(node, found.item)) {
      const built = listTree(state, node, syntax);
      if (!built) return null;
      // A single line needs only its own item; the lines of a selection look theirs up.
      if (lines.length > 1) for (const i of built.items) read.set(i.from, { tree: built, item: i });
      const item = lines.length > 1 ? read.get(node.from)?.item : built.at;
      if (!item || !sameNode(node, item)) return null;
      found = { tree: built, item };
    }
    const { tree, item } = found;
    const list = touched.get(tree) ?? [];
    if (!list.includes(item)) list.push(item);
    touched.set(tree, list);
  }
  if (touched.size === 0) return null;
  const specs: ChangeSet[] = [];
  let movedAny = false;
  for (const [tree, list] of touched) {
    const cx = newContext(tree);
    const tops = list
      .filter((item) => {
        for (let p = item.parent; p; p = p.parent) if (list.includes(p)) return false;
        return true;
      })
      .sort((a, b) => a.from - b.from);
    let moved = false;
    for (const item of tops) moved = (dir === "more" ? indentItem(cx, item) : outdentItem(cx, item)) || moved;
    if (!moved) continue;
    movedAny = true;
    specs.push(applyMoves(state, cx));
  }
  if (!movedAny) return "noop";
  let changes = specs[0];
  for (const c of specs.slice(1)) changes = changes.compose(c.map(changes));
  return transaction(state, changes);
}

function cursorItem(state: EditorState): { tree: ListTree; item: ListTreeItem } | null {
  const syntax = ensureSyntaxTree(state, state.selection.main.head);
  const node = listItemAtLine(state, state.selection.main.head, syntax);
  if (!node) return null;
  const tree = listTree(state, node, syntax);
  const item = tree?.at;
  return tree && item ? { tree, item } : null;
}

/** Enter on an empty list item: outdent it, or end the list at the top level. */
export function exitEmptyListItem(state: EditorState): ListResult {
  if (state.readOnly || state.selection.ranges.length !== 1 || !state.selection.main.empty) return null;
  const found = cursorItem(state);
  if (!found) return null;
  const { tree, item } = found;
  const head = state.selection.main.head;
  const line = state.doc.lineAt(head);
  if (!item.emptyLine || item.children.length || head < item.markTo || item.lineFrom !== line.from) return null;
  if (state.doc.lineAt(item.to).number !== line.number) return null;
  const cx = newContext(tree);
  if (item.parent) {
    outdentItem(cx, item);
    return transaction(state, applyMoves(state, cx));
  }
  tree.roots.splice(tree.roots.indexOf(item), 1);
  cx.renumber.add(null);
  const changes = applyMoves(state, cx, [{ from: item.leadFrom, to: line.to, insert: Text.empty }], item);
  return transaction(state, changes, EditorSelection.single(changes.mapPos(item.leadFrom, -1)));
}

function isFolded(state: EditorState, range: { from: number; to: number }): boolean {
  let folded = false;
  foldedRanges(state).between(range.from, range.from, (from) => {
    if (from === range.from) folded = true;
  });
  return folded;
}

/** Enter at the end of a folded item's first line: a new item after its hidden lines. */
export function newItemAfterFold(state: EditorState): ListResult {
  if (state.readOnly || state.selection.ranges.length !== 1 || !state.selection.main.empty) return null;
  const head = state.selection.main.head;
  const line = state.doc.lineAt(head);
  if (head !== line.to) return null;
  const syntax = ensureSyntaxTree(state, head);
  const node = listItemAtLine(state, head, syntax);
  if (!node) return null;
  const mark = node.getChild("ListMark");
  if (!mark || mark.from < line.from || mark.from > line.to) return null;
  const fold = listItemFoldRange(state, node);
  if (!fold || !isFolded(state, fold)) return null;
  const tree = listTree(state, node, syntax);
  const item = tree?.at;
  if (!tree || !item) return null;
  const delim = item.markText[item.markText.length - 1];
  const marker = (item.ordered ? `${(item.number ?? 0) + 1}${delim}` : item.markText) + (item.task ? " [ ]" : "");
  const insert = "\n" + tree.prefix + item.lead + marker + " ";
  const specs: ChangeSpec[] = [{ from: fold.to, insert }];
  if (item.ordered) {
    const list = siblingsOf(tree, item.parent);
    let next = (item.number ?? 0) + 2;
    for (const sib of list.slice(list.indexOf(item) + 1)) {
      if (!sib.ordered || sib.markText[sib.markText.length - 1] !== delim) break;
      const m = `${next}${delim}`;
      if (m !== sib.markText) specs.push({ from: sib.markFrom, to: sib.markTo, insert: m });
      next++;
    }
  }
  const changes = ChangeSet.of(specs, state.doc.length);
  return transaction(state, changes, EditorSelection.single(fold.to + insert.length));
}
