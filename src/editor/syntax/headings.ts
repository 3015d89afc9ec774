// The heading index: the ATX headings of a plain text with their sections,
// and heading paths (`Install::Setup`, `A#2`) that address them. It reads the
// text, not the syntax tree, so the editor, the bridge and lazily loaded
// panels all agree.
import type { EditorState, Text } from "@codemirror/state";
import { fenceClosesAt, fenceOpenAt, headingLevelAt, type Fence } from "../../early/lineKinds";
import { isFenceLine, opensFrontmatter } from "./frontmatter";

export interface HeadingEntry {
  text: string;
  level: number;
  path: string;
  segments: string[];
  anchor: string | null;
  fromLine: number;
  toLine: number;
  from: number;
  bodyFrom: number;
  to: number;
}

export type HeadingResolution =
  | { kind: "hit"; heading: HeadingEntry }
  | { kind: "ambiguous"; candidates: HeadingEntry[] }
  | { kind: "notFound" };

const SEP = "::";

const isBlank = (c: number) => c === 32 || c === 9;

// The line scanners read a line in place, the line being str[start..end) and
// `i` its first non-space; no line is sliced out of the text.

/**
 * The first character of a line that matters to the headings: `#`, a
 * backtick or a tilde as its first non-space within three, else 0. Every
 * other line is body text that no rule of the index looks at.
 */
function lead(str: string): number {
  const end = str.length;
  let i = 0;
  while (i < end && i < 3 && str.charCodeAt(i) === 32) i++;
  if (i >= end) return 0;
  const c = str.charCodeAt(i);
  return c === 35 || c === 96 || c === 126 ? c : 0;
}

const isFenceAt = (str: string, start: number, end: number) =>
  str.charCodeAt(start) === 45 && isFenceLine(str.slice(start, end));

/** Code units at the ends of a text that only `trim` can judge. */
const wideOrControl = (c: number) => c <= 32 || c >= 0x80;

/** How the top of a text decides front matter (the rule of frontmatterRange). */
interface FrontState {
  /** End of the closing `---` line, or -1 without front matter. */
  fmTo: number;
  line1Fence: boolean;
  /** End of line 2 when line 1 is a fence line, else Infinity. */
  line2To: number;
  /** Line 2 let the block open, and no line closed it. */
  unclosed: boolean;
}

/**
 * Collects the headings of the lines fed to it in order. Front matter is
 * decided on the way: lines count as body until a closing `---` line makes
 * them front matter, and the collection starts again after it.
 */
class Collector implements FrontState {
  entries: HeadingEntry[] = [];
  /** Per entry: its text and the text's hash, and whether its whole path is plain text. */
  texts: string[] = [];
  hashes: number[] = [];
  plain: number[] = [];
  fmTo = -1;
  line1Fence = false;
  line2To = Infinity;
  unclosed = false;
  private stack: HeadingEntry[] = [];
  private plainStack: number[] = [];
  private fence: Fence | null = null;

  constructor(readonly length: number) {}

  line(str: string, start: number, end: number, pos: number, lineNo: number): void {
    if ((lineNo <= 2 || this.unclosed) && this.front(str, start, end, pos, lineNo)) return;
    this.body(str, start, end, pos, lineNo);
  }

  /** A line below any front matter. */
  body(str: string, start: number, end: number, pos: number, lineNo: number): void {
    let i = start;
    while (i < end && i - start < 3 && str.charCodeAt(i) === 32) i++;
    if (i >= end) return;
    const c = str.charCodeAt(i);
    if (c !== 35 && c !== 96 && c !== 126) return;
    if (this.fence) {
      if (fenceClosesAt(str, i, end, this.fence)) this.fence = null;
    } else if (c !== 35) {
      this.fence = fenceOpenAt(str, i, end);
    } else {
      const level = headingLevelAt(str, i, end);
      if (level) this.heading(str, i + level, end, level, pos, pos + end - start, lineNo);
    }
  }

  /** Front matter on lines 1 and 2 and while it is open; true when the line closes it. */
  private front(str: string, start: number, end: number, pos: number, lineNo: number): boolean {
    if (lineNo === 1) {
      this.line1Fence = isFenceAt(str, start, end);
      return false;
    }
    if (lineNo === 2) {
      if (!this.line1Fence) return false;
      this.line2To = pos + end - start;
      this.unclosed = opensFrontmatter(str.slice(start, end));
    }
    if (!this.unclosed || !isFenceAt(str, start, end)) return false;
    this.unclosed = false;
    this.fmTo = pos + end - start;
    this.entries = [];
    this.texts = [];
    this.hashes = [];
    this.plain = [];
    this.stack = [];
    this.plainStack = [];
    this.fence = null;
    return true;
  }

  private heading(str: string, j: number, end: number, level: number, from: number, lineEnd: number, fromLine: number) {
    // The text: blanks after the `#` run and at the end dropped, and a
    // closing run of `#` only after a blank, so `# a#` keeps its `#` and
    // `# #` is empty.
    let b = end;
    while (b > j && isBlank(str.charCodeAt(b - 1))) b--;
    let k = b;
    while (k > j && str.charCodeAt(k - 1) === 35) k--;
    if (k < b && k > j && isBlank(str.charCodeAt(k - 1))) {
      b = k;
      while (b > j && isBlank(str.charCodeAt(b - 1))) b--;
    }
    let a = j;
    while (a < b && isBlank(str.charCodeAt(a))) a++;
    this.add(str.slice(a, b), level, from, lineEnd < this.length ? lineEnd + 1 : this.length, fromLine);
  }

  /** A heading, given in document order. */
  add(text: string, level: number, from: number, bodyFrom: number, fromLine: number): void {
    // One look at the characters gives the text's hash and whether a path
    // spells it as it stands (no escapes, selectors or trimming).
    let h = 0;
    let plain = text.length > 0 ? 1 : 0;
    for (let n = 0; n < text.length; n++) {
      const ch = text.charCodeAt(n);
      h = (Math.imul(h, 31) + ch) | 0;
      if (ch === 92 || ch === 35 || ch === 58) plain = 0;
    }
    if (plain && (wideOrControl(text.charCodeAt(0)) || wideOrControl(text.charCodeAt(text.length - 1))) && text !== text.trim()) {
      plain = 0;
    }
    const stack = this.stack;
    while (stack.length && stack[stack.length - 1].level >= level) {
      const closed = stack.pop()!;
      this.plainStack.pop();
      closed.to = from;
      closed.toLine = fromLine - 1;
    }
    const parent = stack.length ? stack[stack.length - 1] : null;
    let segments: string[];
    if (parent) {
      const ps = parent.segments;
      segments = new Array<string>(ps.length + 1);
      for (let n = 0; n < ps.length; n++) segments[n] = ps[n];
      segments[ps.length] = text;
      if (!this.plainStack[this.plainStack.length - 1]) plain = 0;
    } else {
      segments = [text];
    }
    const entry: HeadingEntry = {
      text,
      level,
      path: parent ? parent.path + SEP + text : text,
      segments,
      anchor: null,
      fromLine,
      toLine: 0,
      from,
      bodyFrom,
      to: this.length,
    };
    stack.push(entry);
    this.plainStack.push(plain);
    this.entries.push(entry);
    this.texts.push(text);
    this.hashes.push(h);
    this.plain.push(plain);
  }

  /** Ends the open sections and sets the anchors. */
  finish(lineCount: number): HeadingEntry[] {
    for (const open of this.stack) open.toLine = lineCount;
    const entries = this.entries;
    const t = newTables(chainKeys(this.texts, this.hashes));
    tables.set(entries, t);
    pathPlain.set(entries, Uint8Array.from(this.plain));
    for (let n = 0; n < entries.length; n++) {
      const e = entries[n];
      // The common case, decided without parsing a path: plain texts whose
      // full path no other heading ends in.
      e.anchor = this.plain[n] && uniqueAt(entries, t, n) ? e.path : anchorAt(entries, t, e, n);
    }
    return entries;
  }
}

/** Feeds the lines of a text; the number of lines. */
function scanText(c: Collector, text: string): number {
  const length = text.length;
  let lineNo = 1;
  for (let start = 0; start < length; lineNo++) {
    let end = text.indexOf("\n", start);
    if (end < 0) end = length;
    c.line(text, start, end, start, lineNo);
    start = end + 1;
  }
  return lineNo - 1;
}

/**
 * The level of an ATX heading line read on its own (0 when it is none), by the index's rule: up to
 * three spaces, one to six `#`, then a blank or the line's end. Whether the line lies in a fence or in
 * front matter is for the caller to know.
 */
export function headingLineLevel(line: string): number {
  let i = 0;
  while (i < line.length && i < 3 && line.charCodeAt(i) === 32) i++;
  return headingLevelAt(line, i);
}

/** Whether a line can open or close a fence (its lead is a backtick or a tilde). */
export function mayBeFenceLine(line: string): boolean {
  const c = lead(line);
  return c === 96 || c === 126;
}

let memoText: string | null = null;
let memoIndex: HeadingEntry[] = [];

export function buildHeadingIndex(text: string): HeadingEntry[] {
  if (text === memoText) return memoIndex;
  const c = new Collector(text.length);
  const entries = c.finish(scanText(c, text));
  memoText = text;
  memoIndex = entries;
  return entries;
}

// ---- the index of an editor document ----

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

// ---- the path syntax ----

export function splitAnchorPath(path: string): string[] {
  const raw: string[] = [];
  let cur = "";
  for (let i = 0; i < path.length; i++) {
    const ch = path[i];
    if (ch === "\\" && i + 1 < path.length) {
      cur += ch + path[i + 1];
      i++;
    } else if (ch === ":" && path[i + 1] === ":") {
      raw.push(cur);
      cur = "";
      i++;
    } else {
      cur += ch;
    }
  }
  raw.push(cur);
  const segs = raw.map((s) => s.trim());
  let a = 0;
  let b = segs.length;
  while (a < b && segs[a] === "") a++;
  while (b > a && segs[b - 1] === "") b--;
  return segs.slice(a, b);
}

export function unescapeAnchorSegment(segment: string): string {
  if (!segment.includes("\\")) return segment;
  return segment.replace(/\\([\\#:])/g, "$1");
}

export function escapeAnchorSegment(text: string): string {
  let out = "";
  for (let i = 0; i < text.length; i++) {
    const ch = text[i];
    if (ch === "\\" || ch === "#") out += "\\";
    else if (ch === ":" && (i === 0 || i === text.length - 1 || text[i + 1] === ":")) out += "\\";
    out += ch;
  }
  return out;
}

/** The base and N of a trailing `#N` selector of a raw segment, or null. */
function duplicateSelector(segment: string): { base: string; n: number } | null {
  const m = /#(\d+)$/.exec(segment);
  if (!m) return null;
  const hash = m.index;
  if (hash === 0 || /\s/.test(segment[hash - 1])) return null;
  let slashes = 0;
  for (let i = hash - 1; i >= 0 && segment[i] === "\\"; i--) slashes++;
  if (slashes % 2 === 1) return null;
  return { base: segment.slice(0, hash), n: Number(m[1]) };
}

export function anchorForText(text: string): string {
  const segs = splitAnchorPath(text);
  if (
    segs.length === 1 &&
    segs[0] === text &&
    unescapeAnchorSegment(segs[0]) === text &&
    !duplicateSelector(segs[0])
  ) {
    return text;
  }
  return escapeAnchorSegment(text);
}

// Matching is served by tables built once per index. Entries are chained by
// the text of their last segment (an open-addressed table of entry numbers,
// whose hashes the scan already took); a long chain gets, when first asked,
// a map from each longer suffix of its entries' segments to the entries
// ending in it. Everything holds entry numbers, not entries, so an index
// whose entries only moved shares the tables of the one before.
interface Chains {
  keys: readonly string[];
  mask: number;
  /** 1 + the first entry with a key, 0 for a free slot. */
  slots: Int32Array;
  hashes: Int32Array;
  /** Per entry: the next entry with the same key, or -1. */
  next: Int32Array;
  /** Per entry: the first entry with its key. */
  first: Int32Array;
  /** Per first entry: the length of its chain. */
  count: Int32Array;
}

interface Tables {
  exact: Chains;
  /** The same by lower-cased text, for the case-insensitive step. */
  lower: Chains | null;
  members: Map<number, number[]>;
  suffixes: Map<number, Suffixes>;
}

interface Suffixes {
  map: Map<string, number[]>;
  /** Some entry of the chain has a NUL in a text and is not in the map. */
  odd: boolean;
}

const tables = new WeakMap<readonly HeadingEntry[], Tables>();
/** Per index: per entry, whether its whole path is plain text. */
const pathPlain = new WeakMap<readonly HeadingEntry[], Uint8Array>();
const NONE: readonly number[] = [];
// Chains up to this length are filtered in place rather than mapped.
const SHORT_CHAIN = 8;

function hashText(s: string): number {
  let h = 0;
  for (let i = 0; i < s.length; i++) h = (Math.imul(h, 31) + s.charCodeAt(i)) | 0;
  return h;
}

/** The first slot for a hash; mixed, as numbered texts hash to neighbours. */
function slotOf(h: number, mask: number): number {
  h = Math.imul(h ^ (h >>> 16), 0x85ebca6b);
  h = Math.imul(h ^ (h >>> 13), 0xc2b2ae35);
  return (h ^ (h >>> 16)) & mask;
}

function chainKeys(keys: readonly string[], hashes?: readonly number[]): Chains {
  const count = keys.length;
  let size = 16;
  while (size < count * 2) size <<= 1;
  const mask = size - 1;
  const slots = new Int32Array(size);
  const hs = new Int32Array(count);
  const next = new Int32Array(count).fill(-1);
  const first = new Int32Array(count);
  const counts = new Int32Array(count);
  // The last entry of each chain, by first entry.
  const last = new Int32Array(count);
  for (let n = 0; n < count; n++) {
    const key = keys[n];
    const h = hashes ? hashes[n] : hashText(key);
    hs[n] = h;
    for (let i = slotOf(h, mask); ; i = (i + 1) & mask) {
      const s = slots[i];
      if (s === 0) {
        slots[i] = n + 1;
        first[n] = last[n] = n;
        counts[n] = 1;
        break;
      }
      const f = s - 1;
      if (hs[f] === h && keys[f] === key) {
        next[last[f]] = n;
        last[f] = n;
        first[n] = f;
        counts[f]++;
        break;
      }
    }
  }
  return { keys, mask, slots, hashes: hs, next, first, count: counts };
}

/** The first entry whose key is `key`, or -1. */
function headOf(c: Chains, key: string): number {
  const h = hashText(key);
  for (let i = slotOf(h, c.mask); ; i = (i + 1) & c.mask) {
    const s = c.slots[i];
    if (s === 0) return -1;
    if (c.hashes[s - 1] === h && c.keys[s - 1] === key) return s - 1;
  }
}

function newTables(exact: Chains): Tables {
  return { exact, lower: null, members: new Map(), suffixes: new Map() };
}

function tablesOf(index: readonly HeadingEntry[]): Tables {
  let t = tables.get(index);
  if (!t) {
    t = newTables(chainKeys(index.map((e) => e.text)));
    tables.set(index, t);
  }
  return t;
}

function members(t: Tables, f: number): readonly number[] {
  let list = t.members.get(f);
  if (!list) {
    list = [];
    for (let m = f; m >= 0; m = t.exact.next[m]) list.push(m);
    t.members.set(f, list);
  }
  return list;
}

const hasNul = (s: string) => s.includes("\0");

/** The suffixes of two or more segments of the entries of chain `f`. */
function suffixesOf(index: readonly HeadingEntry[], t: Tables, f: number): Suffixes {
  const known = t.suffixes.get(f);
  if (known) return known;
  const map = new Map<string, number[]>();
  let odd = false;
  for (let m = f; m >= 0; m = t.exact.next[m]) {
    const segs = index[m].segments;
    // NUL joins the keys; a chain with an entry whose texts hold one is
    // filtered by hand.
    if (segs.some(hasNul)) {
      odd = true;
      continue;
    }
    let key = segs[segs.length - 1];
    for (let k = segs.length - 2; k >= 0; k--) {
      key = segs[k] + "\0" + key;
      const list = map.get(key);
      if (!list) map.set(key, [m]);
      else list.push(m);
    }
  }
  const out = { map, odd };
  t.suffixes.set(f, out);
  return out;
}

function endsWith(segs: readonly string[], suffix: readonly string[], fold: boolean): boolean {
  const k = suffix.length;
  if (segs.length < k) return false;
  for (let i = 0; i < k; i++) {
    const s = segs[segs.length - k + i];
    if ((fold ? s.toLowerCase() : s) !== suffix[i]) return false;
  }
  return true;
}

function filterChain(index: readonly HeadingEntry[], c: Chains, f: number, segs: readonly string[], fold: boolean) {
  const out: number[] = [];
  for (let m = f; m >= 0; m = c.next[m]) if (endsWith(index[m].segments, segs, fold)) out.push(m);
  return out;
}

/** The entries (by number, in document order) whose last segments are exactly `segs`. */
function exactMatches(index: readonly HeadingEntry[], t: Tables, segs: readonly string[]): readonly number[] {
  const k = segs.length;
  const f = headOf(t.exact, segs[k - 1]);
  if (f < 0) return NONE;
  if (k === 1) return members(t, f);
  if (t.exact.count[f] > SHORT_CHAIN && !segs.some(hasNul)) {
    const { map, odd } = suffixesOf(index, t, f);
    if (!odd) return map.get(segs.join("\0")) ?? NONE;
  }
  return filterChain(index, t.exact, f, segs, false);
}

function matchNumbers(index: readonly HeadingEntry[], t: Tables, segs: readonly string[]): readonly number[] {
  if (segs.length === 0) return NONE;
  const exact = exactMatches(index, t, segs);
  if (exact.length) return exact;
  t.lower ??= chainKeys(index.map((e) => e.text.toLowerCase()));
  const want = segs.map((s) => s.toLowerCase());
  const f = headOf(t.lower, want[want.length - 1]);
  return f < 0 ? NONE : filterChain(index, t.lower, f, want, true);
}

/** Entries whose last segments equal `segments` (unescaped): exact first, else ignoring case. */
export function matchHeadingSuffix(index: readonly HeadingEntry[], segments: readonly string[]): HeadingEntry[] {
  return matchNumbers(index, tablesOf(index), segments).map((n) => index[n]);
}

/** resolveHeading by entry numbers: none (notFound), one (hit) or more (ambiguous). */
function resolveNumbers(index: readonly HeadingEntry[], t: Tables, path: string): readonly number[] {
  const segs = splitAnchorPath(path.trim());
  if (segs.length === 0) return NONE;
  const sel = duplicateSelector(segs[segs.length - 1]);
  if (sel) {
    const base = [...segs.slice(0, -1), sel.base].map(unescapeAnchorSegment);
    const matches = matchNumbers(index, t, base);
    if (matches.length >= 2) return sel.n >= 1 && sel.n <= matches.length ? [matches[sel.n - 1]] : NONE;
  }
  return matchNumbers(index, t, segs.map(unescapeAnchorSegment));
}

export function resolveHeading(index: readonly HeadingEntry[], path: string): HeadingResolution {
  const found = resolveNumbers(index, tablesOf(index), path);
  if (found.length === 0) return { kind: "notFound" };
  if (found.length === 1) return { kind: "hit", heading: index[found[0]] };
  return { kind: "ambiguous", candidates: found.map((n) => index[n]) };
}

/** A text that a path spells as it stands: no escapes, selectors or trimming. */
function plainText(s: string): boolean {
  return s !== "" && s === s.trim() && !/[\\#:]/.test(s);
}

/** Whether entry `n` is the only entry ending in exactly its own segments. */
function uniqueAt(index: readonly HeadingEntry[], t: Tables, n: number): boolean {
  if (t.exact.count[t.exact.first[n]] === 1) return true;
  return exactMatches(index, t, index[n].segments).length === 1;
}

/** The place where `order` gives 0, by halving a range it ascends over, or -1. */
function bisect(length: number, order: (at: number) => number): number {
  let lo = 0;
  let hi = length - 1;
  while (lo <= hi) {
    const mid = (lo + hi) >> 1;
    const o = order(mid);
    if (o === 0) return mid;
    if (o < 0) lo = mid + 1;
    else hi = mid - 1;
  }
  return -1;
}

/** The entry's number in its index (entries stand in document order), or -1. */
function numberOf(index: readonly HeadingEntry[], entry: HeadingEntry): number {
  const n = bisect(index.length, (at) => (index[at] === entry ? 0 : index[at].from - entry.from || 1));
  return n >= 0 ? n : index.indexOf(entry);
}

function anchorAt(index: readonly HeadingEntry[], t: Tables, entry: HeadingEntry, n: number): string | null {
  if (entry.text === "") return null;
  const hits = (path: string) => {
    const r = resolveNumbers(index, t, path);
    return r.length === 1 && r[0] === n;
  };
  const a = entry.path;
  const b = entry.segments.map(escapeAnchorSegment).join(SEP);
  if (hits(a)) return a;
  if (hits(b)) return b;
  let lastFormed: string | null = null;
  for (const p of [a, b]) {
    const segs = splitAnchorPath(p);
    if (segs.length === 0) continue;
    const matches = matchNumbers(index, t, segs.map(unescapeAnchorSegment));
    const k = bisect(matches.length, (at) => matches[at] - n) + 1;
    if (k === 0) continue;
    const c = `${p}#${k}`;
    lastFormed = c;
    if (hits(c)) return c;
  }
  return lastFormed ?? b;
}

export function headingAnchor(index: readonly HeadingEntry[], entry: HeadingEntry): string | null {
  if (entry.text === "") return null;
  const t = tablesOf(index);
  const n = numberOf(index, entry);
  // The common case, decided without parsing a path: plain texts whose full
  // path no other heading ends in.
  if (n >= 0 && entry.segments.every(plainText) && uniqueAt(index, t, n)) return entry.path;
  return anchorAt(index, t, entry, n);
}

/** The last heading at or before `pos`, or null before the first one. */
export function headingAt(index: readonly HeadingEntry[], pos: number): HeadingEntry | null {
  let lo = 0;
  let hi = index.length - 1;
  let found: HeadingEntry | null = null;
  while (lo <= hi) {
    const mid = (lo + hi) >> 1;
    if (index[mid].from <= pos) {
      found = index[mid];
      lo = mid + 1;
    } else {
      hi = mid - 1;
    }
  }
  return found;
}

/** Where navigation to a heading path lands: a hit, else the first candidate. */
export function headingTarget(index: readonly HeadingEntry[], path: string): HeadingEntry | null {
  const r = resolveHeading(index, path);
  if (r.kind === "hit") return r.heading;
  if (r.kind === "ambiguous") return r.candidates[0];
  return null;
}
