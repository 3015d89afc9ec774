import { ensureSyntaxTree } from "@codemirror/language";
import { EditorState, type ChangeSpec } from "@codemirror/state";
import type { SyntaxNode, Tree } from "@lezer/common";
import { Autolink, GFM, parser, Strikethrough, TaskList } from "@lezer/markdown";
import { describe, expect, it } from "vitest";
import { editorMarkdown } from "./markdown";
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
});
