import { buildHeadingIndex } from "../editor/syntax/headings";

export type Inline =
  | { kind: "text"; text: string }
  | { kind: "code"; text: string }
  | { kind: "bold"; children: Inline[] }
  | { kind: "em"; children: Inline[] }
  | { kind: "keys"; binding: string }
  | { kind: "link"; href: string; children: Inline[] };

export type Block =
  | { kind: "heading"; level: number; text: string }
  | { kind: "paragraph"; text: string }
  | { kind: "list"; items: string[] };

export interface ParsedNotes {
  title: string | null;
  body: Block[];
}

const LIST_ITEM = /^\s*[-*+]\s+(\S.*)$/;

/** The blocks of a short Markdown text; a leading paragraph or heading is the title. */
export function parseNotes(source: string): ParsedNotes {
  const text = source.replace(/<!--[\s\S]*?-->/g, "").replace(/\r\n/g, "\n");
  const headings = new Map(buildHeadingIndex(text).map((h) => [h.fromLine, h]));
  const blocks: Block[] = [];
  let para: string[] | null = null;
  let list: string[] | null = null;
  const closePara = () => {
    if (para) blocks.push({ kind: "paragraph", text: para.join(" ") });
    para = null;
  };
  const closeList = () => {
    if (list) blocks.push({ kind: "list", items: list });
    list = null;
  };
  text.split("\n").forEach((raw, i) => {
    const line = raw.replace(/\s+$/, "");
    const heading = headings.get(i + 1);
    if (line === "") {
      closePara();
      closeList();
    } else if (heading) {
      closePara();
      closeList();
      blocks.push({ kind: "heading", level: heading.level, text: heading.text });
    } else if (LIST_ITEM.test(line)) {
      closePara();
      (list ??= []).push(LIST_ITEM.exec(line)![1].trim());
    } else if (list && /^\s/.test(line)) {
      list[list.length - 1] += " " + line.trim();
    } else {
      closeList();
      (para ??= []).push(line.trim());
    }
  });
  closePara();
  closeList();
  const first = blocks[0];
  if (first && first.kind !== "list") return { title: first.text, body: blocks.slice(1) };
  return { title: null, body: blocks };
}

const ESCAPABLE = "\\`*_[]()#!-";
const WORD = /[A-Za-z0-9_]/;

const KBD_OPEN = "<kbd>";
const KBD_CLOSE = "</kbd>";

/** Inline marks of a line: escapes, code, key combinations, bold, emphasis and links; the rest is text. */
export function parseInline(s: string): Inline[] {
  const out: Inline[] = [];
  let buf = "";
  const text = (t: string) => (buf += t);
  const flush = () => {
    if (buf) out.push({ kind: "text", text: buf });
    buf = "";
  };
  let i = 0;
  while (i < s.length) {
    const c = s[i];
    if (c === "\\" && i + 1 < s.length && ESCAPABLE.includes(s[i + 1])) {
      text(s[i + 1]);
      i += 2;
      continue;
    }
    if (c === "`") {
      const end = s.indexOf("`", i + 1);
      if (end > i) {
        flush();
        out.push({ kind: "code", text: s.slice(i + 1, end) });
        i = end + 1;
        continue;
      }
    }
    if (c === "<" && s.startsWith(KBD_OPEN, i)) {
      const end = s.indexOf(KBD_CLOSE, i + KBD_OPEN.length);
      const binding = end > 0 ? s.slice(i + KBD_OPEN.length, end).trim() : "";
      if (binding !== "" && !binding.includes("<")) {
        flush();
        out.push({ kind: "keys", binding });
        i = end + KBD_CLOSE.length;
        continue;
      }
    }
    if (c === "*" && s[i + 1] === "*") {
      const end = s.indexOf("**", i + 3);
      if (end > 0) {
        flush();
        out.push({ kind: "bold", children: parseInline(s.slice(i + 2, end)) });
        i = end + 2;
        continue;
      }
    }
    if ((c === "*" || c === "_") && i + 1 < s.length && s[i + 1] !== c && s[i + 1] !== " ") {
      const opens = c === "*" || i === 0 || !WORD.test(s[i - 1]);
      let end = s.indexOf(c, i + 1);
      if (c === "_") while (end > 0 && end + 1 < s.length && WORD.test(s[end + 1])) end = s.indexOf(c, end + 1);
      if (opens && end > i) {
        flush();
        out.push({ kind: "em", children: parseInline(s.slice(i + 1, end)) });
        i = end + 1;
        continue;
      }
    }
    if (c === "[") {
      const m = /^\[([^\]]*)\]\(([^\s)]+)\)/.exec(s.slice(i));
      if (m) {
        flush();
        out.push({ kind: "link", href: m[2], children: parseInline(m[1]) });
        i += m[0].length;
        continue;
      }
    }
    text(c);
    i++;
  }
  flush();
  return out;
}
