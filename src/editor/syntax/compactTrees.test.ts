// The compact trees must be the package's own trees: the same nodes, the same shape of Tree
// objects and buffers, the same context hashes, so that every reader and every reuse of blocks
// after an edit sees no difference. The package's own trees come from a second copy of its
// module, on which nothing is installed.
import { NodeProp, TreeFragment, type Tree, type TreeBuffer } from "@lezer/common";
import type { MarkdownParser } from "@lezer/markdown";
import { createRequire } from "node:module";
import { beforeAll, describe, expect, it } from "vitest";
import { markdownExtensions, markdownParser } from "./markdown";

const require = createRequire(import.meta.url);
const examples: { markdown: string; number: number }[] = require("commonmark-spec").tests;

let packageParser: MarkdownParser;

beforeAll(async () => {
  const copy = "/node_modules/@lezer/markdown/dist/index.js?package-trees";
  const own = (await import(/* @vite-ignore */ copy)) as { parser: MarkdownParser };
  packageParser = own.parser.configure(markdownExtensions);
});

type Child = Tree | TreeBuffer;
const isBuffer = (c: Child): c is TreeBuffer => "buffer" in c;

/** The first place where two trees differ in nodes, shape or hashes, or null. */
function difference(a: Child, b: Child, path: string): string | null {
  if (isBuffer(a) || isBuffer(b)) {
    if (!isBuffer(a) || !isBuffer(b)) return `${path}: a buffer against a tree`;
    if (a.length !== b.length || a.buffer.join() !== b.buffer.join()) return `${path}: buffers differ`;
    return null;
  }
  const name = a.type.name || "(none)";
  const here = `${path}/${name}`;
  if (a.type.name !== b.type.name || a.length !== b.length) return `${here}: ${b.type.name} of ${b.length} against ${a.length}`;
  if (a.prop(NodeProp.contextHash) !== b.prop(NodeProp.contextHash)) return `${here}: context hash differs`;
  if (a.positions.join() !== b.positions.join() || a.children.length !== b.children.length) return `${here}: children differ`;
  for (let i = 0; i < a.children.length; i++) {
    const d = difference(a.children[i] as Child, b.children[i] as Child, `${here}[${i}]`);
    if (d) return d;
  }
  return null;
}

function nodes(tree: Tree): string {
  const out: string[] = [];
  tree.iterate({ enter: (n) => void out.push(`${n.name} ${n.from}-${n.to}`) });
  return out.join("\n");
}

const DIALECT = [
  "---\ntitle: A\ntags: [x, y]\n---\n# Title\n\nSome **bold**, ~~gone~~, $x^2$ and `code`.\n",
  "- [x] done\n- [ ] open\n  - nested *one*\n    > quoted www.example.com\n\n1. a\n2. b\n\n   more of b\n",
  "> [!note]\n> A callout with [a link](https://x.org \"t\").\n>\n> > inner\n\n$$\na + b\n$$\n",
  "| a | b |\n| --- | :-: |\n| 1 | **2** |\n| x \\| y | me@x.org |\n\ntext\n\n```js\nlet a = 1;\n```\n",
  "Setext\n===\n\n<div>\nhtml\n</div>\n\n    indented code\n\n***\n[ref]: https://x.org\n",
];

/** Mixed sections up to `bytes`, as in a long note. */
function mixed(bytes: number): string {
  const parts: string[] = [];
  let size = 0;
  for (let n = 0; size < bytes; n++) {
    const s = `## Part ${n}\n\n${DIALECT[n % DIALECT.length]}\n`;
    parts.push(s);
    size += s.length;
  }
  return parts.join("");
}
const long = mixed(1 << 20);
// Long enough that the reused blocks are taken in runs.
const edits = mixed(1 << 16);

describe("compact trees", () => {
  it("every CommonMark example parses to the package's own tree", { timeout: 60000 }, () => {
    const differ = examples
      .map((e) => ({ number: e.number, d: difference(markdownParser.parse(e.markdown), packageParser.parse(e.markdown), "") }))
      .filter((e) => e.d !== null);
    expect(differ).toEqual([]);
  });

  it.each(DIALECT.map((text, i) => [i, text]))("fixture %i of the dialect parses to the package's own tree", (_, text) => {
    expect(difference(markdownParser.parse(text), packageParser.parse(text), "")).toBeNull();
  });

  it("a document of 1 MB parses to the package's own tree", { timeout: 60000 }, () => {
    expect(difference(markdownParser.parse(long), packageParser.parse(long), "")).toBeNull();
  });

  it.each([
    ["typed in a paragraph", (t: string) => t.indexOf("Some ") + 5, "x"],
    ["a list item added", (t: string) => t.indexOf("- [ ] open") , "- new\n"],
    ["a fence opened", (t: string) => t.indexOf("## Part 7"), "```\n"],
    ["a quote line removed", (t: string) => t.indexOf("> [!note]"), ""],
  ] as const)("after an edit (%s), the parse that reuses blocks gives the package's own tree", (_, where, insert) => {
    const at = where(edits);
    const remove = insert === "" ? "> [!note]\n".length : 0;
    const edited = edits.slice(0, at) + insert + edits.slice(at + remove);
    const changed = [{ fromA: at, toA: at + remove, fromB: at, toB: at + insert.length }];
    const ours = TreeFragment.applyChanges(TreeFragment.addTree(markdownParser.parse(edits)), changed);
    const theirs = TreeFragment.applyChanges(TreeFragment.addTree(packageParser.parse(edits)), changed);
    const reused = markdownParser.parse(edited, ours);
    expect(difference(reused, packageParser.parse(edited, theirs), "")).toBeNull();
    // And its nodes are a fresh parse's, so the reuse itself went right.
    expect(nodes(reused)).toEqual(nodes(packageParser.parse(edited)));
  });

  it("the blocks of one container share their hash's table", () => {
    const tree = markdownParser.parse("# a\n\ntext\n\n- b\n- c\n");
    const tops = tree.children as Tree[];
    const table = (t: Tree) => (t as unknown as { props: object }).props;
    expect(tops.length).toBeGreaterThan(2);
    expect(new Set(tops.map(table)).size).toBe(1);
  });
});
