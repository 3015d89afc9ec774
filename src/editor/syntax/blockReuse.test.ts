import { ensureSyntaxTree, syntaxTree, syntaxTreeAvailable } from "@codemirror/language";
import { EditorState } from "@codemirror/state";
import { IterMode, TreeFragment, type Tree } from "@lezer/common";
import { parser as commonmarkParser } from "@lezer/markdown";
import { describe, expect, it, vi } from "vitest";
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

describe("a key whose parse a busy moment cuts short", () => {
  // A link destination in a nested list item halfway down, as typed into while writing.
  const half = document(300);
  const doc = half + "- item one\n  - nested item with [another link](https://example.org/7)\n    - deeper\n- item two\n\n" + half;
  const place = doc.indexOf("https://exa") + 11;

  /** Applies an edit on a clock that moves a little each time it is read, and once jumps by 30 ms. */
  function busyEdit(state: EditorState, change: { from: number; to?: number; insert: string }, jumpAt: number): EditorState {
    let clock = 0;
    let reads = 0;
    const now = vi.spyOn(Date, "now").mockImplementation(() => (clock += reads++ === jumpAt ? 30 : 0.01));
    try {
      return state.update({ changes: change }).state;
    } finally {
      now.mockRestore();
    }
  }

  it("leaves the key after it a tree to the end, through random keys at a link in a nested list item", () => {
    let state = parsed(doc);
    let seed = 5;
    const random = (n: number) => ((seed = (seed * 1103515245 + 12345) % 2 ** 31) % n);
    const inserts = ["x", "/", ".", " ", "](", ")", "-"];
    const key = () => {
      const at = place + (state.doc.length - doc.length);
      return random(5) === 0 ? { from: at - 1, to: at, insert: "" } : { from: at, insert: inserts[random(inserts.length)]! };
    };
    for (let i = 0; i < 20; i++) {
      state = busyEdit(state, key(), 2 + random(4));
      state = state.update({ changes: key() }).state;
      expect(syntaxTreeAvailable(state, state.doc.length), `key ${2 * i + 2}`).toBe(true);
      expect(nodes(syntaxTree(state)), `key ${2 * i + 2}`).toEqual(nodes(syntaxTree(parsed(state.doc.toString()))));
    }
  });

  it("stops where it was told when finishing would parse much of the document anew", () => {
    // A fence opened above the rest turns every block below into code.
    let state = busyEdit(parsed(doc), { from: place, insert: "\n\n```\n" }, 2);
    expect(syntaxTreeAvailable(state, state.doc.length)).toBe(false);
    state = busyEdit(state, { from: place + 5, insert: "x" }, 2);
    const completed = ensureSyntaxTree(state, state.doc.length, 1e9)!;
    expect(nodes(completed)).toEqual(nodes(syntaxTree(parsed(state.doc.toString()))));
  });
});
