// The heading index of a plain text: the scan that finds its ATX headings with their sections and
// paths. It reads the text, not the syntax tree, so the editor, the bridge and lazily loaded
// panels all agree.
import type { EditorState, Text } from "@codemirror/state";
import { fenceClosesAt, fenceOpenAt, headingLevelAt, type Fence } from "../../early/lineKinds";
import { SEP } from "./anchorPaths";
import { isFenceLine, opensFrontmatter } from "./frontmatter";
import type { HeadingEntry } from "./headingEntry";
import { anchorAt, chainKeys, newTables, pathPlain, tables, uniqueAt } from "./headingResolve";


const isBlank = (c: number) => c === 32 || c === 9;

// The line scanners read a line in place, the line being str[start..end) and
// `i` its first non-space; no line is sliced out of the text.

/**
 * The first character of a line that matters to the headings: `#`, a
 * backtick or a tilde as its first non-space within three, else 0. Every
 * other line is body text that no rule of the index looks at.
 */
export function lead(str: string): number {
  const end = str.length;
  let i = 0;
  while (i < end && i < 3 && str.charCodeAt(i) === 32) i++;
  if (i >= end) return 0;
  const c = str.charCodeAt(i);
  return c === 35 || c === 96 || c === 126 ? c : 0;
}

export const isFenceAt = (str: string, start: number, end: number) =>
  str.charCodeAt(start) === 45 && isFenceLine(str.slice(start, end));

/** Code units at the ends of a text that only `trim` can judge. */
export const wideOrControl = (c: number) => c <= 32 || c >= 0x80;

/** How the top of a text decides front matter (the rule of frontmatterRange). */
export interface FrontState {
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
export class Collector implements FrontState {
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
export function scanText(c: Collector, text: string): number {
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
