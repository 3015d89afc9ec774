// UTF-8 has no form for half a surrogate pair: what leaves the page as UTF-8 (a saved file, the
// shell's clipboard) carries U+FFFD there, as any UTF-8 writer does.
const LONE_SURROGATE = /[\uD800-\uDBFF][\uDC00-\uDFFF]|[\uD800-\uDFFF]/g;

/** The text with each lone surrogate as U+FFFD; pairs are kept. */
export function wellFormed(text: string): string {
  const native = text as unknown as { isWellFormed?: () => boolean; toWellFormed?: () => string };
  if (native.isWellFormed && native.toWellFormed) return native.isWellFormed() ? text : native.toWellFormed();
  return text.replace(LONE_SURROGATE, (m) => (m.length === 2 ? m : "\uFFFD"));
}
