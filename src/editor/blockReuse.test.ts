import { ensureSyntaxTree, syntaxTree } from "@codemirror/language";
import { EditorState } from "@codemirror/state";
import { IterMode, TreeFragment, type Tree } from "@lezer/common";
import { parser as commonmarkParser } from "@lezer/markdown";
import { describe, expect, it } from "vitest";
import { buildEditorMarkdown } from "./markdown";

const markdown = buildEditorMarkdown([]);

/** Sections of the blocks whose ends decide where reuse may stop: lists, indented code, quotes, tables. */
function document(sections: number, top = ""): string {
  let doc = top + "# Notes\n\n";
  for (let i = 0; i < sections; i++) {
    doc +=
      `## Part ${i}\n\nSome *text* and [a link](p${i}.md).\n\n- item ${i}\n  - nested\n\n` +
      (i % 3 === 0 ? `    indented ${i}\n\n` : "") +
      `> quoted\n> - in a list\n\n| a | b |\n|---|---|\n| ${i} | x |\n\n` +
      (i % 5 === 0 ? "```ts\nlet x = 1;\n```\n\n" : "1. one\n2. two\n\n") +
      // A list may go on past a blank line, so reuse never stops after one: most sections end in prose.
      (i % 4 === 0 ? "" : "Closing words.\n\n");
  }
  return doc;
}

function parsed(doc: string): EditorState {
  const state = EditorState.create({ doc, extensions: [markdown] });
  ensureSyntaxTree(state, doc.length, 1e9);
  return state.update({}).state;
}

function nodes(tree: Tree): string[] {
  const out: string[] = [];
  const cursor = tree.cursor();
  do out.push(`${cursor.name} ${cursor.from}-${cursor.to}`);
  while (cursor.next());
  return out;
}

/** The trees of unnamed nodes: runs of blocks, each reused whole or not at all. */
function runs(tree: Tree): Set<Tree> {
  const out = new Set<Tree>();
  const cursor = tree.cursor(IterMode.IncludeAnonymous);
  do if (cursor.type.isAnonymous && cursor.tree) out.add(cursor.tree);
  while (cursor.next());
  return out;
}

/** How many characters of `tree` lie in runs that are objects of `old`. */
function keptSpan(tree: Tree, old: Set<Tree>): number {
  let span = 0;
  tree.iterate({
    mode: IterMode.IncludeAnonymous,
    enter: (n) => {
      if (!n.type.isAnonymous || !n.tree || !old.has(n.tree)) return;
      span += n.to - n.from;
      return false;
    },
  });
  return span;
}

function depth(tree: Tree): number {
  let most = 0;
  const walk = (t: Tree, d: number) => {
    most = Math.max(most, d);
    for (const child of t.children) if ("children" in child) walk(child as Tree, d + 1);
  };
  walk(tree, 0);
  return most;
}

describe("reusing runs of blocks after an edit", () => {
  const doc = document(800);

  it.each([
    ["at the start", doc.indexOf("Some") + 4],
    ["in the middle", doc.indexOf("Some", doc.length >> 1) + 4],
    ["in a quote's list", doc.indexOf("in a list", doc.length >> 2) + 4],
  ])("an edit %s keeps the runs of blocks around it as they were", (_, at) => {
    const state = parsed(doc);
    const before = runs(syntaxTree(state));
    const next = state.update({ changes: { from: at, insert: "x" } }).state;
    const after = ensureSyntaxTree(next, next.doc.length, 1e9)!;
    // Taken block by block from the top, every run above the edit, and below it when near the top, would be made anew.
    expect(keptSpan(after, before)).toBeGreaterThan(doc.length * 0.8);
    expect(nodes(after)).toEqual(nodes(syntaxTree(parsed(next.doc.toString()))));
  });

  it("leaves the package's own parser as it was", () => {
    const tree = commonmarkParser.parse(doc);
    const edited = "x" + doc;
    const fragments = TreeFragment.applyChanges(TreeFragment.addTree(tree), [{ fromA: 0, toA: 0, fromB: 0, toB: 1 }]);
    const again = commonmarkParser.parse(edited, fragments);
    expect(keptSpan(again, runs(tree))).toBeLessThan(doc.length / 10);
  });

  it("keeps the tree balanced and equal to a fresh parse through many keys, with and without front matter", () => {
    for (const text of [document(300), document(300, "---\ntitle: x\n---\n\n")]) {
      let state = parsed(text);
      let seed = 11;
      const random = (n: number) => ((seed = (seed * 1103515245 + 12345) % 2 ** 31) % n);
      const inserts = ["x", "\n", "\n\n", "    ", "- ", "> ", "```", "1. ", "|", "---\n", "#"];
      for (let i = 0; i < 150; i++) {
        const len = state.doc.length;
        const from = random(3) === 0 ? random(300) : random(len);
        const to = Math.min(len, from + (random(4) === 0 ? random(20) : 0));
        state = state.update({ changes: { from, to, insert: inserts[random(inserts.length)]! } }).state;
        ensureSyntaxTree(state, state.doc.length, 1e9);
        state = state.update({}).state;
      }
      const fresh = syntaxTree(parsed(state.doc.toString()));
      expect(nodes(syntaxTree(state))).toEqual(nodes(fresh));
      // How deep the reused runs nest depends on where each key's timed parse stopped; what matters is
      // that it stays logarithmic (taken block by block it is, and 3,000 keys stay within this too).
      expect(depth(syntaxTree(state))).toBeLessThanOrEqual(2 * depth(fresh) + 2);
    }
  });
});
