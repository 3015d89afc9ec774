// The block a line of Markdown opens, read from the line alone by the rules of the editor's parser:
// for the code that reads text where there is no tree (the estimate of lines not drawn yet, the
// heading index, the local parse's search for a block start, the keys) and must agree with it.
// The readers take a line in place, str[start..end), and slice nothing. Each is checked against
// the parser by a table of cases.

export const BACKTICK = 96;
export const TILDE = 126;

/** A fence's mark: its character's code (a backtick or a tilde) and its length. */
export interface Fence {
  ch: number;
  len: number;
}

const isBlank = (c: number) => c === 32 || c === 9;

/** Past the blanks from `i`, before `end`. */
function skipBlanks(str: string, i: number, end: number): number {
  while (i < end && isBlank(str.charCodeAt(i))) i++;
  return i;
}

/**
 * The first character of a line past its indent of at most three spaces, from `start`; -1 where
 * a fourth space (or a tab) comes first, which makes the line code or the text of a paragraph.
 */
export function blockStart(str: string, start = 0, end = str.length): number {
  let i = start;
  while (i < end && i - start < 3 && str.charCodeAt(i) === 32) i++;
  const c = str.charCodeAt(i);
  return i < end && (c === 32 || c === 9) ? -1 : i;
}

/**
 * The fence a line opens with its mark at `i`: three or more backticks or tildes, and no backtick
 * after a backtick fence's mark; else null.
 */
export function fenceOpenAt(str: string, i: number, end = str.length): Fence | null {
  const ch = str.charCodeAt(i);
  if (ch !== BACKTICK && ch !== TILDE) return null;
  let j = i;
  while (j < end && str.charCodeAt(j) === ch) j++;
  const len = j - i;
  if (len < 3) return null;
  if (ch === BACKTICK) {
    const tick = str.indexOf("`", j);
    if (tick >= 0 && tick < end) return null;
  }
  return { ch, len };
}

/** Whether a line with its mark at `i` closes `fence`: a run of its character as long or longer, then blanks only. */
export function fenceClosesAt(str: string, i: number, end: number, fence: Fence): boolean {
  if (str.charCodeAt(i) !== fence.ch) return false;
  let j = i;
  while (j < end && str.charCodeAt(j) === fence.ch) j++;
  return j - i >= fence.len && skipBlanks(str, j, end) === end;
}

/** The level of the ATX heading whose marks start at `i`: one to six `#`, then a blank or the line's end; else 0. */
export function headingLevelAt(str: string, i: number, end = str.length): number {
  let j = i;
  while (j < end && str.charCodeAt(j) === 35) j++;
  const level = j - i;
  return level >= 1 && level <= 6 && (j === end || isBlank(str.charCodeAt(j))) ? level : 0;
}

/** The end of a quote mark at `i`, with the space after it; else -1. */
export function quoteMarkAt(str: string, i: number, end = str.length): number {
  if (i >= end || str.charCodeAt(i) !== 62) return -1;
  return i + 1 < end && str.charCodeAt(i + 1) === 32 ? i + 2 : i + 1;
}

/**
 * The end of a list item's marker at `i` (a bullet, or up to nine digits and "." or ")"), with
 * the blanks after it, which a marker needs unless it ends the line; else -1.
 */
export function listMarkAt(str: string, i: number, end = str.length): number {
  let j = i;
  const c = str.charCodeAt(i);
  if (c === 45 || c === 42 || c === 43) j++;
  else {
    while (j < end && j - i < 10 && str.charCodeAt(j) >= 48 && str.charCodeAt(j) <= 57) j++;
    const digits = j - i;
    if (digits < 1 || digits > 9 || (str.charCodeAt(j) !== 46 && str.charCodeAt(j) !== 41)) return -1;
    j++;
  }
  if (j < end && !isBlank(str.charCodeAt(j))) return -1;
  return skipBlanks(str, j, end);
}

/** Whether a line with its first mark at `i` is a thematic break: three or more of one of `-*_`, blanks between. */
export function isBreakAt(str: string, i: number, end = str.length): boolean {
  const ch = str.charCodeAt(i);
  if (ch !== 45 && ch !== 42 && ch !== 95) return false;
  let count = 0;
  for (let j = i; j < end; j++) {
    const c = str.charCodeAt(j);
    if (c === ch) count++;
    else if (!isBlank(c)) return false;
  }
  return count >= 3;
}

// The HTML blocks, by how each starts (at the line's first character past its indent) and the
// line it ends on (which it holds, but for the blank one). Those made of one tag alone are left
// out: they may not interrupt a paragraph, which a line read alone cannot tell, and are rare.
const HTML_BLOCKS: readonly [RegExp, RegExp][] = [
  [/^<(?:script|pre|style|textarea)(?:\s|>|$)/i, /<\/(?:script|pre|style|textarea)>/i],
  [/^<!--/, /-->/],
  [/^<\?/, /\?>/],
  [/^<![A-Z]/, />/],
  [/^<!\[CDATA\[/, /\]\]>/],
  [
    /^<\/?(?:address|article|aside|base|basefont|blockquote|body|caption|center|col|colgroup|dd|details|dialog|dir|div|dl|dt|fieldset|figcaption|figure|footer|form|frame|frameset|h1|h2|h3|h4|h5|h6|head|header|hr|html|iframe|legend|li|link|main|menu|menuitem|nav|noframes|ol|optgroup|option|p|param|section|source|summary|table|tbody|td|tfoot|th|thead|title|tr|track|ul)(?:\s|\/?>|$)/i,
    /^[ \t]*$/,
  ],
];

/** The kind of HTML block a line opens at `i` (an index the end test takes), or -1. */
export function htmlBlockAt(str: string, i: number): number {
  if (str.charCodeAt(i) !== 60 /* < */) return -1;
  const rest = str.slice(i);
  return HTML_BLOCKS.findIndex(([start]) => start.test(rest));
}

/** Whether `line` ends an HTML block of `kind`. */
export function htmlBlockEnds(kind: number, line: string): boolean {
  return HTML_BLOCKS[kind]![1].test(line);
}

export type LineKind =
  | { kind: "blank" }
  | { kind: "code" }
  | { kind: "fence"; fence: Fence }
  | { kind: "heading"; level: number }
  | { kind: "break" }
  | { kind: "quote" }
  | { kind: "bullet" }
  | { kind: "ordered" }
  | { kind: "html" }
  | { kind: "text" };

/** The block a line opens, read on its own at the top of a note. */
export function lineKind(line: string): LineKind {
  const end = line.length;
  if (skipBlanks(line, 0, end) === end) return { kind: "blank" };
  const i = blockStart(line, 0, end);
  if (i < 0) return { kind: "code" };
  const fence = fenceOpenAt(line, i, end);
  if (fence) return { kind: "fence", fence };
  const level = headingLevelAt(line, i, end);
  if (level) return { kind: "heading", level };
  if (isBreakAt(line, i, end)) return { kind: "break" };
  if (quoteMarkAt(line, i, end) >= 0) return { kind: "quote" };
  if (listMarkAt(line, i, end) >= 0) return { kind: line.charCodeAt(i) <= 57 && line.charCodeAt(i) >= 48 ? "ordered" : "bullet" };
  if (htmlBlockAt(line, i) >= 0) return { kind: "html" };
  return { kind: "text" };
}
