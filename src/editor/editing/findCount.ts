// The find panel's match count, apart from its DOM.
import type { SearchQuery } from "@codemirror/search";
import type { EditorState, Text } from "@codemirror/state";

interface Counted {
  key: string;
  /** Match starts relative to the piece, for a piece scanned whole; null for one counted by its parts. */
  starts: number[] | null;
  total: number;
}

// Counts per piece of the document tree: an edit replaces only the pieces it
// touches, so counting again after typing rescans those alone.
const counted = new WeakMap<Text, Counted>();

// Pieces up to this length are scanned whole: fewer, larger scans are faster, and
// an edit still rescans no more than one such piece.
const SCAN_PIECE = 32 * 1024;

/** Thrown out of a scan when case folding changes a piece's length. */
const FOLDING_SHIFTS = Symbol("folding shifts");

function countPiece(piece: Text, needle: string, caseSensitive: boolean, key: string): Counted {
  const hit = counted.get(piece);
  if (hit && hit.key === key) return hit;
  let entry: Counted;
  if (piece.children && piece.length > SCAN_PIECE) {
    let total = 0;
    for (const child of piece.children) total += countPiece(child, needle, caseSensitive, key).total;
    entry = { key, starts: null, total };
  } else {
    let text = piece.toString();
    if (!caseSensitive) {
      const lower = text.toLowerCase();
      if (lower.length !== text.length) throw FOLDING_SHIFTS;
      text = lower;
    }
    const starts: number[] = [];
    for (let i = text.indexOf(needle); i >= 0; i = text.indexOf(needle, i + needle.length)) starts.push(i);
    entry = { key, starts, total: starts.length };
  }
  counted.set(piece, entry);
  return entry;
}

/** Matches starting before `pos`, and whether one starts exactly there, in a counted piece at `offset`. */
function countBefore(piece: Text, offset: number, pos: number): { before: number; at: boolean } {
  const entry = counted.get(piece)!;
  if (entry.starts) {
    let before = 0;
    for (const s of entry.starts!) {
      if (offset + s >= pos) return { before, at: offset + s === pos };
      before++;
    }
    return { before, at: false };
  }
  let before = 0;
  for (const child of piece.children!) {
    // Pieces are joined by one line break.
    if (offset + child.length < pos) {
      before += counted.get(child)!.total;
      offset += child.length + 1;
      continue;
    }
    const inner = countBefore(child, offset, pos);
    return { before: before + inner.before, at: inner.at };
  }
  return { before, at: false };
}

/** The count of a literal query without line breaks, or null when the quick scan cannot answer. */
function literalCount(state: EditorState, query: SearchQuery): { current: number; total: number } | null {
  if (!query.literal || query.regexp || query.wholeWord || query.search === "" || query.search.includes("\n")) {
    return null;
  }
  const caseSensitive = query.caseSensitive;
  const needle = caseSensitive ? query.search : query.search.toLowerCase();
  // Case folding that changes lengths would shift positions: leave those to the search cursor.
  if (needle.length !== query.search.length) return null;
  const key = (caseSensitive ? "c" : "i") + needle;
  let total: number;
  try {
    total = countPiece(state.doc, needle, caseSensitive, key).total;
  } catch (e) {
    if (e === FOLDING_SHIFTS) return null;
    throw e;
  }
  const sel = state.selection.main;
  const { before, at } = countBefore(state.doc, 0, sel.from);
  const current = at && sel.to - sel.from === needle.length ? before + 1 : 0;
  return { current, total };
}

/** Matches of `query` in `state`: the total, and the 1-based one the main selection is (0 when none). */
export function countMatches(state: EditorState, query: SearchQuery, total?: number): { current: number; total: number } {
  const quick = literalCount(state, query);
  if (quick) return quick;
  const sel = state.selection.main;
  let current = 0;
  let i = 0;
  const cursor = query.getCursor(state);
  for (let m = cursor.next(); !m.done; m = cursor.next()) {
    const { from, to } = m.value;
    if (from > sel.from) break;
    i++;
    if (from === sel.from && to === sel.to) {
      current = i;
      break;
    }
  }
  if (total === undefined) {
    total = 0;
    const all = query.getCursor(state);
    for (let m = all.next(); !m.done; m = all.next()) total++;
  }
  return { current, total };
}
