// Which quotes and list items a line sits in, where their markers are, and
// the prefix a new line needs to stay inside them.
import type { EditorState, Line } from "@codemirror/state";
import type { SyntaxNode, Tree } from "@lezer/common";
import { ensureSyntaxTree } from "./markdown";

export interface LineMark {
  kind: "quote" | "list";
  node: SyntaxNode;
  from: number;
  to: number;
  present: boolean;
  markerLine: boolean;
}

export interface LineMarks {
  line: Line;
  marks: LineMark[];
  end: number;
}

/** Column reached after `text`, starting at `col`; a tab reaches the next multiple of 4. */
export function columnAfter(text: string, col = 0): number {
  for (let i = 0; i < text.length; i++) col = text.charCodeAt(i) === 9 ? col + 4 - (col % 4) : col + 1;
  return col;
}

export function listContentColumn(state: EditorState, item: SyntaxNode): number {
  const mark = item.getChild("ListMark");
  if (!mark) return 0;
  const line = state.doc.lineAt(mark.from);
  return contentColumnOf(line.text, mark.to - line.from);
}

/**
 * The content column of a list item whose marker line is `text`, its mark ending at `markEnd`,
 * at column `col` when the caller knows it. Long lists read it per item: no part of the line is copied.
 */
export function contentColumnOf(text: string, markEnd: number, col = columnAfter(text.slice(0, markEnd))): number {
  let i = markEnd;
  let c = col;
  for (; i < text.length; i++) {
    const ch = text.charCodeAt(i);
    if (ch === 32) c++;
    else if (ch === 9) c += 4 - (c % 4);
    else break;
  }
  const w = c - col;
  if (markEnd === text.length || w > 4 || i === text.length) return col + 1;
  return col + w;
}

/** Whether the UTF-16 code `ch` is white space as a regular expression's \s reads it. */
export function isSpaceCode(ch: number): boolean {
  if (ch <= 32) return ch === 32 || (ch >= 9 && ch <= 13);
  if (ch < 160) return false;
  return (
    ch === 160 ||
    ch === 0x1680 ||
    (ch >= 0x2000 && ch <= 0x200a) ||
    ch === 0x2028 ||
    ch === 0x2029 ||
    ch === 0x202f ||
    ch === 0x205f ||
    ch === 0x3000 ||
    ch === 0xfeff
  );
}

/** The marks of the line at `pos`, read from the tree given or else from one parsed around the line. */
export function lineMarks(state: EditorState, pos: number, given?: Tree): LineMarks {
  const line = state.doc.lineAt(pos);
  const text = line.text;
  // Read by character codes: a first Tab would compile and run regular expressions for these.
  let first = 0;
  while (first < text.length && isSpaceCode(text.charCodeAt(first))) first++;
  if (first === text.length) return { line, marks: [], end: line.from };
  let last = text.length;
  while (isSpaceCode(text.charCodeAt(last - 1))) last--;
  const tree = given ?? ensureSyntaxTree(state, pos);
  const textEnd = line.from + last;
  const textStart = line.from + first;
  const found = new Map<string, SyntaxNode>();
  const add = (node: SyntaxNode | null) => {
    for (let n = node; n; n = n.parent) {
      if ((n.name === "Blockquote" || n.name === "ListItem") && n.from <= line.to && n.to >= textEnd) {
        found.set(`${n.from}:${n.to}:${n.name}`, n);
      }
    }
  };
  add(tree.resolveInner(textEnd, -1));
  add(tree.resolveInner(textStart, 1));
  const containers = [...found.values()].sort((a, b) => a.from - b.from || b.to - a.to);
  const marks: LineMark[] = [];
  let s = 0;
  let broken = false;
  const push = (kind: LineMark["kind"], node: SyntaxNode, entry: number, markerLine: boolean) =>
    marks.push({
      kind,
      node,
      from: line.from + entry,
      to: line.from + (broken ? entry : s),
      present: !broken,
      markerLine,
    });
  for (const node of containers) {
    const entry = s;
    if (node.name === "ListItem") {
      const mark = node.getChild("ListMark");
      const markerLine = !!mark && mark.from >= line.from && mark.from <= line.to;
      if (!markerLine && node.to <= line.from + s) continue;
      if (!broken) {
        const f = listContentColumn(state, node);
        let i = s;
        if (markerLine) {
          if (text.slice(s, mark!.from - line.from).trim() !== "") broken = true;
          else i = mark!.to - line.from;
        }
        if (!broken) {
          let col = columnAfter(text.slice(0, i));
          while (i < text.length && (text[i] === " " || text[i] === "\t") && col < f) {
            col = columnAfter(text[i], col);
            i++;
          }
          if (!markerLine && col < f && i < text.length && text[i].trim() !== "") broken = true;
          else s = i;
        }
      }
      push("list", node, entry, markerLine);
    } else {
      if (!broken) {
        const m = /^ {0,3}> ?/.exec(text.slice(s));
        if (m) s += m[0].length;
        else broken = true;
      }
      push("quote", node, entry, false);
    }
  }
  return { line, marks, end: line.from + s };
}

export function continuationPrefix(state: EditorState, marks: LineMarks, count = marks.marks.length): string {
  let out = "";
  for (const m of marks.marks.slice(0, count)) {
    if (m.kind === "quote") {
      if (m.present) {
        const t = state.sliceDoc(m.from, m.to);
        out += /[ \t]$/.test(t) ? t : t + " ";
      } else {
        out += "> ";
      }
    } else if (m.present) {
      const t = state.sliceDoc(m.from, m.to);
      out += m.markerLine ? t.replace(/[^\s]/g, " ") : t;
    } else {
      const f = listContentColumn(state, m.node);
      const col = columnAfter(out);
      if (col < f) out += " ".repeat(f - col);
    }
  }
  return out;
}
