import "./testDom";
import { describe, expect, it } from "vitest";
import { EditorState } from "@codemirror/state";
import { EditorView } from "@codemirror/view";
import type { DecorationSet } from "@codemirror/view";
import { LanguageDescription, ensureSyntaxTree, forceParsing, syntaxHighlighting, syntaxTree } from "@codemirror/language";
import type { HighlightStyle } from "@codemirror/language";
import { javascript } from "@codemirror/lang-javascript";
import { php } from "@codemirror/lang-php";
import { python } from "@codemirror/lang-python";
import { highlightTree } from "@lezer/highlight";
import type { Tree } from "@lezer/common";
import { highlightRange, treeHighlighting } from "./highlight";
import { buildEditorMarkdown } from "../syntax/markdown";
import { outOfTime } from "../syntax/parseClockTesting";
import { liveHighlight, sourceHighlight } from "./theme";

// Fence languages ready at once, so the trees hold their mounted code (php mounts html as an overlay).
const markdown = buildEditorMarkdown([
  LanguageDescription.of({ name: "javascript", alias: ["js", "ts"], support: javascript({ typescript: true }) }),
  LanguageDescription.of({ name: "php", support: php() }),
  LanguageDescription.of({ name: "python", alias: ["py"], support: python() }),
]);

const block = (i: number) =>
  `## Section ${i}\n\nSome *emphasis with **strong** inside*, \`code\`, a [link](p-${i}.md) and $x_${i}^2$.\n\n` +
  `- item one\n  - nested [link](https://example.org/${i})\n    - deeper *em\n      still em*\n- item two\n\n` +
  `| name | value |\n|---|---:|\n| a${i} | **${i}** |\n\n` +
  "```ts\nconst v" + i + ' = compute("s", ' + i + ");\n```\n\n" +
  `$$\n\\sum_{k=0}^{${i}} k\n$$\n\n> A quote with ~~struck~~ words\n> and a second line.\n\n`;

const docs: Record<string, string> = {
  blocks: Array.from({ length: 40 }, (_, i) => block(i)).join(""),
  fences:
    "# Code\n\n```php\n<?php echo $x; ?>\n<div class=\"a\">html <b>bold</b></div>\n<?= $y ?>\n```\n\n" +
    "```py\ndef f(x):\n    return x * 2  # twice\n```\n\n<div>\n*not emphasis*\n</div>\n\n" +
    "Setext heading\n===\n\n    indented code\n\n***\n\nText <span>inline html</span> end.\n",
  frontmatter: "---\ntitle: A\ntags: [x]\n---\n\n# After front matter\n\ntext `code` more\n",
  unclosed: "# Open fence\n\n```js\nlet a = 1;\n\nstill code\n",
  empty: "",
};

function spans(tree: Tree, style: HighlightStyle, from: number, to: number, walk: typeof highlightTree) {
  const out: [number, number, string][] = [];
  walk(tree, style, (a, b, cls) => out.push([a, b, cls]), from, to);
  return out;
}

function fullTree(doc: string): Tree {
  const state = EditorState.create({ doc, extensions: [markdown] });
  return ensureSyntaxTree(state, doc.length, 1e9)!;
}

describe("highlightRange", () => {
  const styles = { live: liveHighlight, source: sourceHighlight };

  it.each(Object.keys(docs))("styles every range of the %s document as highlightTree does", (name) => {
    const doc = docs[name]!;
    const tree = fullTree(doc);
    // Range ends at every block edge, inside nodes, in blank gaps between blocks and past the end.
    const cuts = new Set([0, doc.length, doc.length + 5]);
    for (let pos = 0; pos < doc.length; pos += Math.max(1, Math.floor(doc.length / 97))) cuts.add(pos);
    for (let pos = doc.indexOf("\n\n"); pos >= 0 && pos < 2000; pos = doc.indexOf("\n\n", pos + 1)) cuts.add(pos + 1);
    const points = [...cuts].sort((a, b) => a - b);
    for (const style of Object.values(styles)) {
      for (let i = 0; i < points.length; i++) {
        for (const width of [0, 1, 37, 400, i % 10 === 0 ? doc.length : 2000]) {
          const from = points[i]!;
          const to = Math.min(from + width, doc.length);
          expect(spans(tree, style, from, to, highlightRange), `${name} ${from}-${to}`).toEqual(
            spans(tree, style, from, to, highlightTree),
          );
        }
      }
    }
  });

  it("reaches the mounted code of a fence and the overlay inside it", () => {
    const tree = fullTree(docs.fences!);
    const all = spans(tree, sourceHighlight, 0, docs.fences!.length, highlightRange);
    const at = (text: string) => docs.fences!.indexOf(text);
    const covering = (pos: number) => all.filter(([a, b]) => a <= pos && pos < b).map(([, , c]) => c);
    // php's keyword, the html tag inside its overlay, and python's comment are each styled.
    expect(covering(at("echo"))).toHaveLength(1);
    expect(covering(at("div class"))).toHaveLength(1);
    expect(covering(at("# twice"))).toHaveLength(1);
  });
});

describe("inline tags", () => {
  it.each([
    ["live", liveHighlight],
    ["source", sourceHighlight],
  ] as const)("have their name, attribute names and values styled in %s mode without an HTML parse", (_, style) => {
    const doc = 'Calls <a href="#next" name=x>the next</a> one.\n';
    const covering = (text: string) => {
      const pos = doc.indexOf(text);
      return spans(fullTree(doc), style, 0, doc.length, highlightRange).filter(([a, b]) => a <= pos && pos < b).map(([, , c]) => c);
    };
    const [name, attribute, value] = [covering("a href"), covering("href"), covering('"#next"')];
    for (const c of [name, attribute, value]) expect(c).toHaveLength(1);
    expect(new Set([name[0], attribute[0], value[0]]).size).toBe(3);
    expect(covering("the next")).toEqual([]);
  });
});

function decorationsOf(view: EditorView): [number, number, string][] {
  const out: [number, number, string][] = [];
  for (const source of view.state.facet(EditorView.decorations)) {
    const set = (typeof source === "function" ? source(view) : source) as DecorationSet;
    set.between(0, view.state.doc.length, (from, to, deco) => {
      out.push([from, to, String(deco.spec.class)]);
    });
  }
  return out;
}

function viewWith(doc: string, highlighter: "ours" | "codemirror", style: HighlightStyle) {
  const state = EditorState.create({
    doc,
    extensions: [markdown, highlighter === "ours" ? treeHighlighting(style) : syntaxHighlighting(style)],
  });
  const view = new EditorView({ state, parent: document.body });
  return view;
}

describe("treeHighlighting", () => {
  const doc = docs.blocks! + docs.fences!;
  // Edits of every kind: typing inside a word, opening and closing emphasis, a fence opened far above, a
  // deletion across blocks, a paste of many lines.
  const edits: ((d: string) => { from: number; to?: number; insert?: string })[] = [
    () => ({ from: 20, insert: "x" }),
    (d) => ({ from: d.indexOf("Some") + 4, insert: " *open" }),
    (d) => ({ from: d.indexOf("Some") + 10, insert: "*" }),
    () => ({ from: 0, insert: "```\n" }),
    () => ({ from: 0, to: 4 }),
    (d) => ({ from: d.indexOf("| name"), to: d.indexOf("$$") }),
    () => ({ from: 5, insert: block(99) }),
  ];

  it.each([
    ["live", liveHighlight],
    ["source", sourceHighlight],
  ] as const)("gives the %s style's decorations CodeMirror's highlighter gives, through edits and scrolls", (_, style) => {
    const ours = viewWith(doc, "ours", style);
    const theirs = viewWith(doc, "codemirror", style);
    const both = [ours, theirs];
    try {
      for (const v of both) forceParsing(v, v.state.doc.length, 1e9);
      expect(decorationsOf(ours).length).toBeGreaterThan(10);
      expect(decorationsOf(ours)).toEqual(decorationsOf(theirs));
      for (const edit of edits) {
        const change = edit(ours.state.doc.toString());
        // The edit's own parse runs out of time, as on a large document; the rest arrives later.
        for (const v of both) outOfTime(() => v.dispatch({ changes: change, userEvent: "input.type" }));
        expect(syntaxTree(ours.state).length).toBe(syntaxTree(theirs.state).length);
        expect(decorationsOf(ours), JSON.stringify(change)).toEqual(decorationsOf(theirs));
        for (const v of both) forceParsing(v, v.state.doc.length, 1e9);
        expect(decorationsOf(ours), JSON.stringify(change)).toEqual(decorationsOf(theirs));
      }
      for (const pos of [ours.state.doc.length, Math.floor(ours.state.doc.length / 2), 0]) {
        for (const v of both) v.dispatch({ selection: { anchor: pos }, scrollIntoView: true });
        expect(decorationsOf(ours)).toEqual(decorationsOf(theirs));
      }
      // The view's own text carries the same classes.
      expect(ours.contentDOM.innerHTML).toEqual(theirs.contentDOM.innerHTML);
    } finally {
      for (const v of both) v.destroy();
    }
  });

});
