// Every note the first frame draws, read by the editor's own parser, holds only what the first
// frame draws, where it draws it: a syntax the dialect gains that the first frame would show as
// plain text fails here, on notes made up at random from a fixed seed.
import { describe, expect, it } from "vitest";
import type { SyntaxNode } from "@lezer/common";
import { editorMarkdown } from "../editor/syntax/markdown";
import { noteLines, type EarlyLine, type Run } from "./firstNote";
import { seededRandom as random } from "../lib/seededRandom";

// The nodes of what the first frame draws, and what draws them.
const DRAWN: Record<string, string> = {
  Document: "the note",
  Paragraph: "a text line",
  ATXHeading1: "a heading",
  ATXHeading2: "a heading",
  ATXHeading3: "a heading",
  ATXHeading4: "a heading",
  ATXHeading5: "a heading",
  ATXHeading6: "a heading",
  HeaderMark: "a heading's hidden mark",
  BulletList: "items",
  ListItem: "an item",
  ListMark: "an item's bullet",
  Task: "a task",
  TaskMarker: "a task's box",
  StrongEmphasis: "a strong run",
  Emphasis: "an emphasis run",
  EmphasisMark: "a run's hidden mark",
  InlineCode: "a code run",
  CodeMark: "a code run's hidden mark",
  Link: "a link run",
  LinkMark: "a link's hidden mark",
  URL: "a link's hidden address",
};

const RUN_NODES: Record<string, Run["style"]> = {
  StrongEmphasis: "strong",
  Emphasis: "em",
  InlineCode: "code",
  Link: "link",
};


const WORDS = ["milk", "eggs", "Bread", "a", "x1", "v2.0", "3", "don't", "café", "日本語", "한국어", "über", "end.", "(aside)", "ok,", "http", "www", "me@home"];
const PUNCT = [..."!\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~"];
const PREFIXES = [
  ..."         ".split(" ").map(() => ""),
  ...["# ", "## ", "### ", "#### ", "##### ", "###### ", "####### ", "#", "#\t"],
  ...["- ", "* ", "+ ", "- [ ] ", "- [x] ", "- [X] ", "* [ ] ", "-  ", "- - ", "1. ", "2) ", "> ", ">"],
  ...[" ", "  ", "    ", "\t", "```", "~~~", "---", "***", "===", "| ", ": ", "[^1]: ", "[a]: ", "$$", "<div>", "\\", "+++"],
];

// Every mark, in runs of one to three, in the shapes a syntax takes, in each kind of line drawn.
function* markNotes(): Generator<string> {
  const shapes = [(m: string) => `${m}milk${m}`, (m: string) => `${m}milk eggs${m}`, (m: string) => `a${m}b${m}c`, (m: string) => `${m}milk`, (m: string) => `milk${m}`, (m: string) => m];
  for (const c of PUNCT) {
    for (let k = 1; k <= 3; k++) {
      for (const shape of shapes) {
        for (const line of ["", "# ", "- ", "- [ ] "]) yield `${line}${shape(c.repeat(k))} end\n`;
      }
    }
  }
}

function makeNote(next: () => number): string {
  const pick = <T,>(list: readonly T[]): T => list[Math.floor(next() * list.length)]!;
  const words = (n: number) => Array.from({ length: n }, () => pick(WORDS)).join(" ");
  const plain = (): string => {
    const r = next();
    if (r < 0.7) return words(1 + Math.floor(next() * 3));
    const mark = pick(["*", "_", "**", "__", "`"]);
    return r < 0.9 ? `${mark}${words(1 + Math.floor(next() * 2))}${mark}` : `[${words(2)}](${pick(WORDS)}.md)`;
  };
  // Any mark around words, as a syntax of the dialect might take them, or a mark alone.
  const wild = (): string => {
    const r = next();
    const mark = pick(PUNCT).repeat(1 + Math.floor(next() * 3));
    const inner = words(1 + Math.floor(next() * 2));
    if (r < 0.5) return `${mark}${inner}${mark}`;
    if (r < 0.6) return `${mark}${inner}${[...mark].reverse().join("")}`;
    if (r < 0.7) return `${mark}${inner}`;
    if (r < 0.8) return `${inner}${mark}`;
    if (r < 0.9) return mark;
    return pick(["https://example.org/a", "www.example.org", "<b>", "&amp;", "[x]", "[^1]", "![a](b.png)", "a  ", "$x$"]);
  };
  const line = (): string => {
    if (next() < 0.25) return "";
    const prefix = next() < 0.3 ? pick(PREFIXES) : "";
    const tokens = Array.from({ length: 1 + Math.floor(next() * 5) }, plain);
    if (next() < 0.5) tokens[Math.floor(next() * tokens.length)] = wild();
    return prefix + tokens.join(next() < 0.9 ? " " : "");
  };
  return Array.from({ length: 1 + Math.floor(next() * 5) }, line).join("\n") + "\n";
}

/** The node's children, in order. */
function childrenOf(node: SyntaxNode): SyntaxNode[] {
  const out: SyntaxNode[] = [];
  for (let c = node.firstChild; c; c = c.nextSibling) out.push(c);
  return out;
}

/** The runs a block's inline nodes make of text[from, to), as the first frame names them. */
function runsOf(text: string, block: SyntaxNode, from: number, to: number): Run[] {
  const runs: Run[] = [];
  let at = from;
  const plain = (end: number) => {
    if (end > at) runs.push({ text: text.slice(at, end) });
  };
  for (const child of childrenOf(block)) {
    const style = RUN_NODES[child.name];
    if (!style || child.from < from || child.from >= to) continue;
    plain(child.from);
    const marks = childrenOf(child).filter((c) => c.name !== "URL");
    // The run's text: between its first mark and the next one.
    runs.push({ text: text.slice(marks[0]!.to, marks[1]!.from), style });
    at = child.to;
  }
  plain(to);
  return runs;
}

/** The lines of `text` as its parse tree says the first frame must draw them. */
function linesOfTree(text: string): EarlyLine[] {
  const tree = editorMarkdown().language.parser.parse(text);
  const starts = [0];
  for (let i = text.indexOf("\n"); i >= 0; i = text.indexOf("\n", i + 1)) starts.push(i + 1);
  const lines: EarlyLine[] = starts.map(() => ({ kind: "blank" }));
  const lineOf = (pos: number) => {
    let i = 0;
    while (i + 1 < starts.length && starts[i + 1]! <= pos) i++;
    return i;
  };
  const lineEnd = (pos: number) => {
    const nl = text.indexOf("\n", pos);
    return nl < 0 ? text.length : nl;
  };
  tree.iterate({
    enter(n) {
      expect(n.name in DRAWN, `${JSON.stringify(text)} parses to a ${n.name}, which the first frame does not draw`).toBe(true);
      const node = n.node;
      const i = lineOf(n.from);
      if (n.name === "Paragraph" && node.parent?.name === "Document") {
        for (let l = i; l <= lineOf(n.to); l++) lines[l] = { kind: "text", runs: runsOf(text, node, starts[l]!, lineEnd(starts[l]!)) };
      } else if (n.name.startsWith("ATXHeading")) {
        const mark = node.getChild("HeaderMark")!;
        lines[i] = { kind: "heading", level: Number(n.name.slice(-1)), runs: runsOf(text, node, mark.to + 1, n.to) };
      } else if (n.name === "ListItem") {
        const task = node.getChild("Task");
        const body = task ?? node.getChild("Paragraph")!;
        const marker = task?.getChild("TaskMarker");
        const box = marker ? text.slice(marker.from, marker.to) : null;
        const from = marker ? marker.to + 1 : body.from;
        lines[i] = {
          kind: "item",
          runs: box && box !== "[ ]" ? [{ text: text.slice(from, lineEnd(from)) }] : runsOf(text, body, from, lineEnd(from)),
          task: box === null ? null : box === "[ ]" ? "open" : "done",
        };
      }
    },
  });
  return lines;
}

/** Plain runs side by side as one, as they draw. */
function joined(lines: EarlyLine[]): EarlyLine[] {
  return lines.map((line) => {
    if (line.kind === "blank") return line;
    const runs: Run[] = [];
    for (const run of line.runs) {
      const last = runs[runs.length - 1];
      if (last && !last.style && !run.style) last.text += run.text;
      else runs.push({ ...run });
    }
    return { ...line, runs };
  });
}

describe("the notes the first frame draws", () => {
  it("parse, in the editor, to only what it draws, line by line and run by run", () => {
    const next = random(0x51ab);
    const drawn: string[] = [];
    const made = Array.from({ length: 10000 }, () => makeNote(next));
    for (const text of [...markNotes(), ...made]) {
      const lines = noteLines(text);
      if (!lines) continue;
      drawn.push(text);
      expect(joined(lines), JSON.stringify(text)).toEqual(joined(linesOfTree(text)));
    }
    // The made-up notes reach every kind of line and run the first frame draws.
    const kinds = new Set(drawn.flatMap((t) => noteLines(t)!.flatMap((l) => [l.kind, ...("runs" in l ? l.runs.map((r) => r.style) : [])])));
    expect([...kinds].sort()).toEqual(["blank", "code", "em", "heading", "item", "link", "strong", "text", undefined]);
    expect(drawn.length).toBeGreaterThan(2000);
  });
});
