// The heading index of an editor document, followed from version to version: an edit rescans the
// lines it touched and shifts the entries after them, instead of scanning the whole text again.
import type { EditorState, Text } from "@codemirror/state";
import { SEP } from "./anchorPaths";
import { isFenceLine } from "./frontmatter";
import type { HeadingEntry } from "./headingEntry";
import { anchorAt, chainKeys, hashText, newTables, pathPlain, tables, uniqueAt } from "./headingResolve";
import { Collector, type FrontState, lead, scanText, wideOrControl } from "./headings";

/** What the index of a document keeps to follow the document's next versions. */
interface DocIndex extends FrontState {
  doc: Text;
  leaves: readonly Text[];
  index: HeadingEntry[];
}

const byDoc = new WeakMap<Text, HeadingEntry[]>();
// The documents indexed last (a few editors may take turns), each a
// starting point for the index of a later version of it.
const recent: DocIndex[] = [];
const RECENT = 4;
// Past these sizes of a change, a fresh scan is as quick as following it.
const MAX_CHANGED_CHARS = 1 << 16;
const MAX_CHANGED_LINES = 2000;

export function headingIndexOf(state: EditorState): HeadingEntry[] {
  const doc = state.doc;
  let index = byDoc.get(doc);
  if (index) return index;
  const leaves = leavesOf(doc, []);
  let next: DocIndex | null = null;
  // The first document that differs from this one in a small part is taken
  // for its earlier version, and this one replaces it.
  let at = -1;
  for (let i = 0; i < recent.length && at < 0; i++) {
    const change = changedRange(recent[i].doc, recent[i].leaves, doc, leaves);
    if (!change) continue;
    at = i;
    next = followEdit(recent[i], change, doc, leaves);
  }
  next ??= scanDoc(doc, leaves);
  index = next.index;
  byDoc.set(doc, index);
  if (at >= 0) recent.splice(at, 1);
  recent.unshift(next);
  if (recent.length > RECENT) recent.pop();
  return index;
}

// Up to this length a document's headings are found at once wherever they are asked for.
const SCAN_AT_ONCE = 1 << 16;

/**
 * Whether the headings of the state's document are known or quick to find: short, indexed, or an
 * edit of a document indexed lately. A long document's first scan can wait for its first frame.
 */
export function headingIndexReady(state: EditorState): boolean {
  const doc = state.doc;
  return doc.length <= SCAN_AT_ONCE || byDoc.has(doc) || recent.some((r) => edgeLeaf(r.doc, 0) === edgeLeaf(doc, 0) || edgeLeaf(r.doc, -1) === edgeLeaf(doc, -1));
}

function edgeLeaf(text: Text, side: 0 | -1): Text {
  while (text.children) text = text.children[side === 0 ? 0 : text.children.length - 1];
  return text;
}

function leavesOf(text: Text, out: Text[]): Text[] {
  const children = text.children;
  if (children) for (const child of children) leavesOf(child, out);
  else out.push(text);
  return out;
}

/** buildHeadingIndex of a document, read line by line from its tree. */
function scanDoc(doc: Text, leaves: readonly Text[]): DocIndex {
  let c = new Collector(doc.length);
  let lineCount = scanLeaves(c, leaves);
  if (lineCount < 0) {
    c = new Collector(doc.length);
    lineCount = scanText(c, doc.toString());
  }
  const index = c.finish(lineCount);
  return { doc, leaves, index, fmTo: c.fmTo, line1Fence: c.line1Fence, line2To: c.line2To, unclosed: c.unclosed };
}

/**
 * Feeds the lines a leaf keeps in its array of lines, the quickest read of
 * a document (its cursor takes twice as long, its text five times). The
 * array is not a documented part of a leaf, so each one is checked against
 * the leaf's own counts; -1 when a leaf does not have it, else the number of
 * lines.
 */
function scanLeaves(c: Collector, leaves: readonly Text[]): number {
  let pos = 0;
  let lineNo = 1;
  for (let l = 0; l < leaves.length; l++) {
    const leaf = leaves[l];
    const lines = (leaf as unknown as { text?: unknown }).text;
    if (!Array.isArray(lines) || lines.length !== leaf.lines) return -1;
    const start = pos;
    const last = l === leaves.length - 1 ? lines.length - 1 : -1;
    // Each line fed counts with a line break after it: one too many for
    // the leaf, unless the leaf's last line is the empty end of the text,
    // which is left out (an LF at the very end starts no further line).
    let extra = 1;
    for (let i = 0; i < lines.length; i++) {
      const s: unknown = lines[i];
      if (typeof s !== "string") return -1;
      if (i === last && s.length === 0) {
        extra = 0;
        break;
      }
      // Body lines are passed over here, without a call per line.
      if (lineNo <= 2 || c.unclosed || lead(s)) c.line(s, 0, s.length, pos, lineNo);
      pos += s.length + 1;
      lineNo++;
    }
    if (pos - start - extra !== leaf.length) return -1;
  }
  return lineNo - 1;
}

/**
 * The index of `doc` from the index of an earlier version of it, when the
 * edit between them touches no line that can matter to fences or front
 * matter. Without a heading line in it the headings are the same and only
 * move; with one, the headings around it are kept and its lines read again.
 * Null when that does not hold (a full scan follows).
 */
function followEdit(prev: DocIndex, change: Change, doc: Text, leaves: readonly Text[]): DocIndex | null {
  const old = prev.doc;
  const { fromA, toA, fromB, toB } = change;
  if (fromA === toA && fromB === toB) return { ...prev, doc, leaves };
  // Front matter stays as it was when the edit keeps off the lines that decide it.
  let front: FrontState = prev;
  let closable = false;
  if (prev.fmTo < 0) {
    if (!isFenceLine(doc.line(1).text)) {
      front = { fmTo: -1, line1Fence: false, line2To: Infinity, unclosed: false };
    } else if (!(prev.line1Fence && fromA > prev.line2To)) {
      return null;
    } else {
      closable = prev.unclosed;
    }
  } else if (fromA <= prev.fmTo) {
    return null;
  }
  const a1 = old.lineAt(fromA).number;
  const a2 = old.lineAt(toA).number;
  const b1 = doc.lineAt(fromB).number;
  const b2 = doc.lineAt(toB).number;
  if (a2 - a1 + b2 - b1 > MAX_CHANGED_LINES) return null;
  // A fence line anywhere in the edit, or one that closes open front
  // matter, can change every line after it.
  let quiet = true;
  for (const s of old.iterLines(a1, a2 + 1)) {
    const c = lead(s);
    if (c === 96 || c === 126) return null;
    if (c) quiet = false;
  }
  for (const s of doc.iterLines(b1, b2 + 1)) {
    const c = lead(s);
    if (c === 96 || c === 126 || (closable && isFenceLine(s))) return null;
    if (c) quiet = false;
  }
  const delta = doc.length - old.length;
  const lineDelta = b2 - b1 - (a2 - a1);
  let index: HeadingEntry[] | null;
  if (quiet) {
    index = shifted(prev.index, toA, delta, lineDelta, old.length, doc);
    const table = tables.get(prev.index);
    if (table && index !== prev.index) tables.set(index, table);
    const flags = pathPlain.get(prev.index);
    if (flags && index !== prev.index) pathPlain.set(index, flags);
  } else {
    index = headingsEdited(prev.index, doc, a1, a2, b1, b2, delta, lineDelta);
    if (!index) return null;
  }
  return { ...front, doc, leaves, index };
}

/**
 * The index after an edit of heading lines (old lines a1..a2, new lines
 * b1..b2, no fence line among them): the headings before and after stay,
 * moved, and the new lines are read again. A heading on the old lines shows
 * that they lie outside any fence, and with no fence line in the edit so do
 * the new ones; without one, null.
 */
function headingsEdited(
  index: readonly HeadingEntry[],
  doc: Text,
  a1: number,
  a2: number,
  b1: number,
  b2: number,
  delta: number,
  lineDelta: number,
): HeadingEntry[] | null {
  let lo = 0;
  while (lo < index.length && index[lo].fromLine < a1) lo++;
  let hi = lo;
  while (hi < index.length && index[hi].fromLine <= a2) hi++;
  if (lo === hi) return null;
  // Retyping heading texts, the most common edit here, keeps every level
  // and so every section's bounds: only the texts and what hangs on them change.
  const read = new Collector(doc.length);
  let at = doc.line(b1).from;
  for (let lineNo = b1; lineNo <= b2; lineNo++) {
    const s = doc.line(lineNo).text;
    read.body(s, 0, s.length, at, lineNo);
    at += s.length + 1;
  }
  const got = read.entries;
  if (got.length === hi - lo && got.every((g, k) => g.level === index[lo + k].level)) {
    return retitled(index, doc, lo, got, delta, lineDelta);
  }
  const c = new Collector(doc.length);
  for (let n = 0; n < lo; n++) {
    const e = index[n];
    c.add(e.text, e.level, e.from, e.bodyFrom, e.fromLine);
  }
  let pos = doc.line(b1).from;
  let lineNo = b1;
  for (const s of doc.iterLines(b1, b2 + 1)) {
    c.body(s, 0, s.length, pos, lineNo++);
    pos += s.length + 1;
  }
  for (let n = hi; n < index.length; n++) {
    const e = index[n];
    c.add(e.text, e.level, e.from + delta, e.bodyFrom + delta, e.fromLine + lineDelta);
  }
  return c.finish(lineCountOf(doc));
}

/** Whether a heading text is plain by itself: non-empty, no escapes or selectors, nothing to trim. */
function ownPlain(text: string): boolean {
  if (text.length === 0) return false;
  for (let n = 0; n < text.length; n++) {
    const ch = text.charCodeAt(n);
    if (ch === 92 || ch === 35 || ch === 58) return false;
  }
  return !(wideOrControl(text.charCodeAt(0)) || wideOrControl(text.charCodeAt(text.length - 1))) || text === text.trim();
}

/**
 * The index after the headings index[lo..] were retyped as `got`, at the
 * same levels. Entries keep their paths unless a heading above them in its
 * section was retyped, and an entry that neither moved nor changed is kept as
 * it is. Anchors are decided again for all, as they depend on other headings.
 */
function retitled(
  index: readonly HeadingEntry[],
  doc: Text,
  lo: number,
  got: readonly HeadingEntry[],
  delta: number,
  lineDelta: number,
): HeadingEntry[] {
  const count = index.length;
  const hi = lo + got.length;
  const prevTables = tables.get(index);
  const prevPlain = pathPlain.get(index);
  const texts = new Array<string>(count);
  const hashes = new Array<number>(count);
  const plain = new Uint8Array(count);
  // Per entry: its path differs from the one it had.
  const renamed = new Uint8Array(count);
  // What anchors are decided on (texts and paths): the entry itself unless renamed.
  const named = new Array<HeadingEntry>(count);
  const length = doc.length;
  const lineCount = lineCountOf(doc);
  const from = new Int32Array(count);
  const bodyFrom = new Int32Array(count);
  const fromLine = new Int32Array(count);
  const to = new Int32Array(count).fill(length);
  const toLine = new Int32Array(count).fill(lineCount);
  const stack: number[] = [];
  for (let n = 0; n < count; n++) {
    const e = index[n];
    const edited = n >= lo && n < hi;
    const src = edited ? got[n - lo] : e;
    const f = n < lo || edited ? src.from : e.from + delta;
    const fl = n < lo || edited ? src.fromLine : e.fromLine + lineDelta;
    bodyFrom[n] = n < lo || edited ? src.bodyFrom : e.bodyFrom + delta;
    from[n] = f;
    fromLine[n] = fl;
    while (stack.length && index[stack[stack.length - 1]].level >= e.level) {
      const closed = stack.pop()!;
      to[closed] = f;
      toLine[closed] = fl - 1;
    }
    const parent = stack.length ? stack[stack.length - 1] : -1;
    stack.push(n);
    const text = src.text;
    texts[n] = text;
    hashes[n] = !edited && prevTables ? prevTables.exact.hashes[n] : hashText(text);
    const re = (edited && text !== e.text) || (parent >= 0 && renamed[parent] === 1);
    plain[n] = re || !prevPlain ? (ownPlain(text) && (parent < 0 || plain[parent]) ? 1 : 0) : prevPlain[n];
    if (!re) {
      named[n] = e;
      continue;
    }
    renamed[n] = 1;
    let segments: string[];
    let path: string;
    if (parent >= 0) {
      const ps = named[parent].segments;
      segments = new Array<string>(ps.length + 1);
      for (let k = 0; k < ps.length; k++) segments[k] = ps[k];
      segments[ps.length] = text;
      path = named[parent].path + SEP + text;
    } else {
      segments = [text];
      path = text;
    }
    named[n] = {
      text,
      level: e.level,
      path,
      segments,
      anchor: null,
      fromLine: fl,
      toLine: 0,
      from: f,
      bodyFrom: bodyFrom[n],
      to: 0,
    };
  }
  const t = newTables(chainKeys(texts, hashes));
  const out = new Array<HeadingEntry>(count);
  for (let n = 0; n < count; n++) {
    const d = named[n];
    const anchor = plain[n] && uniqueAt(named, t, n) ? d.path : anchorAt(named, t, d, n);
    const e = index[n];
    if (renamed[n]) {
      d.anchor = anchor;
      d.to = to[n];
      d.toLine = toLine[n];
      out[n] = d;
      continue;
    }
    if (anchor === e.anchor && from[n] === e.from && bodyFrom[n] === e.bodyFrom && to[n] === e.to && fromLine[n] === e.fromLine && toLine[n] === e.toLine) {
      out[n] = e;
      continue;
    }
    // Spelled out rather than spread: the same shape as a built entry, and quicker to make.
    out[n] = {
      text: e.text,
      level: e.level,
      path: e.path,
      segments: e.segments,
      anchor,
      fromLine: fromLine[n],
      toLine: toLine[n],
      from: from[n],
      bodyFrom: bodyFrom[n],
      to: to[n],
    };
  }
  // The tables and flags go by entry number and text alone, so the kept entries share them.
  tables.set(out, t);
  pathPlain.set(out, plain);
  return out;
}

/** The index's line count of a document: an LF at the very end starts no further line. */
function lineCountOf(doc: Text): number {
  const length = doc.length;
  return length === 0 ? 0 : doc.lines - (doc.sliceString(length - 1) === "\n" ? 1 : 0);
}

interface Change {
  fromA: number;
  toA: number;
  fromB: number;
  toB: number;
}

/**
 * Where two documents differ: old[fromA..toA] became new[fromB..toB], the
 * rest being equal (fromA equals fromB). Found from the leaves the two trees
 * share, then refined on the characters of the leaves between. Null when the
 * differing part is too large to be worth following.
 */
function changedRange(old: Text, oldLeaves: readonly Text[], doc: Text, leaves: readonly Text[]): Change | null {
  const na = oldLeaves.length;
  const nb = leaves.length;
  let p = 0;
  let head = 0;
  while (p < na && p < nb && oldLeaves[p] === leaves[p]) head += oldLeaves[p++].length + 1;
  let q = 0;
  let tail = 0;
  while (q < na - p && q < nb - p && oldLeaves[na - 1 - q] === leaves[nb - 1 - q]) {
    tail += oldLeaves[na - 1 - q++].length + 1;
  }
  // Whole shared leaves, without the line breaks that join them to the rest.
  const pre = Math.max(0, head - 1);
  const post = Math.max(0, tail - 1);
  const endA = old.length - post;
  const endB = doc.length - post;
  if (endA - pre + (endB - pre) > MAX_CHANGED_CHARS) return null;
  const midA = old.sliceString(pre, endA);
  const midB = doc.sliceString(pre, endB);
  const n = Math.min(midA.length, midB.length);
  let c1 = 0;
  while (c1 < n && midA.charCodeAt(c1) === midB.charCodeAt(c1)) c1++;
  let c2 = 0;
  while (c2 < n - c1 && midA.charCodeAt(midA.length - 1 - c2) === midB.charCodeAt(midB.length - 1 - c2)) c2++;
  return { fromA: pre + c1, toA: endA - c2, fromB: pre + c1, toB: endB - c2 };
}

/**
 * The entries moved by an edit that ends at `toA` in the old text and
 * changes the length by `delta` and the line count by `lineDelta`. The
 * edit lies on no heading line, so a heading starts either before it or
 * after it. Entries that do not move are kept as they are.
 */
function shifted(
  index: HeadingEntry[],
  toA: number,
  delta: number,
  lineDelta: number,
  oldLength: number,
  doc: Text,
): HeadingEntry[] {
  const length = doc.length;
  const lineCount = lineCountOf(doc);
  let out: HeadingEntry[] | null = null;
  for (let n = 0; n < index.length; n++) {
    const e = index[n];
    const after = e.from > toA;
    const open = e.to === oldLength;
    const from = after ? e.from + delta : e.from;
    const fromLine = after ? e.fromLine + lineDelta : e.fromLine;
    const to = open ? length : e.to > toA ? e.to + delta : e.to;
    const toLine = open ? lineCount : e.to > toA ? e.toLine + lineDelta : e.toLine;
    // An edit that keeps lengths (a ticked task box) moves nothing.
    if (from === e.from && fromLine === e.fromLine && to === e.to && toLine === e.toLine) continue;
    out ??= index.slice();
    // Spelled out rather than spread: the same shape as a built entry, and
    // several times quicker to make.
    out[n] = {
      text: e.text,
      level: e.level,
      path: e.path,
      segments: e.segments,
      anchor: e.anchor,
      fromLine,
      toLine,
      from,
      bodyFrom: after ? e.bodyFrom + delta : e.bodyFrom,
      to,
    };
  }
  return out ?? index;
}
