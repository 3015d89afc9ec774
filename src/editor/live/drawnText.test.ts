// The height estimates of lines live mode has not drawn yet count the text it draws of them.
import { EditorState, type Extension } from "@codemirror/state";
import { Decoration, EditorView, WidgetType } from "@codemirror/view";
import { afterEach, describe, expect, it } from "vitest";
import { drawnLine, liveDrawnEstimates, liveDrawnText, wrappedRows } from "./drawnText";
import { markdownParser, PARAGRAPH_LIMIT } from "../syntax/markdown";
import { HEADINGS } from "../../early/liveLook";

const COMMIT = "* \\[[`0123abcd`](https://github.com/nodejs/node/commit/0123abcdef0123abcdef)] - **doc**: fix the thing [#1000](https://github.com/nodejs/node/pull/1000)";

// A line, and what live mode draws of it as text (marks hidden, links as their text).
const LINES: [string, string, string][] = [
  ["plain prose", "Nothing here is marked up, so all of it is drawn.", "Nothing here is marked up, so all of it is drawn."],
  ["a changelog line of commit links", COMMIT, "* \\[0123abcd] - doc: fix the thing #1000"],
  ["a link with a title", 'See [the guide](https://example.com/a/b "The guide") now.', "See the guide now."],
  ["a link with no text", "[](https://example.com/a/very/long/path/that/goes/on/and/on)", "x".repeat(24)],
  ["nested brackets in a link's text", "[a [b] c](u) d", "a [b] c d"],
  ["a reference link, drawn as written", "[text][ref] and [text]", "[text][ref] and [text]"],
  ["an image, drawn as a picture", "Before ![a cat](img/cat.png) after", "Before  after"],
  ["emphasis, strong and strikethrough", "a *b* c **d** e ~~f~~ g ***h***", "a b c d e f g h"],
  ["underscores inside words stay", "snake_case_name and _em_", "snake_case_name and em"],
  ["inline code hides its backticks only", "run `a *b* [c](d)` now", "run a *b* [c](d) now"],
  ["an escaped mark stays", "\\*not em\\* and 2 * 3 * 4", "\\*not em\\* and 2 * 3 * 4"],
  ["an autolink", "at <https://example.com/x> ok", "at https://example.com/x ok"],
  ["a quote", "> quoted *text*", "quoted text"],
  ["a nested quote", "> > deep", "deep"],
  ["quotes past the nesting limit: the rest drawn as written", ">".repeat(40) + " deep", ">".repeat(24) + " deep"],
  ["spaced quotes past the nesting limit", "> ".repeat(20) + "deep", "> ".repeat(4) + "deep"],
  ["a task", "- [ ] do it", "- xxdo it"],
  ["a list item with a link", "1. [one](http://x.y/z) two", "1. one two"],
];

describe("what live mode draws of a line", () => {
  it.each(LINES)("%s", (_, text, shown) => {
    const d = drawnLine(text, "");
    expect(text.length - d.hidden).toBe(shown.length);
    expect(d.extra).toBe(0);
    expect(d.fence).toBe("");
  });

  it.each([
    ["# Title", 1, 5, 1.8, 2.34 / 1.7],
    ["## Title ##", 2, 6, 1.5, 1.95 / 1.7],
    ["### [v1.2.3](https://example.com/releases/v1.2.3)", 3, 6, 1.25, 1.25],
    ["#### Four", 4, 4, 1, 1],
    ["###### Six", 6, 3, 0.85, 1],
  ])("a heading %s draws its text at its size and line height", (text, _level, shown, size, height) => {
    const d = drawnLine(text, "");
    expect(text.length - d.hidden).toBeCloseTo(shown * size, 6);
    expect(1 + d.extra).toBeCloseTo(height, 6);
  });

  // Openers that never close would each scan the rest of the line: a count of seconds a line,
  // made again at each key typed on it. Lines still counted whole come first. Each line is just
  // under the length the parser still formats.
  it.each([
    ["a long line of closed links", "[a](b) ".repeat(4_000), "a ".repeat(4_000)],
    ["30,000 brackets that never close", "[".repeat(30_000), "[".repeat(30_000)],
    ["links whose destination never ends", "[a](b".repeat(6_000), "[a](b".repeat(6_000)],
    ["images that never close", "![".repeat(15_000), "![".repeat(15_000)],
    ["angle destinations that never close", "[a](<b".repeat(5_000), "[a](<b".repeat(5_000)],
    ["titles that never close", '[a](b "'.repeat(4_000), '[a](b "'.repeat(4_000)],
    ["closers with only the other mark open", "*a ".repeat(5_000) + "a_ ".repeat(5_000), "*a ".repeat(5_000) + "a_ ".repeat(5_000)],
    // The parser leaves a line that long unformatted, so it is drawn as written.
    ["a line of closed links too long to format", "[a](b) ".repeat(20_000), "[a](b) ".repeat(20_000)],
    ["a heading's text too long to format", "# " + "`c` ".repeat(9_000), "`c` ".repeat(9_000).length * HEADINGS[0].size],
  ])("%s is counted in one pass", (_, text, shown) => {
    expect(text.length - drawnLine(text, "").hidden).toBeCloseTo(typeof shown === "number" ? shown : shown.length, 6);
  });

  it("a line whose openers never close still hides the marks counted before them", () => {
    const text = "**lead** [x](y) " + "[a](b".repeat(6_000);
    expect(text.length - drawnLine(text, "").hidden).toBe(text.length - 4 - 5);
  });

  it("carries a fenced code block from line to line, marks inside it drawn as written", () => {
    const doc = ["```js", "let a = [b](c) * 2 * 3;", "# not a heading", "```", "after **it**"];
    let fence = "";
    const out = doc.map((text) => {
      const d = drawnLine(text, fence);
      fence = d.fence;
      return { shown: text.length - d.hidden, extra: +d.extra.toFixed(4), fence: d.fence };
    });
    expect(out).toEqual([
      { shown: 2, extra: 0.0324, fence: "```" },
      { shown: 23, extra: -0.1, fence: "```" },
      { shown: 15, extra: -0.1, fence: "```" },
      { shown: 0, extra: 0.0324, fence: "" },
      { shown: 8, extra: 0, fence: "" },
    ]);
  });

  // Each document's HTML blocks, as the editor's parser finds them, are drawn as written; the line
  // after one is counted as Markdown again.
  it.each([
    ["a comment over lines holding an image", "<!--\n[![Wallpaper](assets/a.png)](https://example.com/x)\n-->\n\n[![badge](b.svg)](https://x.y/z)"],
    ["a one-line comment holding an image", "<!--[![License](https://img.example/l.svg)](https://example.com/l)-->\n[![badge](b.svg)](https://x.y/z)"],
    ["a comment ending later on a line", "<!-- a **b**\n*c* [d](e) --> *f*\n*g*"],
    ["a div up to a blank line", '<div align="center">\n  <img src="logo.png" width="60"/>\n  **not bold** [x](y)\n</div>\n\n**bold**'],
    ["a closing block tag", "</p>\n*a*\n\n*b*"],
    ["a script up to its end tag", "<script>\nlet a = *b*;\n\nlet c = [d](e);\n</script>\n*f*"],
    ["a processing instruction", "<?php\necho *a*;\n?>\n*b*"],
    ["a declaration and CDATA", "<!DOCTYPE html\n*a*>\n<![CDATA[\n*b*\n]]>\n*c*"],
    ["a comment in a quote", "> <!-- a\n> *b* -->\n> *c*"],
    ["an inline tag in a paragraph is text", "a <span>*b*</span>\n<em>*c*</em> d"],
  ])("%s", (_, text) => {
    const tree = markdownParser.parse(text);
    const html = new Set<number>();
    const doc = EditorState.create({ doc: text }).doc;
    tree.iterate({
      enter(n) {
        if (!/^(HTMLBlock|CommentBlock|ProcessingInstructionBlock)$/.test(n.name)) return;
        for (let l = doc.lineAt(n.from).number; l <= doc.lineAt(n.to).number; l++) html.add(l);
        return false;
      },
    });
    let fence = "";
    // The marks of the quotes a line is in are hidden all the same.
    const quoteMarks = (line: string) => /^(?: {0,3}> ?)*/.exec(line)![0].trimStart().length;
    const counted = text.split("\n").map((line, i) => {
      const d = drawnLine(line, fence);
      fence = d.fence;
      return [i + 1, d.hidden === quoteMarks(line) ? "as written" : "marks hidden"];
    });
    // The lines of an HTML block hide nothing else; every other line here has a mark to hide but
    // for a blank one or one holding nothing but a tag.
    const want = counted.map(([n]) => [n, html.has(n as number) || !/[*[]/.test(doc.line(n as number).text) ? "as written" : "marks hidden"]);
    expect(counted).toEqual(want);
  });

  it("counts a range of lines of the document as the sum of its lines, fences carried across nodes", () => {
    const parts = ["plain", COMMIT, "## Heading", "```", "**in code**", "```", "> [x](y)"];
    const lines = Array.from({ length: 5000 }, (_, i) => parts[i % parts.length] + (i % 11 === 0 ? " *e*" : ""));
    const doc = EditorState.create({ doc: lines.join("\n") }).doc;
    let fence = "";
    const each = lines.map((text) => {
      const d = drawnLine(text, fence);
      fence = d.fence;
      return { hidden: d.hidden, extra: d.extra, chars: text.length - d.hidden };
    });
    for (const lineLength of [0, 40, 90]) {
      for (const [from, to] of [[1, 5000], [1, 1], [33, 33], [31, 97], [1200, 3999], [4999, 5000], [7, 6]]) {
        const want = each
          .slice(from - 1, to)
          .reduce((a, d) => ({ hidden: a.hidden + d.hidden, extra: a.extra + d.extra, rows: a.rows + wrappedRows(d.chars, lineLength) }), { hidden: 0, extra: 0, rows: 0 });
        const got = liveDrawnText.lines(doc, from, to, lineLength);
        expect(got.hidden).toBeCloseTo(want.hidden, 6);
        expect(got.extra).toBeCloseTo(want.extra, 6);
        expect(got.rows).toBeCloseTo(want.rows, 6);
      }
    }
  });

  it("counts a line too long to format as written, its marks and all, and one under it with its marks hidden", () => {
    const long = "[a](b) ".repeat(Math.ceil((PARAGRAPH_LIMIT + 1) / 7));
    const short = "[a](b) ".repeat(1000);
    const doc = EditorState.create({ doc: [short, long].join("\n") }).doc;
    expect(liveDrawnText.lines(doc, 1, 1, 80).hidden).toBe(short.length - "a ".repeat(1000).length);
    expect(liveDrawnText.lines(doc, 2, 2, 80).hidden).toBe(0);
  });

  it("counts again after an edit that opens a fence above the rest", () => {
    const text = Array.from({ length: 3000 }, () => "a **b** c").join("\n");
    const state = EditorState.create({ doc: text });
    const before = liveDrawnText.lines(state.doc, 1, 3000, 0).hidden;
    const after = state.update({ changes: { from: 0, insert: "```\n" } }).state.doc;
    expect(before).toBe(4 * 3000);
    expect(liveDrawnText.lines(after, 1, 3001, 0).hidden).toBe(3);
  });
});

const views: EditorView[] = [];
afterEach(() => {
  while (views.length) views.pop()!.destroy();
});
const view = (doc: string, extensions: Extension) => {
  const v = new EditorView({ state: EditorState.create({ doc, extensions: [EditorView.lineWrapping, extensions] }) });
  views.push(v);
  return v;
};

type Block = { from: number; top: number; height: number };
/** Every line's block from the height map (none is drawn: the view is not in a page). */
const blocks = (v: EditorView): Block[] =>
  Array.from({ length: v.state.doc.lines }, (_, i) => {
    const b = v.lineBlockAt(v.state.doc.line(i + 1).from);
    return { from: b.from, top: b.top, height: b.height };
  });
/** The line height and line length the view estimates with. */
const oracle = (v: EditorView) => (v as unknown as { viewState: { heightOracle: { lineHeight: number; lineLength: number } } }).viewState.heightOracle;

const repeat = (line: string, n = 2000) => Array.from({ length: n }, () => line).join("\n");

describe("the estimates of lines not drawn", () => {
  it.each(LINES)("%s: as a line of the text drawn", (_, text, shown) => {
    const v = view(repeat(text), liveDrawnEstimates);
    const { lineHeight, lineLength } = oracle(v);
    const each = lineHeight * wrappedRows(shown.length, lineLength);
    blocks(v).forEach((b, i) => {
      expect(b.height).toBeCloseTo(each, 6);
      expect(b.top).toBeCloseTo(i * each, 4);
    });
  });

  it("source mode estimates the source", () => {
    const source = blocks(view(repeat(COMMIT), []));
    const sameLength = blocks(view(repeat("x".repeat(COMMIT.length)), []));
    expect(source).toEqual(sameLength);
    expect(source[1000].height).toBeGreaterThan(blocks(view(repeat(COMMIT), liveDrawnEstimates))[1000].height);
  });

  it.each([
    ["plain", "\t".repeat(300) + "x"],
    ["with marks", "\t".repeat(300) + "*x*"],
  ])("a %s line of tabs counts each tab a tab stop wide", (_, text) => {
    const v = view(repeat(text), liveDrawnEstimates);
    const { lineHeight, lineLength } = oracle(v);
    expect(blocks(v)[1000].height).toBeCloseTo(lineHeight * wrappedRows(300 * 4 + 1, lineLength), 6);
  });

  it.each([
    ["families", "👨‍👩‍👧‍👦"],
    ["flags", "🇯🇵"],
    ["skin tones", "👍🏽"],
    ["a subdivision's flag", "🏴󠁧󠁢󠁥󠁮󠁧󠁿"],
    ["pictographs alone", "😀"],
  ])("a line of 300 %s counts each joined glyph two characters wide", (_, glyph) => {
    const v = view(repeat(glyph.repeat(300), 200), liveDrawnEstimates);
    const { lineHeight, lineLength } = oracle(v);
    expect(blocks(v)[150].height).toBeCloseTo(lineHeight * wrappedRows(300 * 2, lineLength), 6);
  });

  it("headings take their line height", () => {
    const v = view(repeat("### Three"), liveDrawnEstimates);
    expect(blocks(v)[1500].height).toBeCloseTo(oracle(v).lineHeight * 1.25, 6);
  });

  it("a gap's lines, however unlike, follow each other without holes, add up to its height and keep their heights when it splits", () => {
    const parts = [COMMIT, "", "## A heading", "plain prose that runs on for a while, long enough to wrap twice over in the estimate", "```", "code", "```", "![i](p.png)"];
    const doc = Array.from({ length: 3000 }, (_, i) => parts[(i * 7) % parts.length]).join("\n");
    const v = view(doc, liveDrawnEstimates);
    const all = blocks(v);
    for (let i = 1; i < all.length; i++) expect(all[i].top).toBeCloseTo(all[i - 1].top + all[i - 1].height, 6);
    const last = all[all.length - 1];
    expect(last.top + last.height).toBeCloseTo(v.contentHeight - v.documentPadding.top - v.documentPadding.bottom, 6);
    // Each line gets its own estimate, which stays when lines amid the gap are drawn apart from it.
    expect(new Set(all.map((b) => b.height.toFixed(3))).size).toBeGreaterThan(3);
    const { lineHeight, lineLength } = oracle(v);
    for (const i of [0, 5, 6, 7, 1234]) {
      const line = v.state.doc.line(i + 1);
      const d = liveDrawnText.lines(v.state.doc, i + 1, i + 1, lineLength);
      expect(all[i].height).toBeCloseTo(lineHeight * wrappedRows(line.length - d.hidden, lineLength) + lineHeight * d.extra, 6);
    }
    // Lines amid the gap set apart as lines of their own (an inline widget on each) leave the rest where they were.
    const marked = [17, 1500, 2998].map((i) => Decoration.widget({ widget: new Dot(), side: 1 }).range(v.state.doc.line(i + 1).from));
    const split = blocks(view(doc, [liveDrawnEstimates, EditorView.decorations.of(Decoration.set(marked))]));
    expect(split.map((b) => [b.from, +b.top.toFixed(4), +b.height.toFixed(4)])).toEqual(all.map((b) => [b.from, +b.top.toFixed(4), +b.height.toFixed(4)]));
    // The line found at a height is the one whose share holds it, in the middle and at the edges.
    for (const i of [0, 1, 17, 1500, 2998, 2999]) {
      for (const y of [all[i].top + 0.01, all[i].top + all[i].height / 2, all[i].top + all[i].height - 0.01]) {
        expect(v.lineBlockAtHeight(y).from).toBe(all[i].from);
      }
    }
  });

  it("walks the gap's lines with the same shares as asked one by one", () => {
    const parts = [COMMIT, "## A heading", "plain", "> quote [x](y)"];
    const doc = Array.from({ length: 1500 }, (_, i) => parts[i % parts.length]).join("\n");
    const v = view(doc, liveDrawnEstimates);
    const one = blocks(v);
    // The view's lines as the height map walks them, from a line inside the gap.
    const map = (v as unknown as { viewState: { heightMap: Walk; heightOracle: unknown } }).viewState;
    const walked: Block[] = [];
    const from = v.state.doc.line(700).from + 3;
    map.heightMap.forEachLine(from, v.state.doc.line(760).to, map.heightOracle, 0, 0, (b) => walked.push({ from: b.from, top: b.top, height: b.height }));
    expect(walked.map((b) => b.top.toFixed(6) + " " + b.height.toFixed(6))).toEqual(one.slice(699, 760).map((b) => b.top.toFixed(6) + " " + b.height.toFixed(6)));
  });
});

class Dot extends WidgetType {
  toDOM() {
    return document.createElement("span");
  }
}

interface Walk {
  forEachLine(from: number, to: number, oracle: unknown, top: number, offset: number, f: (b: { from: number; top: number; height: number }) => void): void;
}

