// What live mode draws of lines it has not drawn yet, for the editor's height estimates: the
// characters its marks hide (link targets, emphasis and code marks, heading and quote marks) and
// the lines drawn taller or shorter than text (headings, code blocks). Read from the text with a
// scan of each line, not from the syntax tree, which does not reach text not parsed yet; the only
// state carried from line to line is whether a fenced code block is open. Counts are kept per node
// of the document's rope, so an edit counts again only the nodes it made.
import type { Extension, Facet, Text } from "@codemirror/state";
import { EditorView } from "@codemirror/view";
import { CODE_BLOCK_EDGE, CODE_SIZE, HEADINGS, TEXT_LINE } from "../../early/liveLook";
import { blockStart, fenceClosesAt, fenceOpenAt, headingLevelAt, htmlBlockAt, htmlBlockEnds, listMarkAt, quoteMarkAt } from "../../early/lineKinds";
import { MAX_NESTING, tooLongToFormat } from "../syntax/markdown";

/**
 * Over a range of lines: source characters not drawn as text (fewer where drawn wider), line
 * heights beyond one a line, and the rows the lines wrap to, each line from its drawn characters.
 */
export interface DrawnCount {
  hidden: number;
  extra: number;
  rows: number;
}

export interface DrawnText {
  /** Lines `from`..`to` (numbers from 1, inclusive) of `doc`, wrapped at `lineLength` characters (0: not wrapped). */
  lines(doc: Text, from: number, to: number, lineLength: number): DrawnCount;
}

/**
 * The block a line starts in: "" outside code and HTML; in a fenced code block its fence's
 * character repeated its length; in an HTML block "<" and the number of its kind in HTML_BLOCKS.
 */
type Fence = string;

export interface DrawnLine {
  hidden: number;
  extra: number;
  /** The fence the next line starts in. */
  fence: Fence;
}

// A heading draws its own size at its own line height where that is taller than the text's line.
// Code block lines are drawn at the code's size, the first and last with its edge more.
const CODE_EDGE = (CODE_BLOCK_EDGE * CODE_SIZE) / TEXT_LINE;
// A link with no text draws a short label of its target in its place.
const FALLBACK_LABEL = 24;

/** The state after a line whose HTML block starts at `pos` (it may end on that line); null when none starts there. */
function htmlBlockState(text: string, pos: number): Fence | null {
  const kind = htmlBlockAt(text, pos);
  if (kind < 0) return null;
  return htmlBlockEnds(kind, text) ? "" : "<" + kind;
}

const fenceText = (f: { ch: number; len: number }): Fence => String.fromCharCode(f.ch).repeat(f.len);
const fenceOf = (fence: Fence) => ({ ch: fence.charCodeAt(0), len: fence.length });

const HEADING_CLOSE = /[ \t](#+)[ \t]*$/;
// Sticky: tried at a place in the line, without cutting the line there.
const TASK = /\[[ xX]\][ \t]/y;
const MARKUP = /[[*_`~#>!<]/;
const INLINE = /[\\`[!<*_~]/g;
const AUTOLINK = /<(?:[A-Za-z][A-Za-z0-9+.-]{1,31}:[^\s<>]*|[^\s<>@]+@[^\s<>@]+)>/y;
const UNICODE_SPACE = /\s/;
const UNICODE_PUNCT = /[\p{P}\p{S}]/u;

function isSpace(c: string): boolean {
  const code = c.charCodeAt(0);
  return code === 32 || code === 9 || (code > 127 && UNICODE_SPACE.test(c));
}

function isPunct(c: string): boolean {
  const code = c.charCodeAt(0);
  if (code < 128) return (code >= 33 && code <= 47) || (code >= 58 && code <= 64) || (code >= 91 && code <= 96) || (code >= 123 && code <= 126);
  return UNICODE_PUNCT.test(c);
}

/** The match of a sticky pattern at `at` in `text`, or null. */
function at(re: RegExp, text: string, pos: number): RegExpExecArray | null {
  re.lastIndex = pos;
  return re.exec(text);
}

/** The end of the quote mark (with its indent) at `pos`, or -1. */
function quoteAt(text: string, pos: number): number {
  const i = blockStart(text, pos);
  return i < 0 ? -1 : quoteMarkAt(text, i);
}

/** The end of the list marker (with its indent and the blanks after it) at `pos`, or -1. */
function listAt(text: string, pos: number): number {
  const i = blockStart(text, pos);
  return i < 0 ? -1 : listMarkAt(text, i);
}

/** One line of text, started in `fence`: what live mode hides of it and its height beyond one line. */
export function drawnLine(text: string, fence: Fence): DrawnLine {
  if (fence[0] === "<") {
    // Drawn as written, but for the marks of the quotes it is in.
    let hidden = 0;
    for (let pos = 0, end; (end = quoteAt(text, pos)) >= 0; pos = end) hidden += end - blockStart(text, pos);
    return { hidden, extra: 0, fence: htmlBlockEnds(Number(fence.slice(1)), text) ? "" : fence };
  }
  if (fence) {
    const i = blockStart(text);
    if (i >= 0 && fenceClosesAt(text, i, text.length, fenceOf(fence))) return { hidden: text.trim().length, extra: CODE_SIZE - 1 + CODE_EDGE, fence: "" };
    return { hidden: 0, extra: CODE_SIZE - 1, fence };
  }
  if (!MARKUP.test(text)) return { hidden: 0, extra: 0, fence: "" };
  // A line that starts with a letter opens no block: straight to its inline marks.
  const indent = text.search(/\S|$/);
  const first = text.charCodeAt(indent);
  if (first === 60 && indent < 4) {
    const html = htmlBlockState(text, indent);
    if (html !== null) return { hidden: 0, extra: 0, fence: html };
  }
  if (!(first === 62 || first === 45 || first === 42 || first === 43 || first === 35 || first === 96 || first === 126 || (first >= 48 && first <= 57))) {
    return { hidden: inlineHidden(text, 0, text.length), extra: 0, fence: "" };
  }
  let pos = 0;
  let hidden = 0;
  // Containers first: quote marks hide with a space after them; list marks draw as wide as written.
  for (let levels = 0; ; levels++) {
    // Past the parser's nesting limit a further marker opens no block: the rest of the line is a
    // paragraph, its markers drawn as written.
    if (levels === MAX_NESTING && (quoteAt(text, pos) >= 0 || listAt(text, pos) >= 0)) {
      return { hidden: hidden + inlineHidden(text, pos, text.length), extra: 0, fence: "" };
    }
    const quote = quoteAt(text, pos);
    if (quote >= 0) {
      hidden += quote - blockStart(text, pos);
      pos = quote;
      continue;
    }
    const list = listAt(text, pos);
    if (list >= 0 && list < text.length) {
      pos = list;
      const task = at(TASK, text, pos);
      // A task's box is drawn about as wide as two characters.
      if (task) {
        hidden += task[0].length - 2;
        pos += task[0].length;
      }
      continue;
    }
    break;
  }
  const inner = pos > 0 ? htmlBlockState(text, pos) : null;
  if (inner !== null) return { hidden, extra: 0, fence: inner };
  const start = blockStart(text, pos);
  const open = start < 0 ? null : fenceOpenAt(text, start);
  if (open) return { hidden: hidden + open.len, extra: CODE_SIZE - 1 + CODE_EDGE, fence: fenceText(open) };
  const marks = start < 0 ? 0 : headingLevelAt(text, start);
  if (marks) {
    let end = text.length;
    const closing = HEADING_CLOSE.exec(text.slice(start + marks));
    if (closing) end -= closing[0].trimStart().length;
    // Past the marks and the one blank after them.
    const markEnd = Math.min(end, start + marks + (start + marks < text.length ? 1 : 0));
    hidden += markEnd - start + (text.length - end) + inlineHidden(text, markEnd, end);
    const h = HEADINGS[marks - 1];
    const shown = text.length - hidden;
    const height = Math.max(TEXT_LINE, h.size * (h.lineHeight ?? TEXT_LINE)) / TEXT_LINE;
    return { hidden: hidden - shown * (h.size - 1), extra: height - 1, fence: "" };
  }
  return { hidden: hidden + inlineHidden(text, pos, text.length), extra: 0, fence: "" };
}

/** The end of the backtick run at `i`. */
function runEnd(s: string, i: number, ch: string): number {
  while (i < s.length && s[i] === ch) i++;
  return i;
}

// What a line's count may still scan. Openers that never close (100,000 "[", or "[a](b" over and
// over) would each scan to the line's end; past the budget the rest of the line counts as drawn,
// which only makes the estimate of such a line rougher.
let budget = 0;
const BUDGET_BASE = 10_000;
const BUDGET_PER_CHAR = 8;

/** The first `ch` in s[from, to), or -1, within the budget. */
function findIn(s: string, ch: string, from: number, to: number): number {
  for (let j = from; j < to; j++) {
    if (--budget < 0) return -1;
    if (s[j] === ch) return j;
  }
  return -1;
}

/** The end of a code span opening at `i` (its backticks included), or -1. */
function codeSpanEnd(s: string, i: number, to: number): number {
  const open = runEnd(s, i, "`") - i;
  for (let j = i + open; j < to; ) {
    if (--budget < 0) return -1;
    if (s[j] !== "`") {
      j++;
      continue;
    }
    const end = runEnd(s, j, "`");
    if (end - j === open) return end;
    j = end;
  }
  return -1;
}

/** A link's parts from its "[" at `i`: the "]" and the end after its ")", or null when it has no destination. */
function linkAt(s: string, i: number, to: number): { close: number; end: number; dest: number } | null {
  let depth = 0;
  let close = -1;
  for (let j = i + 1; j < to; j++) {
    if (--budget < 0) return null;
    const c = s[j];
    if (c === "\\") j++;
    else if (c === "`") {
      const end = codeSpanEnd(s, j, to);
      if (end > 0) j = end - 1;
      else j = runEnd(s, j, "`") - 1;
    } else if (c === "[") depth++;
    else if (c === "]") {
      if (depth === 0) {
        close = j;
        break;
      }
      depth--;
    }
  }
  if (close < 0 || s[close + 1] !== "(") return null;
  let j = close + 2;
  while (j < to && (s[j] === " " || s[j] === "\t")) j++;
  const destFrom = j;
  if (s[j] === "<") {
    const gt = findIn(s, ">", j, to);
    if (gt < 0 || gt >= to) return null;
    j = gt + 1;
  } else {
    for (let parens = 0; j < to; j++) {
      if (--budget < 0) return null;
      const c = s[j];
      if (c === "\\") j++;
      else if (c === "(") parens++;
      else if (c === ")") {
        if (parens === 0) break;
        parens--;
      } else if (c === " " || c === "\t") break;
    }
  }
  const dest = j - destFrom;
  while (j < to && (s[j] === " " || s[j] === "\t")) j++;
  const q = s[j];
  if (q === '"' || q === "'" || q === "(") {
    const endQ = findIn(s, q === "(" ? ")" : q, j + 1, to);
    if (endQ < 0 || endQ >= to) return null;
    j = endQ + 1;
    while (j < to && (s[j] === " " || s[j] === "\t")) j++;
  }
  if (s[j] !== ")") return null;
  return { close, end: j + 1, dest };
}

interface Run {
  ch: string;
  left: number;
}

/** Characters of s[from, to) that live mode hides: code and emphasis marks, link brackets and targets, images. */
export function inlineHidden(s: string, from: number, to: number): number {
  // Drawn as written, the parser's rule.
  if (tooLongToFormat(to - from)) return 0;
  budget = BUDGET_BASE + BUDGET_PER_CHAR * (to - from);
  return hiddenIn(s, from, to);
}

function hiddenIn(s: string, from: number, to: number): number {
  let hidden = 0;
  const open: Run[] = [];
  for (let i = from; i < to; ) {
    if (budget < 0) break;
    // Straight to the next character that may open or close something.
    INLINE.lastIndex = i;
    const next = INLINE.exec(s);
    if (!next || next.index >= to) break;
    i = next.index;
    const c = s[i];
    if (c === "\\") {
      i += 2;
    } else if (c === "`") {
      const end = codeSpanEnd(s, i, to);
      if (end < 0) i = runEnd(s, i, "`");
      else {
        hidden += 2 * (runEnd(s, i, "`") - i);
        i = end;
      }
    } else if (c === "[" || (c === "!" && s[i + 1] === "[")) {
      const image = c === "!";
      const link = linkAt(s, image ? i + 1 : i, to);
      if (!link) {
        i += image ? 2 : 1;
        continue;
      }
      const textFrom = (image ? i + 1 : i) + 1;
      // An image draws as a picture, none of its source as text.
      if (image) hidden += link.end - i;
      else if (link.close === textFrom) hidden += link.end - i - Math.min(link.dest, FALLBACK_LABEL);
      else hidden += 1 + (link.end - link.close) + hiddenIn(s, textFrom, link.close);
      i = link.end;
    } else if (c === "<") {
      const auto = at(AUTOLINK, s, i);
      if (auto && i + auto[0].length <= to) {
        hidden += 2;
        i += auto[0].length;
      } else i++;
    } else if (c === "*" || c === "_" || c === "~") {
      const end = runEnd(s, i, c);
      const len = end - i;
      const before = i > 0 ? s[i - 1] : " ";
      const after = end < s.length ? s[end] : " ";
      const left = !isSpace(after) && (!isPunct(after) || isSpace(before) || isPunct(before));
      const right = !isSpace(before) && (!isPunct(before) || isSpace(after) || isPunct(after));
      const canOpen = c === "_" ? left && (!right || isPunct(before)) : left;
      const canClose = c === "_" ? right && (!left || isPunct(after)) : right;
      let remaining = len;
      if (c === "~" && len !== 2) {
        i = end;
        continue;
      }
      if (canClose) {
        for (let k = open.length - 1; k >= 0 && remaining > 0; k--) {
          if (--budget < 0) break;
          if (open[k].ch !== c) continue;
          const used = Math.min(open[k].left, remaining);
          hidden += 2 * used;
          remaining -= used;
          open[k].left -= used;
          open.length = open[k].left ? k + 1 : k;
          break;
        }
      }
      if (canOpen && remaining > 0) open.push({ ch: c, left: remaining });
      i = end;
    } else i++;
  }
  return hidden;
}

/** The rows a line of `chars` drawn characters wraps to at `lineLength` (0: not wrapping), as the editor estimates a line. */
export function wrappedRows(chars: number, lineLength: number): number {
  return lineLength > 0 ? 1 + Math.max(0, Math.ceil((chars - lineLength) / Math.max(1, lineLength - 5))) : 1;
}

interface Summary {
  /** Entry fence of each part (a child, or a leaf's line), and the counts before it; one more entry for the end. */
  fences: Fence[];
  hidden: Float64Array;
  extra: Float64Array;
  /** A branch's first line of each child, and its line count at the end; null for a leaf. */
  lineAt: Int32Array | null;
  /** A leaf's drawn characters of each line. */
  chars: Float64Array | null;
  /** Wrapped rows before each part, by line length (the widths the editor has had). */
  rows: Map<number, Float64Array>;
}

const outside = new WeakMap<Text, Summary>();
const inside = new WeakMap<Text, Map<Fence, Summary>>();

function leafLines(leaf: Text): string[] {
  // A leaf of CodeMirror's rope holds its lines as an array; read through the public API otherwise.
  const held = (leaf as unknown as { text?: unknown }).text;
  if (Array.isArray(held) && held.length === leaf.lines) return held as string[];
  const out: string[] = [];
  for (const it = leaf.iterLines(); !it.next().done; ) out.push(it.value);
  return out;
}

function summarize(node: Text, fence: Fence): Summary {
  const children = node.children;
  const n = children ? children.length : node.lines;
  const fences: Fence[] = new Array(n + 1);
  const hidden = new Float64Array(n + 1);
  const extra = new Float64Array(n + 1);
  fences[0] = fence;
  let lineAt: Int32Array | null = null;
  let chars: Float64Array | null = null;
  if (children) {
    lineAt = new Int32Array(n + 1);
    children.forEach((child, i) => {
      const s = summary(child, fences[i]);
      fences[i + 1] = s.fences[s.fences.length - 1];
      hidden[i + 1] = hidden[i] + total(s.hidden);
      extra[i + 1] = extra[i] + total(s.extra);
      lineAt![i + 1] = lineAt![i] + child.lines;
    });
  } else {
    chars = new Float64Array(n);
    const lines = leafLines(node);
    for (let i = 0; i < n; i++) {
      const text = lines[i];
      const wider = tabsWider(text) - joinedNarrower(text);
      // Most lines have no markup: counted here without a call.
      if (!fences[i] && !MARKUP.test(text)) {
        fences[i + 1] = "";
        hidden[i + 1] = hidden[i] - wider;
        extra[i + 1] = extra[i];
        chars[i] = text.length + wider;
        continue;
      }
      const d = drawnLine(text, fences[i]);
      fences[i + 1] = d.fence;
      hidden[i + 1] = hidden[i] + d.hidden - wider;
      extra[i + 1] = extra[i] + d.extra;
      chars[i] = text.length - d.hidden + wider;
    }
  }
  return { fences, hidden, extra, lineAt, chars, rows: new Map() };
}

const total = (prefix: Float64Array) => prefix[prefix.length - 1];

// The editor's tab stops, every four columns: a run of tabs is drawn four characters wide each, and
// a line of 30,000 of them was estimated at a quarter of its rows, so the view kept measuring it.
const TAB_COLUMNS = 4;

/** How many characters wider than its length a line is drawn for its tabs (each counted a full stop wide). */
function tabsWider(text: string): number {
  let at = text.indexOf("\t");
  if (at < 0) return 0;
  let tabs = 0;
  for (; at >= 0; at = text.indexOf("\t", at + 1)) tabs++;
  return tabs * (TAB_COLUMNS - 1);
}

// A sequence of pictographs joined into one glyph (a family, a flag, a skin tone) is drawn about
// as wide as one pictograph, two characters, however many units it holds: a line of families
// counted at 11 each was estimated at five times its rows, and measured again and again.
const MAY_JOIN = /[\u200D\uFE0F]|\uD83C[\uDDE6-\uDDFF\uDFFB-\uDFFF]|\uDB40[\uDC20-\uDC7F]/;
const JOINED = /\p{RI}\p{RI}|\p{Extended_Pictographic}[\uFE0F\u20E3\p{Emoji_Modifier}\u{E0020}-\u{E007F}]*(?:\u200D\p{Extended_Pictographic}[\uFE0F\u20E3\p{Emoji_Modifier}\u{E0020}-\u{E007F}]*)*/gu;

/** How many characters narrower than its length a line is drawn for its joined pictographs. */
function joinedNarrower(text: string): number {
  if (!MAY_JOIN.test(text)) return 0;
  let narrower = 0;
  for (const m of text.matchAll(JOINED)) if (m[0].length > 2) narrower += m[0].length - 2;
  return narrower;
}

function summary(node: Text, fence: Fence): Summary {
  if (!fence) {
    let s = outside.get(node);
    if (!s) outside.set(node, (s = summarize(node, fence)));
    return s;
  }
  let byFence = inside.get(node);
  if (!byFence) inside.set(node, (byFence = new Map()));
  let s = byFence.get(fence);
  if (!s) byFence.set(fence, (s = summarize(node, fence)));
  return s;
}

/** The wrapped rows before each part of `node` at `lineLength`. */
function rowsOf(node: Text, s: Summary, lineLength: number): Float64Array {
  let rows = s.rows.get(lineLength);
  if (rows) return rows;
  const n = s.fences.length - 1;
  rows = new Float64Array(n + 1);
  for (let i = 0; i < n; i++) {
    let part: number;
    if (s.chars) part = wrappedRows(s.chars[i], lineLength);
    else {
      const child = node.children![i];
      part = total(rowsOf(child, summary(child, s.fences[i]), lineLength));
    }
    rows[i + 1] = rows[i] + part;
  }
  // A few widths at most are worth keeping; a resize goes through many.
  if (s.rows.size > 3) s.rows.clear();
  s.rows.set(lineLength, rows);
  return rows;
}

/** The counts of the first `count` lines of `node`, started in `fence`, added to `out`. */
function addFirst(node: Text, fence: Fence, count: number, lineLength: number, out: DrawnCount): void {
  for (;;) {
    const s = summary(node, fence);
    const rows = rowsOf(node, s, lineLength);
    if (!s.lineAt || count >= node.lines) {
      const at = Math.min(count, s.fences.length - 1);
      out.hidden += s.hidden[at];
      out.extra += s.extra[at];
      out.rows += rows[at];
      return;
    }
    // The child holding line `count`: the last whose first line is at or before it.
    let lo = 0;
    let hi = s.lineAt.length - 2;
    while (lo < hi) {
      const mid = (lo + hi + 1) >> 1;
      if (s.lineAt[mid] <= count) lo = mid;
      else hi = mid - 1;
    }
    out.hidden += s.hidden[lo];
    out.extra += s.extra[lo];
    out.rows += rows[lo];
    count -= s.lineAt[lo];
    fence = s.fences[lo];
    node = node.children![lo];
    if (count === 0) return;
  }
}

/** The count live mode draws. */
export const liveDrawnText: DrawnText = {
  lines(doc, from, to, lineLength) {
    const out = { hidden: 0, extra: 0, rows: 0 };
    if (to < from) return out;
    addFirst(doc, "", Math.min(to, doc.lines), lineLength, out);
    const upTo = { hidden: 0, extra: 0, rows: 0 };
    if (from > 1) addFirst(doc, "", from - 1, lineLength, upTo);
    out.hidden -= upTo.hidden;
    out.extra -= upTo.extra;
    out.rows -= upTo.rows;
    return out;
  },
};

/** The facet the fixed CodeMirror reads its estimates' drawn text from (see vendor/codemirror/fixes.ts). */
export const drawnTextFacet = (EditorView as unknown as { drawnText?: Facet<DrawnText | null, DrawnText | null> }).drawnText;

/** Estimates the heights of lines not drawn yet from what live mode draws of them. */
// A page built without the fixes (a script page of the benchmarks) keeps CodeMirror's own estimates.
export const liveDrawnEstimates: Extension = drawnTextFacet ? drawnTextFacet.of(liveDrawnText) : [];
