// Front matter: the block between two `---` lines at the top of a document,
// and the small one-key-per-line subset of YAML that the editor reads and
// writes in place. Nothing here evaluates YAML; values stay text.
import type { ChangeDesc, EditorState } from "@codemirror/state";

export interface FrontmatterRange {
  from: 0;
  /** End of the closing fence line (before its line break). */
  to: number;
  /** Start of the line after the closing fence, at most the text length. */
  bodyFrom: number;
  /** 1-based line number of the closing fence. */
  closeLine: number;
}

export type PropertyQuote = '"' | "'" | null;

export interface Property {
  key: string;
  keyFrom: number;
  keyTo: number;
  value: string;
  valueFrom: number;
  valueTo: number;
  quote: PropertyQuote;
  editable: boolean;
  linesFrom: number;
  linesTo: number;
}

export interface ParsedProperties {
  from: 0;
  to: number;
  closeFrom: number;
  props: Property[];
}

const FENCE = /^---[ \t]*$/;

export function isFenceLine(line: string): boolean {
  return FENCE.test(line);
}

/** Whether a second line lets the block be front matter. */
export function opensFrontmatter(second: string): boolean {
  if (isFenceLine(second)) return true;
  const body = second.replace(/^[ \t]+/, "");
  if (body.startsWith("#")) return true;
  if (body === "" || body[0] === ":" || body[0] === "-") return false;
  const colon = body.indexOf(":");
  if (colon < 1) return false;
  const after = body.charCodeAt(colon + 1);
  return Number.isNaN(after) || after === 32 || after === 9;
}

type Scan = FrontmatterRange | null | "more";

/**
 * Decides front matter on a prefix of the text. With `complete` false the
 * prefix may be cut anywhere, and "more" asks for a longer one.
 */
function scanFrontmatter(text: string, complete: boolean): Scan {
  const nl1 = text.indexOf("\n");
  if (nl1 < 0) return complete ? null : "more";
  if (!isFenceLine(text.slice(0, nl1))) return null;
  const nl2 = text.indexOf("\n", nl1 + 1);
  if (nl2 < 0 && !complete) return "more";
  const second = text.slice(nl1 + 1, nl2 < 0 ? text.length : nl2);
  if (!opensFrontmatter(second)) return null;
  if (isFenceLine(second)) {
    const to = nl2 < 0 ? text.length : nl2;
    return { from: 0, to, bodyFrom: Math.min(to + 1, text.length), closeLine: 2 };
  }
  // The first fence line after the second line closes the block.
  let line = 3;
  let start = nl2 + 1;
  while (nl2 >= 0) {
    const nl = text.indexOf("\n", start);
    if (nl < 0) {
      if (!complete) return "more";
      return isFenceLine(text.slice(start))
        ? { from: 0, to: text.length, bodyFrom: text.length, closeLine: line }
        : null;
    }
    if (text.charCodeAt(start) === 45 && isFenceLine(text.slice(start, nl))) {
      return { from: 0, to: nl, bodyFrom: nl + 1, closeLine: line };
    }
    start = nl + 1;
    line++;
  }
  return null;
}

export function frontmatterRange(text: string): FrontmatterRange | null {
  return scanFrontmatter(text, true) as FrontmatterRange | null;
}

/**
 * frontmatterRange over text read by position (a document or a parser's
 * input), reading growing windows so that only the front matter is read.
 */
export function findFrontmatter(
  read: (from: number, to: number) => string,
  length: number,
): FrontmatterRange | null {
  for (let end = Math.min(length, 4096); ; end = Math.min(length, end * 8)) {
    const found = scanFrontmatter(read(0, end), end >= length);
    if (found !== "more") return found;
  }
}

export function hasFrontmatter(text: string): boolean {
  return frontmatterRange(text) !== null;
}

// A key line: a key, optional blanks, a colon, then a blank or the line end.
const KEY_LINE = /^((?:[^\s#\-?:,[\]{}&*!|>'"%@`]|-[^\s:])[^:]*?)[ \t]*:(?=[ \t]|$)/;

interface ValueRead {
  value: string;
  from: number;
  to: number;
  quote: PropertyQuote;
  editable: boolean;
}

/**
 * Reads the value part of a key line. `rest` is the text after the colon,
 * `base` its position. Answers null when the value leaves the subset.
 */
function readValue(rest: string, base: number, lineEnd: number): ValueRead | null {
  const lead = rest.length - rest.replace(/^\s+/, "").length;
  const body = rest.slice(lead).replace(/\s+$/, "");
  const from = base + lead;
  if (body === "") return { value: "", from: lineEnd, to: lineEnd, quote: null, editable: true };
  const first = body[0];
  if ("|>&*!{".includes(first)) {
    return { value: body, from, to: from + body.length, quote: null, editable: false };
  }
  if (first === '"' || first === "'") {
    const close = closingQuote(body, first);
    if (close < 0) return null;
    if (!/^\s*(#.*)?$/.test(body.slice(close + 1))) return null;
    return { value: body.slice(1, close), from: from + 1, to: from + close, quote: first, editable: true };
  }
  const comment = body.search(/\s#/);
  const plain = (comment < 0 ? body : body.slice(0, comment)).replace(/\s+$/, "");
  return { value: plain, from, to: from + plain.length, quote: null, editable: true };
}

/** Index of the closing quote of a quoted scalar that starts at 0, or -1. */
function closingQuote(text: string, quote: string): number {
  for (let i = 1; i < text.length; i++) {
    const ch = text[i];
    if (quote === '"') {
      if (ch === "\\") i++;
      else if (ch === '"') return i;
    } else if (ch === "'") {
      if (text[i + 1] === "'") i++;
      else return i;
    }
  }
  return -1;
}

export function parseProperties(text: string): ParsedProperties | null {
  const range = frontmatterRange(text);
  if (!range) return null;
  const closeFrom = text.lastIndexOf("\n", range.to - 1) + 1;
  const props: Property[] = [];
  let last: Property | null = null;
  let start = text.indexOf("\n") + 1;
  while (start < closeFrom) {
    let end = text.indexOf("\n", start);
    if (end < 0 || end > closeFrom) end = closeFrom;
    const line = text.slice(start, end);
    if (/^\s*$/.test(line) || /^\s*#/.test(line)) {
      // blank or comment
    } else if (/^\s/.test(line)) {
      if (!last) return null;
      last.editable = false;
      last.linesTo = end;
    } else {
      const m = KEY_LINE.exec(line);
      if (!m) return null;
      const key = m[1];
      const afterColon = m[0].length;
      const value = readValue(line.slice(afterColon), start + afterColon, end);
      if (!value) return null;
      last = {
        key,
        keyFrom: start,
        keyTo: start + key.length,
        value: value.value,
        valueFrom: value.from,
        valueTo: value.to,
        quote: value.quote,
        editable: value.editable,
        linesFrom: start,
        linesTo: end,
      };
      props.push(last);
    }
    start = end + 1;
  }
  return { from: 0, to: range.to, closeFrom, props };
}

/** The text of the document's first 100 lines. */
function headText(state: EditorState): string {
  const doc = state.doc;
  return state.sliceDoc(0, doc.line(Math.min(100, doc.lines)).to);
}

export function documentProperties(state: EditorState): ParsedProperties | null {
  return parseProperties(headText(state));
}

export function documentFrontmatter(state: EditorState): FrontmatterRange | null {
  const doc = state.doc;
  return findFrontmatter((from, to) => doc.sliceString(from, to), doc.length);
}

/**
 * Whether the properties commands may act on the document: it has no front
 * matter at all, or its front matter is read as properties. Whether there is
 * front matter is judged on the whole text, so a block that closes beyond
 * line 100 never gets a second block added on top of it.
 */
export function propertiesApplicable(state: EditorState): boolean {
  if (!documentFrontmatter(state)) return true;
  return documentProperties(state) !== null;
}

function needsQuotes(value: string): boolean {
  if (value === "") return false;
  if (value.startsWith("[") && value.endsWith("]")) return false;
  if (/^\s|\s$/.test(value)) return true;
  if (/^[-?:,[\]{}#&*!|>'"%@`]/.test(value)) return true;
  return /:\s|\s#|:$/.test(value);
}

/** Reads `written` back as the value of a key line; null when it does not parse. */
function readBack(written: string): ValueRead | null {
  if (/[\n\r]/.test(written)) return null;
  return readValue(written, 0, written.length);
}

function quoteDouble(value: string): string {
  let out = "";
  let run = 0;
  for (const ch of value) {
    if (ch === '"' && run % 2 === 0) out += "\\";
    out += ch;
    run = ch === "\\" ? run + 1 : 0;
  }
  if (run % 2 === 1) out += "\\";
  return `"${out}"`;
}

function quoteSingle(value: string): string {
  return `'${value.replace(/'+/g, (run) => (run.length % 2 ? run + "'" : run))}'`;
}

function quotePlain(value: string): string {
  if (!needsQuotes(value)) return value;
  return `"${value.replace(/\\/g, "\\\\").replace(/"/g, '\\"')}"`;
}

/**
 * The text that replaces a value together with its quotes. The result always
 * reads back as one value of the same kind; when no such text exists (a line
 * break in the value), `oldText` is answered, or null when none was given.
 */
export function quotePropertyValue(value: string, quote: PropertyQuote, oldText?: string): string | null {
  const keep = oldText ?? null;
  if (quote === '"' || quote === "'") {
    const written = quote === '"' ? quoteDouble(value) : quoteSingle(value);
    const back = readBack(written);
    return back && back.quote === quote && back.to === written.length - 1 ? written : keep;
  }
  const written = quotePlain(value);
  const back = readBack(written);
  const whole = back?.quote ? back.to === written.length - 1 : back?.value === written;
  if (back && whole) return written;
  // A plain text the subset would cut short (a flow sequence holding " #"):
  // keep it whole as a double-quoted value instead.
  const quoted = quoteDouble(value);
  const again = readBack(quoted);
  return again && again.quote === '"' && again.to === quoted.length - 1 ? quoted : keep;
}

/**
 * The place one edit of a key or value writes to, fixed when the edit starts
 * so that text the subset would not read back as the value (a trailing space,
 * a " #") is still replaced by the next keystroke.
 */
export interface PropertyEditTarget {
  index: number;
  field: "key" | "value";
  from: number;
  to: number;
  /** The text currently in the range. */
  text: string;
  /** The value was empty right after the colon: a space goes in first. */
  spaceFirst: boolean;
}

export interface PropertyEditChange {
  from: number;
  to: number;
  insert: string;
  /** Where the edited text stands after this change. */
  target: PropertyEditTarget;
}

export function beginPropertyEdit(
  state: EditorState,
  index: number,
  field: "key" | "value",
): PropertyEditTarget | null {
  const parsed = documentProperties(state);
  const prop = parsed?.props[index];
  if (!prop) return null;
  if (field === "key") {
    return { index, field, from: prop.keyFrom, to: prop.keyTo, text: prop.key, spaceFirst: false };
  }
  const spaceFirst =
    prop.value === "" && prop.quote === null && state.sliceDoc(prop.valueFrom - 1, prop.valueFrom) === ":";
  return { index, field, from: prop.valueFrom, to: prop.valueTo, text: prop.value, spaceFirst };
}

/** Moves an edit target through other changes of the document. */
export function mapPropertyEdit(target: PropertyEditTarget, changes: ChangeDesc): PropertyEditTarget {
  const from = changes.mapPos(target.from, -1);
  const to = Math.max(from, changes.mapPos(target.to, 1));
  return { ...target, from, to };
}

function sanitizeKey(text: string): string {
  return text.replace(/:(?=\s|$)/g, "-").trim();
}

/**
 * The change for one edited key or value, or null when nothing changes.
 * Pass the target of `beginPropertyEdit` (and then the one each change
 * answers) while an edit goes on; without it the edit starts here.
 */
export function propertyEditChange(
  state: EditorState,
  index: number,
  field: "key" | "value",
  newText: string,
  target?: PropertyEditTarget | null,
): PropertyEditChange | null {
  const t = target ?? beginPropertyEdit(state, index, field);
  if (!t || t.field !== field) return null;
  if (field === "key") {
    const key = sanitizeKey(newText);
    if (key === "" || key === t.text) return null;
    return {
      from: t.from,
      to: t.to,
      insert: key,
      target: { ...t, to: t.from + key.length, text: key },
    };
  }
  if (newText === t.text) return null;
  if (t.spaceFirst) {
    const at = t.from;
    return {
      from: at,
      to: at,
      insert: " " + newText,
      target: { ...t, from: at + 1, to: at + 1 + newText.length, text: newText, spaceFirst: false },
    };
  }
  return {
    from: t.from,
    to: t.to,
    insert: newText,
    target: { ...t, to: t.from + newText.length, text: newText },
  };
}
