// Heading paths resolved against a heading index: the entries a path names, a heading's anchor,
// the heading at a position and where navigation to a path lands.
import { duplicateSelector, escapeAnchorSegment, SEP, splitAnchorPath, unescapeAnchorSegment } from "./anchorPaths";
import type { HeadingEntry, HeadingResolution } from "./headingEntry";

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

export const tables = new WeakMap<readonly HeadingEntry[], Tables>();
/** Per index: per entry, whether its whole path is plain text. */
export const pathPlain = new WeakMap<readonly HeadingEntry[], Uint8Array>();
const NONE: readonly number[] = [];
// Chains up to this length are filtered in place rather than mapped.
const SHORT_CHAIN = 8;

export function hashText(s: string): number {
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

export function chainKeys(keys: readonly string[], hashes?: readonly number[]): Chains {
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

export function newTables(exact: Chains): Tables {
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
export function uniqueAt(index: readonly HeadingEntry[], t: Tables, n: number): boolean {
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

export function anchorAt(index: readonly HeadingEntry[], t: Tables, entry: HeadingEntry, n: number): string | null {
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
