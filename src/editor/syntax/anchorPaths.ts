// Heading paths (`Install::Setup`, `A#2`): how one splits into segments, how a segment escapes
// and unescapes, and the anchor a heading's text is written as.
/** What separates the segments of a heading path. */
export const SEP = "::";

export function splitAnchorPath(path: string): string[] {
  const raw: string[] = [];
  let cur = "";
  for (let i = 0; i < path.length; i++) {
    const ch = path[i];
    if (ch === "\\" && i + 1 < path.length) {
      cur += ch + path[i + 1];
      i++;
    } else if (ch === ":" && path[i + 1] === ":") {
      raw.push(cur);
      cur = "";
      i++;
    } else {
      cur += ch;
    }
  }
  raw.push(cur);
  const segs = raw.map((s) => s.trim());
  let a = 0;
  let b = segs.length;
  while (a < b && segs[a] === "") a++;
  while (b > a && segs[b - 1] === "") b--;
  return segs.slice(a, b);
}

export function unescapeAnchorSegment(segment: string): string {
  if (!segment.includes("\\")) return segment;
  return segment.replace(/\\([\\#:])/g, "$1");
}

export function escapeAnchorSegment(text: string): string {
  let out = "";
  for (let i = 0; i < text.length; i++) {
    const ch = text[i];
    if (ch === "\\" || ch === "#") out += "\\";
    else if (ch === ":" && (i === 0 || i === text.length - 1 || text[i + 1] === ":")) out += "\\";
    out += ch;
  }
  return out;
}

/** The base and N of a trailing `#N` selector of a raw segment, or null. */
export function duplicateSelector(segment: string): { base: string; n: number } | null {
  const m = /#(\d+)$/.exec(segment);
  if (!m) return null;
  const hash = m.index;
  if (hash === 0 || /\s/.test(segment[hash - 1])) return null;
  let slashes = 0;
  for (let i = hash - 1; i >= 0 && segment[i] === "\\"; i--) slashes++;
  if (slashes % 2 === 1) return null;
  return { base: segment.slice(0, hash), n: Number(m[1]) };
}

export function anchorForText(text: string): string {
  const segs = splitAnchorPath(text);
  if (
    segs.length === 1 &&
    segs[0] === text &&
    unescapeAnchorSegment(segs[0]) === text &&
    !duplicateSelector(segs[0])
  ) {
    return text;
  }
  return escapeAnchorSegment(text);
}
