import type DiffMatchPatch from "diff-match-patch";
import { differingMiddle, type RemoteChange } from "./remote";

export type Dmp = DiffMatchPatch;

let loading: Promise<Dmp> | null = null;

/** diff-match-patch with its default settings, loaded from its own chunk on first use. */
export function loadDmp(): Promise<Dmp> {
  if (!loading) {
    loading = import("diff-match-patch").then((mod) => {
      const Ctor = (mod.default ?? mod) as unknown as new () => Dmp;
      return new Ctor();
    });
    loading.catch(() => {
      loading = null;
    });
  }
  return loading;
}

const LINES_NAMED = 40000;

/**
 * The edits that turn `before` into `after`, in `before`'s positions: a diff of whole lines, each
 * changed run of lines trimmed to what differs in it. On a large document this is far cheaper
 * than a diff of characters, which first searches for a long shared middle.
 */
export function editsBetween(dmp: Dmp, before: string, after: string): RemoteChange[] {
  const { chars1, chars2, lineArray } = dmp.diff_linesToChars_(before, after);
  const diffs = dmp.diff_main(chars1, chars2, false);
  dmp.diff_charsToLines_(diffs, lineArray);
  const changes: RemoteChange[] = [];
  let pos = 0;
  for (let i = 0; i < diffs.length; ) {
    if (diffs[i][0] === 0) {
      pos += diffs[i++][1].length;
      continue;
    }
    let removed = "";
    let inserted = "";
    for (; i < diffs.length && diffs[i][0] !== 0; i++) {
      if (diffs[i][0] < 0) removed += diffs[i][1];
      else inserted += diffs[i][1];
    }
    // Past so many distinct lines diff-match-patch names the rest of a text as one line: such a
    // run is diffed again on its own, which always makes progress since it is the smaller text.
    const lumped = lineArray.length >= LINES_NAMED && (removed.length < before.length || inserted.length < after.length);
    const parts = lumped ? editsBetween(dmp, removed, inserted) : [differingMiddle(removed, inserted)];
    for (const c of parts) changes.push({ from: pos + c.from, to: pos + c.to, insert: c.insert });
    pos += removed.length;
  }
  return changes;
}

/** A replaced run: [a0, a1) of the base becomes [b0, b1) of the other side. */
interface Hunk {
  a0: number;
  a1: number;
  b0: number;
  b1: number;
}

/** A merged text and the edits that turn the editor's text (mine) into it, in mine's positions. */
export interface Merged {
  text: string;
  changes: RemoteChange[];
}

// The diff's own work is capped by a count of steps, not by a clock: a loaded machine gets the
// same answer, later. A run past the cap is one replaced block, which can only make a conflict.
const MYERS_STEPS = 4_000_000;
// Characters of one changed region diffed on their own; a larger region with changes of both
// sides is a conflict unless the two sides agree.
const REGION_CHARS = 200_000;

function pushHunk(out: Hunk[], a0: number, a1: number, b0: number, b1: number): void {
  if (a0 === a1 && b0 === b1) return;
  const last = out[out.length - 1];
  if (last && last.a1 === a0 && last.b1 === b0) {
    last.a1 = a1;
    last.b1 = b1;
  } else out.push({ a0, a1, b0, b1 });
}

// Runs between fixed lines small enough to be weighed whole (lines a run's length squared).
const PAIRED_CELLS = 250_000;

/** Whether a changed line reads as an edit of the other: they share a long start or end. */
function similar(x: string, y: string): boolean {
  const n = Math.min(x.trimEnd().length, y.trimEnd().length);
  if (n < 3) return false;
  let p = 0;
  while (p < n && x.charCodeAt(p) === y.charCodeAt(p)) p++;
  if (2 * p >= n) return true;
  let q = 0;
  const xe = x.trimEnd();
  const ye = y.trimEnd();
  while (q < n && xe.charCodeAt(xe.length - 1 - q) === ye.charCodeAt(ye.length - 1 - q)) q++;
  return 2 * q >= n;
}

/**
 * The lines kept between a[a0, a1) and b[b0, b1), chosen so that the lines between them pair up
 * as edits of each other where they can: of the equally long ways to keep a blank line, the one
 * that leaves "line 4" facing "line 4, edited" is how the text was written.
 */
function paired(a: Int32Array, b: Int32Array, span: Hunk, texts: readonly string[], out: Hunk[]): void {
  const { a0, a1, b0, b1 } = span;
  const n = a1 - a0;
  const m = b1 - b0;
  const w = m + 1;
  const score = new Int32Array((n + 1) * w);
  const weight = (i: number, j: number) => {
    const x = a[a0 + i];
    const y = b[b0 + j];
    return x === y ? 3 : similar(texts[x], texts[y]) ? 1 : 0;
  };
  for (let i = n - 1; i >= 0; i--) {
    for (let j = m - 1; j >= 0; j--) {
      const g = weight(i, j);
      const diag = g > 0 ? score[(i + 1) * w + j + 1] + g : 0;
      score[i * w + j] = Math.max(diag, score[(i + 1) * w + j], score[i * w + j + 1]);
    }
  }
  let i = 0;
  let j = 0;
  let hi = 0;
  let hj = 0;
  while (i < n && j < m) {
    const g = weight(i, j);
    if (g > 0 && score[i * w + j] === score[(i + 1) * w + j + 1] + g) {
      if (g === 3) {
        pushHunk(out, a0 + hi, a0 + i, b0 + hj, b0 + j);
        hi = i + 1;
        hj = j + 1;
      }
      i++;
      j++;
    } else if (score[i * w + j] === score[(i + 1) * w + j]) i++;
    else j++;
  }
  pushHunk(out, a0 + hi, a1, b0 + hj, b1);
}

/** The shortest edit of a[a0, a1) into b[b0, b1) (Myers), as hunks; null past the step cap. */
function myers(a: Int32Array, a0: number, a1: number, b: Int32Array, b0: number, b1: number): Hunk[] | null {
  const n = a1 - a0;
  const m = b1 - b0;
  const max = n + m;
  const off = max + 1;
  const v = new Int32Array(2 * max + 3);
  const trace: Int32Array[] = [];
  let steps = 0;
  let found = -1;
  for (let d = 0; d <= max && found < 0; d++) {
    trace.push(v.slice(off - d - 1, off + d + 2));
    for (let k = -d; k <= d; k += 2) {
      let x = k === -d || (k !== d && v[off + k - 1] < v[off + k + 1]) ? v[off + k + 1] : v[off + k - 1] + 1;
      let y = x - k;
      while (x < n && y < m && a[a0 + x] === b[b0 + y]) x++, y++, steps++;
      v[off + k] = x;
      if (x >= n && y >= m) {
        found = d;
        break;
      }
    }
    steps += d + 1;
    if (steps > MYERS_STEPS) return null;
  }
  // Walked back from the end: the diagonal runs, last first.
  const runs: Array<[number, number, number]> = [];
  let x = n;
  let y = m;
  for (let d = found; d > 0; d--) {
    const w = trace[d];
    const at = (k: number) => w[k + d + 1];
    const k = x - y;
    const down = k === -d || (k !== d && at(k - 1) < at(k + 1));
    const pk = down ? k + 1 : k - 1;
    const px = at(pk);
    const py = px - pk;
    const sx = down ? px : px + 1;
    if (x > sx) runs.push([sx, sx - k, x - sx]);
    x = px;
    y = py;
  }
  if (x > 0) runs.push([0, 0, x]);
  const out: Hunk[] = [];
  let ia = 0;
  let ib = 0;
  for (let i = runs.length - 1; i >= 0; i--) {
    const [rx, ry, len] = runs[i];
    pushHunk(out, a0 + ia, a0 + rx, b0 + ib, b0 + ry);
    ia = rx + len;
    ib = ry + len;
  }
  pushHunk(out, a0 + ia, a1, b0 + ib, b1);
  return out;
}

/** The indexes of a longest increasing run of `values`. */
function longestIncreasing(values: number[]): number[] {
  const tails: number[] = [];
  const prev = new Int32Array(values.length);
  for (let i = 0; i < values.length; i++) {
    let lo = 0;
    let hi = tails.length;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (values[tails[mid]] < values[i]) lo = mid + 1;
      else hi = mid;
    }
    prev[i] = lo > 0 ? tails[lo - 1] : -1;
    tails[lo] = i;
  }
  const out: number[] = [];
  for (let i = tails.length ? tails[tails.length - 1] : -1; i >= 0; i = prev[i]) out.push(i);
  return out.reverse();
}

/**
 * The edit of a[a0, a1) into b[b0, b1): the shared ends set aside, then (for lines) the items
 * found once on each side taken as fixed points, and the runs between them diffed on their own.
 */
function diffRange(
  a: Int32Array,
  a0: number,
  a1: number,
  b: Int32Array,
  b0: number,
  b1: number,
  texts: readonly string[] | null,
  out: Hunk[],
): void {
  while (a0 < a1 && b0 < b1 && a[a0] === b[b0]) a0++, b0++;
  while (a0 < a1 && b0 < b1 && a[a1 - 1] === b[b1 - 1]) a1--, b1--;
  if (a0 === a1 || b0 === b1) return pushHunk(out, a0, a1, b0, b1);
  if (texts) {
    const seen = new Map<number, number>(); // item -> its place in a, or -1 when seen twice
    for (let i = a0; i < a1; i++) seen.set(a[i], seen.has(a[i]) ? -1 : i);
    const inB = new Map<number, number>();
    for (let j = b0; j < b1; j++) {
      const at = seen.get(b[j]);
      if (at !== undefined && at >= 0) inB.set(b[j], inB.has(b[j]) ? -1 : j);
    }
    const pairs: Array<[number, number]> = [];
    for (let i = a0; i < a1; i++) {
      const j = inB.get(a[i]);
      if (j !== undefined && j >= 0 && seen.get(a[i]) === i) pairs.push([i, j]);
    }
    if (pairs.length > 0) {
      const keep = longestIncreasing(pairs.map((p) => p[1]));
      let pa = a0;
      let pb = b0;
      for (const idx of keep) {
        const [i, j] = pairs[idx];
        diffRange(a, pa, i, b, pb, j, texts, out);
        pa = i + 1;
        pb = j + 1;
      }
      diffRange(a, pa, a1, b, pb, b1, texts, out);
      return;
    }
  }
  if (texts && (a1 - a0) * (b1 - b0) <= PAIRED_CELLS) return paired(a, b, { a0, a1, b0, b1 }, texts, out);
  const hunks = myers(a, a0, a1, b, b0, b1);
  if (!hunks) return pushHunk(out, a0, a1, b0, b1);
  // Runs of the same length where lines were edited in place: several shortest edits may pair
  // a blank line with another one further on; the pairing by place is taken when it keeps as
  // many lines, as that is how the text was edited.
  if (a1 - a0 === b1 - b0) {
    let kept = a1 - a0;
    for (const h of hunks) kept -= h.a1 - h.a0;
    let inPlace = 0;
    for (let i = 0; i < a1 - a0; i++) if (a[a0 + i] === b[b0 + i]) inPlace++;
    if (inPlace >= kept) {
      for (let i = 0; i < a1 - a0; i++) if (a[a0 + i] !== b[b0 + i]) pushHunk(out, a0 + i, a0 + i + 1, b0 + i, b0 + i + 1);
      return;
    }
  }
  for (const h of hunks) pushHunk(out, h.a0, h.a1, h.b0, h.b1);
}

function diff(a: Int32Array, b: Int32Array, texts: readonly string[] | null): Hunk[] {
  const out: Hunk[] = [];
  diffRange(a, 0, a.length, b, 0, b.length, texts, out);
  return out;
}

interface Lines {
  ids: Int32Array;
  /** Where each line starts, and the text's length last. */
  starts: Int32Array;
}

function splitLines(text: string, names: Map<string, number>): Lines {
  const ids: number[] = [];
  const starts: number[] = [];
  let at = 0;
  while (at < text.length) {
    const nl = text.indexOf("\n", at);
    const end = nl < 0 ? text.length : nl + 1;
    const line = text.slice(at, end);
    let id = names.get(line);
    if (id === undefined) names.set(line, (id = names.size));
    ids.push(id);
    starts.push(at);
    at = end;
  }
  starts.push(text.length);
  return { ids: Int32Array.from(ids), starts: Int32Array.from(starts) };
}

function codes(s: string): Int32Array {
  const out = new Int32Array(s.length);
  for (let i = 0; i < s.length; i++) out[i] = s.charCodeAt(i);
  return out;
}

/** Whether two changes of different sides touch the same text: they overlap, or one inserts inside the other. */
function clash(x: Hunk, y: Hunk): boolean {
  if (x.a0 < y.a1 && y.a0 < x.a1) return true;
  if (x.a0 === x.a1 && y.a0 < x.a0 && x.a0 < y.a1) return true;
  return y.a0 === y.a1 && x.a0 < y.a0 && y.a0 < x.a1;
}

const insertsAt = (h: Hunk, p: number) => h.a0 === h.a1 && h.a0 === p;

// Within a line both sides changed, an insertion right at the edge of the other side's change
// has no one place: the same text.
const edgeInsert = (x: Hunk, y: Hunk) => x.a0 === x.a1 && y.a0 < y.a1 && (x.a0 === y.a0 || x.a0 === y.a1);

/**
 * The characters of one region that both sides changed, merged: each side's changes apply where
 * they do not touch the other side's; the same change on both sides applies once; two insertions
 * at one place are both kept, the disk's first. Answers the edits of mine (positions within the
 * region), or null for a conflict.
 */
function mergeRegion(base: string, theirs: string, mine: string): RemoteChange[] | null {
  if (theirs === mine || theirs === base) return [];
  if (mine === base) return [{ from: 0, to: mine.length, insert: theirs }];
  if (base.length + theirs.length + mine.length > REGION_CHARS) return null;
  const b = codes(base);
  const ht = diff(b, codes(theirs), null);
  const hm = diff(b, codes(mine), null);
  const changes: RemoteChange[] = [];
  let j = 0;
  let shift = 0; // mine's position minus base's, before hm[j]
  for (const t of ht) {
    // Mine's changes wholly before t; an insertion where t inserts too comes after t's.
    while (j < hm.length && hm[j].a1 <= t.a0 && !(insertsAt(hm[j], t.a0) && insertsAt(t, t.a0))) {
      if (edgeInsert(t, hm[j]) || edgeInsert(hm[j], t)) return null;
      shift += hm[j].b1 - hm[j].b0 - (hm[j].a1 - hm[j].a0);
      j++;
    }
    const insert = theirs.slice(t.b0, t.b1);
    let skip = false;
    for (let k = j; k < hm.length && hm[k].a0 <= t.a1; k++) {
      const m = hm[k];
      if (m.a0 === t.a0 && m.a1 === t.a1 && mine.slice(m.b0, m.b1) === insert) skip = true;
      else if (clash(t, m) || edgeInsert(t, m) || edgeInsert(m, t)) return null;
    }
    if (!skip) changes.push({ from: t.a0 + shift, to: t.a1 + shift, insert });
  }
  return changes;
}

/**
 * The three-way merge of the editor's text (mine) with the disk's (theirs) over the text both
 * started from: a line diff of each side against the base, regions changed by one side taken
 * from it, regions both changed merged by their characters. Changes that do not touch the same
 * text always merge, however far apart; the answer depends on the texts alone. Null for a
 * conflict.
 */
export function mergeThreeWay(base: string, theirs: string, mine: string): Merged | null {
  if (theirs === base || theirs === mine) return { text: mine, changes: [] };
  if (mine === base) return { text: theirs, changes: [{ from: 0, to: mine.length, insert: theirs }] };
  const names = new Map<string, number>();
  const B = splitLines(base, names);
  const T = splitLines(theirs, names);
  const M = splitLines(mine, names);
  const texts = [...names.keys()];
  const ht = diff(B.ids, T.ids, texts);
  const hm = diff(B.ids, M.ids, texts);

  const changes: RemoteChange[] = [];
  let i = 0;
  let j = 0;
  let dt = 0; // a side's line index minus base's, before its next hunk
  let dm = 0;
  while (i < ht.length || j < hm.length) {
    // A region: hunks of either side that touch the same lines, in base lines [r0, r1). Apart
    // ones are regions of their own, in base order, an insertion before a change at its place.
    const tFirst = j >= hm.length || (i < ht.length && (ht[i].a0 < hm[j].a0 || (ht[i].a0 === hm[j].a0 && ht[i].a1 <= hm[j].a1)));
    const first = tFirst ? ht[i] : hm[j];
    const r0 = first.a0;
    let r1 = first.a1;
    const t0 = r0 + dt;
    const m0 = r0 + dm;
    let ownT = false;
    let ownM = false;
    const joins = (h: Hunk) => h === first || clash({ a0: r0, a1: r1, b0: 0, b1: 0 }, h) || (r0 === r1 && insertsAt(h, r0));
    for (;;) {
      if (i < ht.length && joins(ht[i])) {
        r1 = Math.max(r1, ht[i].a1);
        dt += ht[i].b1 - ht[i].b0 - (ht[i].a1 - ht[i].a0);
        ownT = true;
        i++;
      } else if (j < hm.length && joins(hm[j])) {
        r1 = Math.max(r1, hm[j].a1);
        dm += hm[j].b1 - hm[j].b0 - (hm[j].a1 - hm[j].a0);
        ownM = true;
        j++;
      } else break;
    }
    if (!ownT) continue;
    const mFrom = M.starts[m0];
    const mTo = M.starts[r1 + dm];
    const tText = theirs.slice(T.starts[t0], T.starts[r1 + dt]);
    if (!ownM) {
      changes.push({ from: mFrom, to: mTo, insert: tText });
      continue;
    }
    const inner = mergeRegion(base.slice(B.starts[r0], B.starts[r1]), tText, mine.slice(mFrom, mTo));
    if (inner === null) return null;
    for (const c of inner) changes.push({ from: mFrom + c.from, to: mFrom + c.to, insert: c.insert });
  }
  let text = "";
  let at = 0;
  const parts: string[] = [];
  for (const c of changes) {
    parts.push(mine.slice(at, c.from), c.insert);
    at = c.to;
  }
  parts.push(mine.slice(at));
  text = parts.join("");
  return { text, changes };
}
