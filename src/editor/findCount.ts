// The find panel's match count, apart from its DOM.
import type { SearchQuery } from "@codemirror/search";
import type { EditorState } from "@codemirror/state";

/** Starts of the non-overlapping matches of a literal query, or null when the quick scan cannot answer. */
function literalStarts(state: EditorState, query: SearchQuery): number[] | null {
  if (!query.literal || query.regexp || query.wholeWord || query.search === "") return null;
  let text = state.doc.toString();
  let needle = query.search;
  if (!query.caseSensitive) {
    const lower = text.toLowerCase();
    const lowerNeedle = needle.toLowerCase();
    // Case folding that changes lengths would shift positions: leave those to the search cursor.
    if (lower.length !== text.length || lowerNeedle.length !== needle.length) return null;
    text = lower;
    needle = lowerNeedle;
  }
  const starts: number[] = [];
  for (let i = text.indexOf(needle); i >= 0; i = text.indexOf(needle, i + needle.length)) starts.push(i);
  return starts;
}

/** Matches of `query` in `state`: the total, and the 1-based one the main selection is (0 when none). */
export function countMatches(state: EditorState, query: SearchQuery, total?: number): { current: number; total: number } {
  const sel = state.selection.main;
  const starts = literalStarts(state, query);
  if (starts) {
    const len = query.search.length;
    let current = 0;
    for (let i = 0; i < starts.length && starts[i] <= sel.from; i++) {
      if (starts[i] === sel.from && starts[i] + len === sel.to) current = i + 1;
    }
    return { current, total: starts.length };
  }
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
