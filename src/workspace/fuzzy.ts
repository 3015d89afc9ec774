// Ranks paths, commands and headings against a typed query: greedy from the left, with
// bonuses for matches in the file name, runs of matches and starts of words.

const WORD_START = "/ -_.";

/** The score of `text` for `query`, or null when some query character is missing. */
export function fuzzyScore(query: string, text: string): number | null {
  const q = query.toLowerCase();
  if (q.length === 0) return 0;
  const t = text.toLowerCase();
  const nameStart = t.lastIndexOf("/") + 1;
  let score = 0;
  let from = 0;
  let prev = -2;
  for (let i = 0; i < q.length; i++) {
    const at = t.indexOf(q[i], from);
    if (at < 0) return null;
    score += at >= nameStart ? 2 : 1;
    if (at === prev + 1) score += 3;
    if (at === 0 || WORD_START.includes(t[at - 1])) score += 2;
    prev = at;
    from = at + 1;
  }
  return score - 0.01 * text.length;
}

/** The items whose text matches, best first; equal scores keep their order. */
export function fuzzyFilter<T>(items: readonly T[], query: string, textOf: (item: T) => string): T[] {
  if (query.length === 0) return items.slice();
  const scored: Array<{ item: T; score: number }> = [];
  for (const item of items) {
    const score = fuzzyScore(query, textOf(item));
    if (score !== null) scored.push({ item, score });
  }
  scored.sort((a, b) => b.score - a.score);
  return scored.map((s) => s.item);
}
