// Sections of a document addressed by heading paths, as an agent reads and writes them.
// Pure functions over a text: the bridge runs them on the document the user sees.
import { frontmatterRange } from "../editor/syntax/frontmatter";
import type { HeadingEntry } from "../editor/syntax/headingEntry";
import { resolveHeading } from "../editor/syntax/headingResolve";
import { buildHeadingIndex } from "../editor/syntax/headings";

export type SectionErrorCode = "INVALID_ARGS" | "NOT_FOUND" | "AMBIGUOUS_HEADING" | "CONFLICT";

export interface SectionError {
  code: SectionErrorCode;
  params: Record<string, string>;
}

export type Refusal = { ok: false; error: SectionError };

export interface WholeSection {
  outline: string[];
  content: string;
  baseHash: string;
}

export interface HeadingSection {
  content: string;
  baseHash: string;
  range: { fromLine: number; toLine: number };
}

export type ReadResult = { ok: true; data: WholeSection | HeadingSection } | Refusal;

export type WriteOperation = "append" | "prepend" | "replace";

export interface WriteRequest {
  heading?: string | null;
  operation: string;
  content: string;
  baseHash?: string | null;
}

export interface PlannedChange {
  from: number;
  to: number;
  insert: string;
}

export type WritePlan = { ok: true; change: PlannedChange; text: string; hash?: string } | Refusal;

/** FNV-1a, 64-bit, over the UTF-8 bytes, as 16 lower-case hex digits. */
export function sectionHash(text: string): string {
  return hashParts([text]);
}

/** The hash of the texts joined, without joining them (a join would copy a large document). */
function hashParts(parts: readonly string[]): string {
  // The 64-bit state in four 16-bit limbs, lowest first, so every product stays a small integer;
  // the prime is 2^40 + 0x1b3. Each UTF-16 unit gives the bytes UTF-8 has for it (a lone
  // surrogate those of U+FFFD), packed into one number and stepped in one loop.
  let v0 = 0x2325;
  let v1 = 0x8422;
  let v2 = 0x9ce4;
  let v3 = 0xcbf2;
  let high = -1;
  const last = parts.length - 1;
  for (let p = 0; p <= last; p++) {
    const text = parts[p];
    const n = text.length;
    for (let i = 0; i <= n; i++) {
      let packed: number;
      let count: number;
      if (i === n) {
        // A high surrogate left at the very end stands alone.
        if (p < last || high < 0) break;
        packed = 0xefbfbd;
        count = 3;
        high = -1;
      } else {
        let c = text.charCodeAt(i);
        if (c < 0x80 && high < 0) {
          packed = c;
          count = 1;
        } else if (high >= 0) {
          if (c >= 0xdc00 && c <= 0xdfff) {
            c = 0x10000 + ((high - 0xd800) << 10) + (c - 0xdc00);
            high = -1;
            packed = (((0xf0 | (c >> 18)) << 24) | ((0x80 | ((c >> 12) & 0x3f)) << 16) | ((0x80 | ((c >> 6) & 0x3f)) << 8) | (0x80 | (c & 0x3f))) >>> 0;
            count = 4;
          } else {
            // The pending one stood alone; this unit is read again.
            high = -1;
            i--;
            packed = 0xefbfbd;
            count = 3;
          }
        } else if (c < 0x800) {
          packed = ((0xc0 | (c >> 6)) << 8) | (0x80 | (c & 0x3f));
          count = 2;
        } else if (c >= 0xd800 && c <= 0xdbff) {
          high = c;
          continue;
        } else {
          if (c >= 0xdc00 && c <= 0xdfff) c = 0xfffd;
          packed = ((0xe0 | (c >> 12)) << 16) | ((0x80 | ((c >> 6) & 0x3f)) << 8) | (0x80 | (c & 0x3f));
          count = 3;
        }
      }
      for (let k = count - 1; k >= 0; k--) {
        v0 ^= (packed >>> (8 * k)) & 0xff;
        const t0 = v0 * 0x1b3;
        let t1 = v1 * 0x1b3;
        let t2 = v2 * 0x1b3 + (v0 << 8);
        const t3 = v3 * 0x1b3 + (v1 << 8);
        t1 += t0 >>> 16;
        v0 = t0 & 0xffff;
        t2 += t1 >>> 16;
        v1 = t1 & 0xffff;
        v3 = (t3 + (t2 >>> 16)) & 0xffff;
        v2 = t2 & 0xffff;
      }
    }
  }
  const hex = (v: number) => v.toString(16).padStart(4, "0");
  return hex(v3) + hex(v2) + hex(v1) + hex(v0);
}

function refuse(code: SectionErrorCode, params: Record<string, string>): Refusal {
  return { ok: false, error: { code, params } };
}

const isWholeDocument = (heading: string | null | undefined) => heading == null || heading.trim() === "";

type Lookup = { ok: true; entry: HeadingEntry } | Refusal;

function lookUp(index: HeadingEntry[], heading: string): Lookup {
  const r = resolveHeading(index, heading);
  if (r.kind === "hit") return { ok: true, entry: r.heading };
  if (r.kind === "notFound") return refuse("NOT_FOUND", { heading });
  return refuse("AMBIGUOUS_HEADING", { candidates: JSON.stringify(r.candidates.map((c) => c.anchor ?? c.path)) });
}

/** The whole document (no heading) or the section a heading path names. */
export function readSection(text: string, heading?: string | null): ReadResult {
  const index = buildHeadingIndex(text);
  if (isWholeDocument(heading)) {
    const outline: string[] = [];
    for (const e of index) if (e.anchor !== null) outline.push(e.anchor);
    return { ok: true, data: { outline, content: text, baseHash: sectionHash(text) } };
  }
  const found = lookUp(index, heading!);
  if (!found.ok) return found;
  const content = text.slice(found.entry.from, found.entry.to);
  return {
    ok: true,
    data: { content, baseHash: sectionHash(content), range: { fromLine: found.entry.fromLine, toLine: found.entry.toLine } },
  };
}

function trailingLf(s: string): number {
  let n = 0;
  while (n < 2 && s.charCodeAt(s.length - 1 - n) === 10) n++;
  return n;
}

function leadingLf(s: string, at: number): number {
  let n = 0;
  while (n < 2 && s.charCodeAt(at + n) === 10) n++;
  return n;
}

/** The content with the line breaks that keep it a block of its own between `text[..from]` and `text[to..]`. */
function separated(text: string, from: number, to: number, content: string): string {
  const before = from === 0 ? 0 : 2 - trailingLf(text.slice(Math.max(0, from - 2), from));
  const after = to >= text.length ? 1 : Math.max(1, 2 - leadingLf(text, to));
  return "\n".repeat(before) + content + "\n".repeat(after);
}

function isBlankLine(text: string, from: number, to: number): boolean {
  for (let i = from; i < to; i++) {
    const c = text.charCodeAt(i);
    if (c === 32 || c === 9 || c === 13) continue;
    if (!/\s/.test(text[i])) return false;
  }
  return true;
}

/** Where "append" inserts: after the body's last non-blank line, else at its start. */
function appendPoint(text: string, from: number, to: number): number {
  let end = to;
  while (end > from) {
    const lineEnd = text.charCodeAt(end - 1) === 10 ? end - 1 : end;
    const start = lineEnd > from ? Math.max(from, text.lastIndexOf("\n", lineEnd - 1) + 1) : from;
    if (!isBlankLine(text, start, lineEnd)) return end;
    end = start;
  }
  return from;
}

/** Where "prepend" inserts: at the body's first non-blank line, else at its start. */
function prependPoint(text: string, from: number, to: number): number {
  let start = from;
  while (start < to) {
    const nl = text.indexOf("\n", start);
    const lineEnd = nl < 0 || nl >= to ? to : nl;
    if (!isBlankLine(text, start, lineEnd)) return start;
    start = lineEnd + 1;
  }
  return from;
}

// A line that could open a heading or a fence (and so change where sections end).
const MAY_MOVE_HEADINGS = /^[ \t]*[#`~]/m;

/** Drops CR LF pairs to LF and the LF characters at both ends. */
function normalise(content: string): string {
  const s = content.replace(/\r\n/g, "\n");
  let a = 0;
  let b = s.length;
  while (a < b && s.charCodeAt(a) === 10) a++;
  while (b > a && s.charCodeAt(b - 1) === 10) b--;
  return s.slice(a, b);
}

/** The change that an agent's write makes to a text, or why it is refused. */
export function planSectionWrite(text: string, req: WriteRequest): WritePlan {
  const op = req.operation;
  if (op !== "append" && op !== "prepend" && op !== "replace") {
    return refuse("INVALID_ARGS", { detail: "unknown operation: " + op });
  }
  const content = normalise(req.content ?? "");
  if (content === "" && op !== "replace") return refuse("INVALID_ARGS", { detail: "content is empty" });
  const whole = isWholeDocument(req.heading);
  let bodyFrom: number;
  let bodyTo: number;
  let hashFrom: number;
  let hashTo: number;
  if (whole) {
    if (op === "replace") return refuse("INVALID_ARGS", { detail: "document-level replace is not allowed" });
    bodyFrom = frontmatterRange(text)?.bodyFrom ?? 0;
    bodyTo = text.length;
    hashFrom = 0;
    hashTo = text.length;
  } else {
    const found = lookUp(buildHeadingIndex(text), req.heading!);
    if (!found.ok) return found;
    ({ bodyFrom, to: bodyTo, from: hashFrom } = found.entry);
    hashTo = bodyTo;
  }
  const baseHash = req.baseHash ?? "";
  if (op === "replace" && baseHash === "") return refuse("INVALID_ARGS", { detail: "replace requires baseHash" });
  if (baseHash !== "") {
    const current = text.slice(hashFrom, hashTo);
    const hash = sectionHash(current);
    if (hash !== baseHash) return refuse("CONFLICT", { content: current, baseHash: hash });
  }
  let change: PlannedChange;
  if (op === "replace") {
    change = { from: bodyFrom, to: bodyTo, insert: content === "" ? "" : separated(text, bodyFrom, bodyTo, content) };
  } else {
    const at = op === "append" ? appendPoint(text, bodyFrom, bodyTo) : prependPoint(text, bodyFrom, bodyTo);
    change = { from: at, to: at, insert: separated(text, at, at, content) };
  }
  const next = text.slice(0, change.from) + change.insert + text.slice(change.to);
  if (whole) return { ok: true, change, text: next, hash: hashParts([text.slice(0, change.from), change.insert, text.slice(change.to)]) };
  if (!MAY_MOVE_HEADINGS.test(content)) {
    // Without heading or fence lines the headings stay as they were: the section just grew.
    // Hashed from its pieces: slicing the new text would copy all of it.
    const section = [text.slice(hashFrom, change.from), change.insert, text.slice(change.to, hashTo)];
    return { ok: true, change, text: next, hash: hashParts(section) };
  }
  const again = resolveHeading(buildHeadingIndex(next), req.heading!);
  if (again.kind !== "hit") return { ok: true, change, text: next };
  return { ok: true, change, text: next, hash: sectionHash(next.slice(again.heading.from, again.heading.to)) };
}
