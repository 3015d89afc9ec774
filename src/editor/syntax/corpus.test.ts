// CommonMark's own examples as a corpus for the parser set-up
// and the heading index.
import { EditorState } from "@codemirror/state";
import { Parser as CommonmarkParser } from "commonmark";
import { createRequire } from "node:module";
import { describe, expect, it } from "vitest";
import { buildHeadingIndex } from "./headings";
import { editorMarkdown, ensureSyntaxTree, markdownParser } from "./markdown";

const require = createRequire(import.meta.url);
const examples: { markdown: string; number: number; section: string }[] = require("commonmark-spec").tests;
const cases = examples.map((e) => ({ number: e.number, text: e.markdown.replace(/→/g, "\t") }));

interface RefHeading {
  line: number;
  level: number;
  text: string | null;
}

/** The ATX headings of the reference parser, or null when the example is out of scope. */
function referenceHeadings(text: string): RefHeading[] | null {
  const doc = new CommonmarkParser().parse(text);
  const walker = doc.walker();
  const out: RefHeading[] = [];
  for (let ev = walker.next(); ev; ev = walker.next()) {
    const node = ev.node;
    if (!ev.entering) continue;
    // The text index reads no headings inside quotes or list items.
    if (["block_quote", "list", "item"].includes(node.type)) return null;
    if (node.type === "heading") {
      const [[l1], [l2]] = node.sourcepos;
      if (l1 !== l2) return null; // setext
      const only = node.firstChild;
      const plain = only && only === node.lastChild && only.type === "text" ? only.literal : null;
      out.push({ line: l1, level: node.level!, text: only ? plain : "" });
    }
  }
  return out;
}

const usesOurSyntax = (text: string) => text.includes("$") || text.includes("~~") || text.startsWith("---");

describe("the CommonMark examples", () => {
  // A whole corpus per test: allow for a busy machine.
  const slow = { timeout: 60000 };

  it("parse without an error stand-alone", slow, () => {
    for (const { number, text } of cases) {
      expect(markdownParser.parse(text).length, `example ${number}`).toBe(text.length);
    }
  });

  it("parse without an error in the editor", slow, () => {
    const language = editorMarkdown();
    for (const { number, text } of cases) {
      const state = EditorState.create({ doc: text, extensions: [language] });
      expect(ensureSyntaxTree(state, text.length).length, `example ${number}`).toBe(text.length);
    }
  });

  it("give the reference parser's ATX headings to the heading index", slow, () => {
    let compared = 0;
    for (const { number, text } of cases) {
      if (usesOurSyntax(text)) continue;
      const ref = referenceHeadings(text);
      if (!ref) continue;
      compared++;
      const ours = buildHeadingIndex(text);
      expect(
        ours.map((h) => [h.fromLine, h.level]),
        `example ${number}: ${JSON.stringify(text)}`,
      ).toEqual(ref.map((h) => [h.line, h.level]));
      ref.forEach((h, i) => {
        if (h.text !== null && !/[\\&`*_<[!]/.test(ours[i].text)) {
          expect(ours[i].text, `example ${number}`).toBe(h.text);
        }
      });
    }
    expect(compared).toBeGreaterThan(300);
  });
});
