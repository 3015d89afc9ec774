// The heading index: the ATX headings of a plain text with their sections,
// and heading paths (`Install::Setup`, `A#2`) that address them. It reads the
// text, not the syntax tree, so the editor, the bridge and lazily loaded
// panels all agree.
import type { EditorState, Text } from "@codemirror/state";
import { frontmatterRange } from "./frontmatter";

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

interface Fence {
  ch: number;
  len: number;
}

const isBlank = (c: number) => c === 32 || c === 9;

// The line scanners read the text in place, the line being from..end and
// `i` its first non-space; no line is sliced out of the text.

/** Fence opened by a line (0-3 spaces, 3+ backticks or tildes), or null. */
function fenceOpen(text: string, i: number, end: number): Fence | null {
  const ch = text.charCodeAt(i);
  let j = i;
  while (j < end && text.charCodeAt(j) === ch) j++;
  const len = j - i;
  if (len < 3) return null;
  if (ch === 96) {
    const tick = text.indexOf("`", j);
    if (tick >= 0 && tick < end) return null;
  }
  return { ch, len };
}

function fenceCloses(text: string, i: number, end: number, fence: Fence): boolean {
  if (text.charCodeAt(i) !== fence.ch) return false;
  let j = i;
  while (j < end && text.charCodeAt(j) === fence.ch) j++;
  if (j - i < fence.len) return false;
  for (; j < end; j++) if (!isBlank(text.charCodeAt(j))) return false;
  return true;
}

/** The text of an ATX heading whose `#` run ends at `j`. */
function headingText(text: string, j: number, end: number): string {
  let b = end;
  while (b > j && isBlank(text.charCodeAt(b - 1))) b--;
  // A closing run of `#` counts only after a blank, so `# a#` keeps its `#`
  // and `# #` is empty.
  let k = b;
  while (k > j && text.charCodeAt(k - 1) === 35) k--;
  if (k < b && k > j && isBlank(text.charCodeAt(k - 1))) {
    b = k;
    while (b > j && isBlank(text.charCodeAt(b - 1))) b--;
  }
  let a = j;
  while (a < b && isBlank(text.charCodeAt(a))) a++;
  return text.slice(a, b);
}

let memoText: string | null = null;
let memoIndex: HeadingEntry[] = [];

export function buildHeadingIndex(text: string): HeadingEntry[] {
  if (text === memoText) return memoIndex;
  const entries: HeadingEntry[] = [];
  const fm = frontmatterRange(text);
  let start = fm ? fm.bodyFrom : 0;
  let lineNo = fm ? fm.closeLine + 1 : 1;
  if (fm && fm.to >= text.length) start = text.length;
  let fence: Fence | null = null;
  const length = text.length;
  while (start < length) {
    let end = text.indexOf("\n", start);
    if (end < 0) end = length;
    // Only lines whose first non-space (within 3) is `#`, a backtick or a
    // tilde can matter; skip the rest without slicing.
    let i = start;
    while (i < end && i - start < 3 && text.charCodeAt(i) === 32) i++;
    const c = text.charCodeAt(i);
    if (i < end && (c === 35 || c === 96 || c === 126)) {
      if (fence) {
        if (fenceCloses(text, i, end, fence)) fence = null;
      } else if (c !== 35) {
        fence = fenceOpen(text, i, end);
      } else {
        let j = i;
        while (j < end && text.charCodeAt(j) === 35) j++;
        const level = j - i;
        if (level <= 6 && (j === end || isBlank(text.charCodeAt(j)))) {
          entries.push({
            text: headingText(text, j, end),
            level,
            path: "",
            segments: [],
            anchor: null,
            fromLine: lineNo,
            toLine: 0,
            from: start,
            bodyFrom: end < length ? end + 1 : length,
            to: length,
          });
        }
      }
    }
    start = end + 1;
    lineNo++;
  }
  const lineCount = lineNo - 1;
  // Paths from a stack of open ancestors; sections end at the next heading
  // of the same or a higher level.
  const stack: HeadingEntry[] = [];
  // Whether a heading's whole path is plain text (see plainSegments), kept
  // per heading so that each text is looked at once.
  const plain = new Uint8Array(entries.length);
  const plainStack: number[] = [];
  for (let n = 0; n < entries.length; n++) {
    const e = entries[n];
    while (stack.length && stack[stack.length - 1].level >= e.level) {
      plainStack.pop();
      const closed = stack.pop()!;
      closed.to = e.from;
      closed.toLine = e.fromLine - 1;
    }
    stack.push(e);
    const parent = stack.length > 1 ? stack[stack.length - 2] : null;
    e.segments = parent ? [...parent.segments, e.text] : [e.text];
    e.path = parent ? parent.path + SEP + e.text : e.text;
    plain[n] = (!parent || plainStack[plainStack.length - 1]) && plainText(e.text) ? 1 : 0;
    plainStack.push(plain[n]);
  }
  for (const open of stack) {
    open.to = length;
    open.toLine = lineCount;
  }
  entries.forEach((e, n) => {
    e.anchor = e.text !== "" && plain[n] && uniquePath(entries, e) ? e.path : headingAnchor(entries, e);
  });
  memoText = text;
  memoIndex = entries;
  return entries;
}

const byDoc = new WeakMap<Text, HeadingEntry[]>();

export function headingIndexOf(state: EditorState): HeadingEntry[] {
  let index = byDoc.get(state.doc);
  if (!index) {
    index = buildHeadingIndex(state.doc.toString());
    byDoc.set(state.doc, index);
  }
  return index;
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

// Entries by the text of their last segment, built once per index; longer
// suffixes are checked on that short list, so no key strings are built.
// A single entry is stored as itself; most texts occur once, and the table
// is rebuilt with every index.
type Bucket = HeadingEntry | HeadingEntry[];
const suffixTables = new WeakMap<readonly HeadingEntry[], Map<string, Bucket>>();

function suffixTable(index: readonly HeadingEntry[]): Map<string, Bucket> {
  let table = suffixTables.get(index);
  if (!table) {
    table = new Map();
    for (const e of index) {
      const found = table.get(e.text);
      if (found === undefined) table.set(e.text, e);
      else if (Array.isArray(found)) found.push(e);
      else table.set(e.text, [found, e]);
    }
    suffixTables.set(index, table);
  }
  return table;
}

function bucket(index: readonly HeadingEntry[], text: string): readonly HeadingEntry[] | undefined {
  const found = suffixTable(index).get(text);
  return found === undefined ? undefined : Array.isArray(found) ? found : [found];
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

/** Entries whose last segments equal `segments` (unescaped): exact first, else ignoring case. */
export function matchHeadingSuffix(index: readonly HeadingEntry[], segments: readonly string[]): HeadingEntry[] {
  const k = segments.length;
  if (k === 0) return [];
  const candidates = bucket(index, segments[k - 1]);
  if (candidates) {
    const exact = k === 1 ? candidates.slice() : candidates.filter((e) => endsWith(e.segments, segments, false));
    if (exact.length) return exact;
  }
  const want = segments.map((s) => s.toLowerCase());
  return index.filter((e) => endsWith(e.segments, want, true));
}

function outcome(matches: HeadingEntry[]): HeadingResolution {
  if (matches.length === 0) return { kind: "notFound" };
  if (matches.length === 1) return { kind: "hit", heading: matches[0] };
  return { kind: "ambiguous", candidates: matches };
}

export function resolveHeading(index: readonly HeadingEntry[], path: string): HeadingResolution {
  const segs = splitAnchorPath(path.trim());
  if (segs.length === 0) return { kind: "notFound" };
  const last = segs[segs.length - 1];
  const sel = duplicateSelector(last);
  if (sel) {
    const base = [...segs.slice(0, -1), sel.base].map(unescapeAnchorSegment);
    const matches = matchHeadingSuffix(index, base);
    if (matches.length >= 2) {
      return sel.n >= 1 && sel.n <= matches.length
        ? { kind: "hit", heading: matches[sel.n - 1] }
        : { kind: "notFound" };
    }
  }
  return outcome(matchHeadingSuffix(index, segs.map(unescapeAnchorSegment)));
}

function hits(index: readonly HeadingEntry[], path: string, entry: HeadingEntry): boolean {
  const r = resolveHeading(index, path);
  return r.kind === "hit" && r.heading === entry;
}

/** A text that a path spells as it stands: no escapes, selectors or trimming. */
function plainText(s: string): boolean {
  return s !== "" && s === s.trim() && !/[\\#:]/.test(s);
}

function plainSegments(segs: readonly string[]): boolean {
  return segs.every(plainText);
}

/** Whether `entry` is the only entry ending in exactly its own segments. */
function uniquePath(index: readonly HeadingEntry[], entry: HeadingEntry): boolean {
  const found = suffixTable(index).get(entry.text);
  if (!Array.isArray(found)) return true;
  let count = 0;
  for (const c of found) if (endsWith(c.segments, entry.segments, false) && ++count > 1) return false;
  return true;
}

export function headingAnchor(index: readonly HeadingEntry[], entry: HeadingEntry): string | null {
  if (entry.text === "") return null;
  // The common case, decided without parsing the path: plain texts whose
  // full path no other heading shares.
  if (plainSegments(entry.segments) && uniquePath(index, entry)) return entry.path;
  const a = entry.path;
  const b = entry.segments.map(escapeAnchorSegment).join(SEP);
  if (hits(index, a, entry)) return a;
  if (hits(index, b, entry)) return b;
  let lastFormed: string | null = null;
  for (const p of [a, b]) {
    const segs = splitAnchorPath(p);
    if (segs.length === 0) continue;
    const k = matchHeadingSuffix(index, segs.map(unescapeAnchorSegment)).indexOf(entry) + 1;
    if (k === 0) continue;
    const c = `${p}#${k}`;
    lastFormed = c;
    if (hits(index, c, entry)) return c;
  }
  return lastFormed ?? b;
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
