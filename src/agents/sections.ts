// Sections of a document addressed by heading paths, as an agent reads and writes them.
// Pure functions over a text: the bridge runs them on the document the user sees.
import { frontmatterRange } from "../editor/frontmatter";
import { buildHeadingIndex, resolveHeading, type HeadingEntry } from "../editor/headings";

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

const encoder = new TextEncoder();

/** FNV-1a, 64-bit, over the UTF-8 bytes, as 16 lower-case hex digits. */
export function sectionHash(text: string): string {
  const bytes = encoder.encode(text);
  // The 64-bit state in two 32-bit halves; the prime is 2^40 + 0x1b3.
  let hi = 0xcbf29ce4;
  let lo = 0x84222325;
  for (let i = 0; i < bytes.length; i++) {
    lo ^= bytes[i];
    const t = (lo >>> 0) * 0x1b3;
    const carry = Math.floor(t / 0x100000000);
    hi = (Math.imul(hi, 0x1b3) + ((lo << 8) >>> 0) + carry) >>> 0;
    lo = t >>> 0;
  }
  return (hi >>> 0).toString(16).padStart(8, "0") + (lo >>> 0).toString(16).padStart(8, "0");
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
  if (whole) return { ok: true, change, text: next, hash: sectionHash(next) };
  const again = resolveHeading(buildHeadingIndex(next), req.heading!);
  if (again.kind !== "hit") return { ok: true, change, text: next };
  return { ok: true, change, text: next, hash: sectionHash(next.slice(again.heading.from, again.heading.to)) };
}
