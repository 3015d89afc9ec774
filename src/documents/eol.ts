export type Eol = "\n" | "\r\n";

export interface SplitText {
  content: string;
  eol: Eol;
  bom: boolean;
  /** A file with both line ends: for each line break of the content, in order, 1 where the file
   * has CR LF. Null when every break is `eol`. */
  mixed: Uint8Array | null;
}

const BOM = "\uFEFF";

/**
 * The editor's form of a file's text: no leading byte-order mark and LF line ends. One CR LF is
 * enough to call the file CR LF; a lone CR is left alone. A file with both ends keeps which is
 * which, so that saving it changes no line the user left alone.
 */
export function splitEolBom(text: string): SplitText {
  const bom = text.startsWith(BOM);
  let content = bom ? text.slice(1) : text;
  const eol: Eol = content.includes("\r\n") ? "\r\n" : "\n";
  let mixed: Uint8Array | null = null;
  if (eol === "\r\n") {
    mixed = endsOf(content);
    content = content.replace(/\r\n/g, "\n");
  }
  return { content, eol, bom, mixed };
}

// Null when every LF of the text follows a CR.
function endsOf(text: string): Uint8Array | null {
  let breaks = 0;
  let bare = false;
  for (let at = text.indexOf("\n"); at >= 0; at = text.indexOf("\n", at + 1)) {
    breaks++;
    if (at === 0 || text.charCodeAt(at - 1) !== 13) bare = true;
  }
  if (!bare) return null;
  const ends = new Uint8Array(breaks);
  let i = 0;
  for (let at = text.indexOf("\n"); at >= 0; at = text.indexOf("\n", at + 1)) {
    ends[i++] = at > 0 && text.charCodeAt(at - 1) === 13 ? 1 : 0;
  }
  return ends;
}

/** The file's form of editor text: every LF as the chosen line end, the mark in front when asked. */
export function joinEolBom(content: string, eol: Eol, bom: boolean): string {
  const body = eol === "\r\n" ? content.replace(/\n/g, "\r\n") : content;
  return bom ? BOM + body : body;
}

export interface JoinedText {
  text: string;
  eol: Eol;
  mixed: Uint8Array | null;
}

/** The line breaks of the file as it was saved: its text (LF form) and its ends. */
export interface SavedEnds {
  content: string;
  eol: Eol;
  mixed: Uint8Array | null;
}

/**
 * The file's form of editor text for a file saved before as `saved`. A file of one line end is
 * written with it everywhere; in a file with both, every line the user left keeps its own end and
 * a line the user made takes the end of the line it was made in. Answers the ends written too.
 */
export function joinLineEnds(content: string, saved: SavedEnds, bom: boolean): JoinedText {
  if (saved.mixed === null) return { text: joinEolBom(content, saved.eol, bom), eol: saved.eol, mixed: null };
  const ends = mapEnds(saved.content, saved.mixed, content, saved.eol === "\r\n" ? 1 : 0);
  const lines = content.split("\n");
  let crlf = 0;
  for (const e of ends) crlf += e;
  const body =
    crlf === 0 ? content : crlf === ends.length ? lines.join("\r\n") : lines.map((l, i) => (i < ends.length && ends[i] ? l + "\r" : l)).join("\n");
  const text = bom ? BOM + body : body;
  if (ends.length === 0) return { text, eol: saved.eol, mixed: null };
  if (crlf === ends.length) return { text, eol: "\r\n", mixed: null };
  if (crlf === 0) return { text, eol: "\n", mixed: null };
  return { text, eol: saved.eol, mixed: ends };
}

// The most line edits between a save and the one before it that are told apart one by one;
// beyond them the lines between the first and last edit take their ends by position.
const MAX_LINE_EDITS = 2000;

/** The ends of `after`'s line breaks, taken from `before`'s where a line was kept or edited. */
export function mapEnds(before: string, beforeEnds: Uint8Array, after: string, fallback: number): Uint8Array {
  const a = before.split("\n");
  const b = after.split("\n");
  // Old line of each new line, or -1 for a line made new.
  const from = new Int32Array(b.length).fill(-1);
  let p = 0;
  while (p < a.length && p < b.length && a[p] === b[p]) from[p] = p++;
  let s = 0;
  while (s < a.length - p && s < b.length - p && a[a.length - 1 - s] === b[b.length - 1 - s]) {
    from[b.length - 1 - s] = a.length - 1 - s;
    s++;
  }
  const pairs = matchLines(a.slice(p, a.length - s), b.slice(p, b.length - s), MAX_LINE_EDITS);
  for (const [i, j] of pairs ?? []) from[p + j] = p + i;

  const endOf = (i: number) => (i < 0 ? fallback : i < beforeEnds.length ? beforeEnds[i] : i > 0 ? beforeEnds[i - 1] : fallback);
  const ends = new Uint8Array(Math.max(0, b.length - 1));
  let lastOld = -1;
  for (let j = 0; j < b.length; ) {
    if (from[j] >= 0) {
      if (j < ends.length) ends[j] = endOf(from[j]);
      lastOld = from[j++];
      continue;
    }
    // A run of new lines in place of the old lines between the kept ones around it.
    let runEnd = j;
    while (runEnd < b.length && from[runEnd] < 0) runEnd++;
    const first = lastOld + 1;
    const end = runEnd < b.length ? from[runEnd] : a.length;
    const paired = Math.min(end - first, runEnd - j);
    // Edited lines keep their ends. They are paired with the old ones from the start of the run
    // or from its end, whichever pairs lines alike; a line made beside them (typed above or
    // below, or broken off) takes the end of the nearest of them.
    let fromStart = 0;
    let fromEnd = 0;
    for (let t = 0; t < paired; t++) {
      fromStart += likeness(b[j + t], a[first + t]);
      fromEnd += likeness(b[runEnd - 1 - t], a[end - 1 - t]);
    }
    const atEnd = fromEnd > fromStart;
    for (let t = 0; t < runEnd - j; t++) {
      const line = j + t;
      if (line >= ends.length) break;
      let old: number;
      if (paired === 0) old = lastOld >= 0 ? lastOld : first;
      else if (!atEnd) old = t < paired ? first + t : first + paired - 1;
      else {
        const back = runEnd - 1 - line;
        old = back < paired ? end - 1 - back : end - paired;
      }
      ends[line] = endOf(old);
    }
    j = runEnd;
  }
  return ends;
}

// How alike two lines are: the length of their common start and end.
function likeness(x: string, y: string): number {
  const n = Math.min(x.length, y.length);
  let p = 0;
  while (p < n && x.charCodeAt(p) === y.charCodeAt(p)) p++;
  let q = 0;
  while (q < n - p && x.charCodeAt(x.length - 1 - q) === y.charCodeAt(y.length - 1 - q)) q++;
  return p + q;
}

/**
 * Myers' diff of two lists of lines: the pairs [i, j] of lines kept, in order, or null when the
 * lists differ in more than `maxEdits` lines.
 */
export function matchLines(a: string[], b: string[], maxEdits: number): Array<[number, number]> | null {
  const n = a.length;
  const m = b.length;
  if (n === 0 || m === 0) return [];
  const x = a;
  const y = b;
  const max = Math.min(n + m, maxEdits);
  const off = max + 1;
  const v = new Int32Array(2 * max + 3);
  const trace: Int32Array[] = [];
  for (let d = 0; d <= max; d++) {
    trace.push(v.slice());
    for (let k = -d; k <= d; k += 2) {
      let i = k === -d || (k !== d && v[off + k - 1] < v[off + k + 1]) ? v[off + k + 1] : v[off + k - 1] + 1;
      let j = i - k;
      while (i < n && j < m && x[i] === y[j]) i++, j++;
      v[off + k] = i;
      if (i >= n && j >= m) return backtrack(trace, off, n, m, x, y, d);
    }
  }
  return null;

  function backtrack(tr: Int32Array[], o: number, i0: number, j0: number, xs: string[], ys: string[], dEnd: number) {
    const pairs: Array<[number, number]> = [];
    let i = i0;
    let j = j0;
    for (let d = dEnd; d > 0; d--) {
      const prev = tr[d];
      const k = i - j;
      const down = k === -d || (k !== d && prev[o + k - 1] < prev[o + k + 1]);
      const pk = down ? k + 1 : k - 1;
      const pi = prev[o + pk];
      const pj = pi - pk;
      const si = down ? pi : pi + 1;
      const sj = si - k;
      while (i > si && j > sj) pairs.push([--i, --j]);
      i = pi;
      j = pj;
    }
    while (i > 0 && j > 0 && xs[i - 1] === ys[j - 1]) pairs.push([--i, --j]);
    return pairs.reverse();
  }
}
