import { ensureSyntaxTree } from "@codemirror/language";
import { EditorState, type ChangeSpec } from "@codemirror/state";
import { TreeFragment, type SyntaxNode, type Tree } from "@lezer/common";
import { Autolink, GFM, parser, Strikethrough, TaskList } from "@lezer/markdown";
import { describe, expect, it } from "vitest";
import { editorMarkdown, markdownParser } from "./markdown";
import { TableSyntax } from "./tableSyntax";

function dump(tree: Tree): string[] {
  const out: string[] = [];
  tree.iterate({ enter: (n) => void out.push(`${n.name} ${n.from}-${n.to}`) });
  return out;
}

const theirs = parser.configure(GFM);
const ours = parser.configure([TableSyntax, TaskList, Strikethrough, Autolink]);

describe("the table syntax", () => {
  it.each([
    ["cells with inline markup", "| a | *b* |\n|---|:-:|\n| `c|d` | [e](f) **g** |\n| <b>h</b> | i\\|j |\n"],
    ["no outer pipes, short and long rows", "a | b\n--|--\n1\n1 | 2 | 3\n\nafter"],
    ["a header alone", "|a|b|\n|-|-|"],
    ["in a quote", "> | a | b |\n> |---|---|\n> | 1 | 2 |\n> | 3 | 4 |\n\nend"],
    ["in a list item", "- item\n\n  | a |\n  |---|\n  | 1 |\n  | 2 |\n"],
    ["ended by a blank line and by a block", "|a|\n|-|\n|1|\n# h\n|a|\n|-|\n|2|\n\npara"],
    ["no table: the delimiter's cells do not match", "| a | b |\n|---|\n| 1 | 2 |\n"],
    ["a table after a paragraph line", "text\n| a | b |\n|---|---|\n| 1 | 2 |\n"],
    ["the same row twice and in two tables", "|a|\n|-|\n|x *y*|\n|x *y*|\n\n|b|\n|-|\n|x *y*|\n"],
  ])("reads %s as the package's own table parser does", (_, text) => {
    expect(dump(ours.parse(text))).toEqual(dump(theirs.parse(text)));
  });

  // Unlike the package's parser, which reads a table as a paragraph: a line without the quote's
  // mark or the list item's indent is no row, as it is no lazy line of a paragraph either.
  it.each([
    ["a row without the quote's mark ends the table, outside the quote", "> | a | b |\n> |---|---|\n| 1 | 2 |\n", ["Blockquote 0-23", "Table 2-23", "Paragraph 24-33"]],
    ["a delimiter without the quote's mark makes no table", "> | a | b |\n|---|---|\n> | 1 | 2 |\n", ["Blockquote 0-33", "Paragraph 2-33"]],
    ["a delimiter left of the list item's text makes no table", "- | a |\n|---|\n", ["BulletList 0-13", "ListItem 0-13", "Paragraph 2-13"]],
  ])("%s", (_, text, blocks) => {
    expect(dump(markdownParser.parse(text)).filter((n) => /^(Blockquote|BulletList|ListItem|Table|Paragraph) /.test(n))).toEqual(blocks);
  });

  // A cell holds inline HTML, which the editor's language gives a nested parse.
  const TABLE = "Intro.\n\n| id | name |\n|---|---|\n| 1 | one |\n| 2 | *two* |\n| 3 | <b>three</b> |\n\nOutro.\n";
  const at = (s: string) => TABLE.indexOf(s);

  function parsed(doc: string | EditorState): EditorState {
    const state = typeof doc === "string" ? EditorState.create({ doc, extensions: [editorMarkdown()] }) : doc;
    ensureSyntaxTree(state, state.doc.length, 1e9);
    return state.update({}).state;
  }
  const treeOf = (state: EditorState) => ensureSyntaxTree(state, state.doc.length, 1e9)!;

  it.each<[string, ChangeSpec]>([
    ["a cell typed into", { from: at("one") + 3, insert: "x" }],
    ["a cell made emphasis", { from: at("three"), insert: "**" }],
    ["a row added", { from: at("| 3"), insert: "| 2 | *two* |\n" }],
    ["a row taken out", { from: at("| 2"), to: at("| 3") }],
    ["a row made a paragraph line", { from: at("| 2"), to: at("| 2") + 1 }],
    ["the delimiter broken", { from: at("|---|---|") + 1, to: at("|---|---|") + 2, insert: "x" }],
    ["the table's end joined to the next paragraph", { from: at("\n\nOutro"), to: at("\n\nOutro") + 1 }],
  ])("parses the same after %s incrementally as from scratch", (_, change) => {
    const before = parsed(TABLE);
    const after = before.update({ changes: change }).state;
    expect(dump(treeOf(after))).toEqual(dump(treeOf(parsed(after.doc.toString()))));
  });

  it("keeps the trees of the rows an edit leaves alone", () => {
    const rows = (state: EditorState) => {
      const out: SyntaxNode[] = [];
      treeOf(state).iterate({ enter: (n) => void (n.name === "TableRow" && out.push(n.node)) });
      return out;
    };
    const before = parsed(TABLE);
    const after = parsed(before.update({ changes: { from: at("one") + 3, insert: "x" } }).state);
    const [a, b] = [rows(before), rows(after)];
    expect(b.map((r) => after.sliceDoc(r.from, r.to))).toEqual(["| 1 | onex |", "| 2 | *two* |", "| 3 | <b>three</b> |"]);
    expect(b.map((r, i) => r.tree === a[i].tree)).toEqual([false, true, true]);
  });

  // A small generator of its own, so a failing text can be found again from its seed.
  function random(seed: number): () => number {
    let s = seed >>> 0;
    return () => ((s = (Math.imul(s, 1664525) + 1013904223) >>> 0) / 2 ** 32);
  }

  it("is the fresh parse's tree after each of 3,000 random edits in and around tables", () => {
    const lines = ["| a | b |", "|---|---|", "| 1 | *2* |", "a | b", "--|--", "| x |", "|-|", "> | a | b |", "> |---|---|", "> | 3 | 4 |", "- | a |", "  |---|", "  | 5 |", "", "para", "# h", "- item", "    | code |", "| `c|d` | [e](f) |", "|x *y*|"];
    const inserts = ["", "x", "|", "\n", "\n\n", "-", ":", "> ", "- ", "  ", "|---|", "| a |\n|-|\n", "`", "*"];
    const edit = (text: string, tree: Tree, from: number, to: number, insert: string) => {
      const next = text.slice(0, from) + insert + text.slice(to);
      const fragments = TreeFragment.applyChanges(TreeFragment.addTree(tree), [{ fromA: from, toA: to, fromB: from, toB: from + insert.length }]);
      return { next, tree: markdownParser.parse(next, fragments) };
    };
    for (let seed = 1; seed <= 20; seed++) {
      const next = random(seed);
      const pick = <T,>(a: readonly T[]) => a[Math.floor(next() * a.length)]!;
      // Runs of rows, long enough that an edit's parse takes some of them from the last tree.
      let text = Array.from({ length: 40 }, () => (next() < 0.5 ? "| a | b |\n|---|---|\n" + "| 1 | *2* |\n".repeat(1 + Math.floor(next() * 30)) : pick(lines) + "\n")).join("");
      let last = markdownParser.parse(text);
      for (let i = 0; i < 150; i++) {
        const from = Math.floor(next() * (text.length + 1));
        const to = next() < 0.3 ? Math.min(text.length, from + Math.floor(next() * 20)) : from;
        const e = edit(text, last, from, to, pick(inserts));
        expect(dump(e.tree), `seed ${seed}, edit ${i}: ${JSON.stringify(e.next.slice(Math.max(0, from - 60), from + 40))}`).toEqual(dump(markdownParser.parse(e.next)));
        text = e.next;
        last = e.tree;
      }
    }
  });

  it("takes the rows an edit leaves alone from the last tree, in runs, not row by row", () => {
    const text = "|a|b|\n|-|-|\n" + "| 1 | 2 |\n".repeat(4000) + "\nafter\n";
    const tree = markdownParser.parse(text);
    const at = text.length / 2 - ((text.length / 2) % 10) + 3;
    const fragments = TreeFragment.applyChanges(TreeFragment.addTree(tree), [{ fromA: at, toA: at, fromB: at, toB: at + 1 }]);
    const next = text.slice(0, at) + "x" + text.slice(at);
    const again = markdownParser.parse(next, fragments);
    expect(dump(again)).toEqual(dump(markdownParser.parse(next)));
    // The table's children are its old runs of rows, whole, and the few rows read again.
    const table = again.topNode.getChild("Table")!.node;
    expect((table.tree as Tree).children.length).toBeLessThan(40);
  });

  it("ends a parse stopped inside a table after the table, never in its rows", () => {
    const text = "|a|b|\n|-|-|\n" + "| 1 | 2 |\n".repeat(300) + "\nafter\n";
    const parse = markdownParser.startParse(text);
    parse.stopAt(text.indexOf("| 1 |") + 50 * 10);
    let tree: Tree | null = null;
    while (!(tree = parse.advance()));
    const table = tree.topNode.getChild("Table")!;
    expect([table.to, table.getChildren("TableRow").length]).toEqual([text.indexOf("\n\nafter"), 300]);
  });
});

