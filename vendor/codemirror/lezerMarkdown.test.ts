// The carried fixes of the Markdown parser change how long a paragraph of links takes to parse,
// and how much of the last tree an edit's parse takes again, never its tree: the fixed and the
// published parser side by side on the same texts, and the fixed one's parse after an edit
// against its fresh parse.
import { mkdirSync, mkdtempSync, readFileSync, writeFileSync } from "node:fs";
import { TreeFragment, type Tree } from "@lezer/common";
import path from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";
import { beforeAll, describe, expect, it } from "vitest";
import { CODEMIRROR_FIXES } from "./fixes";
import { applyFixes } from "./plugin";

type Markdown = typeof import("@lezer/markdown");
const modules = path.join(path.dirname(fileURLToPath(import.meta.url)), "../../node_modules");
const dist = (pkg: string) => path.join(modules, pkg, "dist", "index.js");

// The package's build written out beside the test, fixed or not, importing its dependencies by path.
async function load(fixed: boolean): Promise<Markdown> {
  let code = readFileSync(dist("@lezer/markdown"), "utf8");
  if (fixed) code = applyFixes(code, CODEMIRROR_FIXES.filter((f) => f.pkg === "@lezer/markdown"), "@lezer/markdown");
  for (const dep of ["@lezer/common", "@lezer/highlight"]) code = code.replaceAll(`from '${dep}'`, `from '${pathToFileURL(dist(dep)).href}'`);
  // Inside node_modules: loaded by Node itself, as the package is, not by the test's bundler.
  mkdirSync(path.join(modules, ".cache"), { recursive: true });
  const file = path.join(mkdtempSync(path.join(modules, ".cache", "ql-lezer-")), fixed ? "fixed.js" : "published.js");
  writeFileSync(file, code);
  return (await import(/* @vite-ignore */ pathToFileURL(file).href)) as Markdown;
}

let published: Markdown;
let fixed: Markdown;
beforeAll(async () => {
  [published, fixed] = await Promise.all([load(false), load(true)]);
});

function tree(md: Markdown, text: string): string {
  const out: string[] = [];
  md.parser.configure(md.GFM).parse(text).iterate({ enter: (n) => void out.push(`${n.name}:${n.from}-${n.to}`) });
  return out.join(" ");
}

// A small generator of its own, so a failing text can be found again from its seed.
function random(seed: number): () => number {
  let s = seed >>> 0;
  return () => ((s = (Math.imul(s, 1664525) + 1013904223) >>> 0) / 2 ** 32);
}

describe("the Markdown parser's fixes", () => {
  it.each([
    ["closed links", "[a](b) ".repeat(300)],
    ["destinations that never end", "[a](b".repeat(300) + " end"],
    ["destinations with parentheses", "[a](b(c)d) [e](f(g) [h](i)".repeat(50)],
    ["angle destinations", "[a](<b>) [c](<d e>) [f](<g".repeat(50)],
    ["titles that never close", '[a](b "'.repeat(200) + '" c)'],
    ["a title of another mark after one that never closes", "[a](b \"x) [c](d 'y') [e](f (z))"],
    ["titles closed later", '[a](b "t") [c](d \'u\') [e](f (v)) [g](h "'.repeat(50)],
    ["closers with no opener", "[a](b) ]".repeat(200)],
    ["links inside images", "![a [b](c) d](e) [f](g) ![h](i".repeat(60)],
    ["a link after an image whose link sat above other marks", "![c *x* `y` [d](e) f](g) [h [i](j) k](l)"],
    ["nested brackets", "[[a](b)](c) [a [b] c](d) [[[x]]](y)".repeat(40)],
    ["escapes", "[a](b\\) c) [d](e\\ f) [g\\](h) [i](j\\".repeat(40)],
    ["links across lines of a paragraph", "[a](b\nc) [d](e\n\"t\") [f](g\n".repeat(50)],
    ["reference definitions", "[a]: b \"t\"\n[c]: <d> 'u'\n\n[a] [c][] [e][a]\n".repeat(20)],
  ])("%s: the same tree", (_, text) => {
    expect(tree(fixed, text)).toBe(tree(published, text));
  });

  it("gives the same tree as the published parser on 4,000 random texts of link marks", () => {
    const marks = ["[", "]", "(", ")", "!", "<", ">", '"', "'", " ", "a", "b", "\\", "\n", "*", "`", "](", "[a](b"];
    const next = random(43);
    const differ: string[] = [];
    for (let i = 0; i < 4000 && differ.length < 3; i++) {
      let text = "";
      for (let n = 1 + Math.floor(next() * 80); n > 0; n--) text += marks[Math.floor(next() * marks.length)];
      if (tree(fixed, text) !== tree(published, text)) differ.push(JSON.stringify(text));
    }
    expect(differ).toEqual([]);
  });
});

describe("the parse after an edit", () => {
  const names = (t: Tree) => {
    const out: string[] = [];
    t.iterate({ enter: (n) => void out.push(`${n.name}:${n.from}-${n.to}`) });
    return out.join(" ");
  };
  const edited = (md: Markdown, extensions: unknown[], text: string, tree: Tree, from: number, to: number, insert: string) => {
    const next = text.slice(0, from) + insert + text.slice(to);
    const fragments = TreeFragment.applyChanges(TreeFragment.addTree(tree), [{ fromA: from, toA: to, fromB: from, toB: from + insert.length }]);
    return { next, tree: md.parser.configure(extensions as never).parse(next, fragments) };
  };

  it("is the fresh parse's tree after each of 12,000 random edits of blocks of every kind", () => {
    const blocks = ["- item\n", "- [ ] task\n", "  - nested\n", "1. one\n", "2) two\n", "> quote\n", "lazy line\n", "para text\n", "\n", "Title\n", "===\n", "---\n", "| a | b |\n", "|---|---|\n", "```js\n", "```\n", "    code\n", "<div>\n", "</div>\n", "[r]: /u\n", "***\n", "# Head\n", "  continued\n", "+ plus\n", "> - in quote\n", ">\n", "<!-- c\n", "-->\n", "~~~\n"];
    const inserts = ["", "x", "\n", "\n\n", "- ", "  ", "> ", "---", "===", "|", "```", "<div>", "    ", "1. ", "#", "]", "[", ":", "\t", "-->"];
    const extensions = [fixed.GFM];
    for (let seed = 1; seed <= 60; seed++) {
      const next = random(seed);
      const pick = <T>(a: readonly T[]) => a[Math.floor(next() * a.length)]!;
      let text = Array.from({ length: 300 }, () => pick(blocks)).join("");
      let last = fixed.parser.configure(extensions).parse(text);
      for (let i = 0; i < 200; i++) {
        const from = Math.floor(next() * (text.length + 1));
        const to = next() < 0.25 ? Math.min(text.length, from + Math.floor(next() * 12)) : from;
        const e = edited(fixed, extensions, text, last, from, to, pick(inserts));
        expect(names(e.tree), `seed ${seed}, edit ${i}: ${JSON.stringify(e.next.slice(Math.max(0, from - 80), from + 40))}`).toBe(names(fixed.parser.configure(extensions).parse(e.next)));
        text = e.next;
        last = e.tree;
      }
    }
  });

  it("of a tight list reads again only the items at the edit, where the published parser read every item before it", () => {
    // Counts the blocks whose text is read again: each one's inline parse starts once.
    let reads = 0;
    const counting = { parseInline: [{ name: "CountReads", before: "Escape", parse: (cx: { offset: number }, _next: number, pos: number) => ((pos === cx.offset && reads++), -1) }] };
    const text = "- [ ] a task to do\n".repeat(3000);
    const readsAfterEdit = (md: Markdown) => {
      const tree = md.parser.configure([md.GFM, counting] as never).parse(text);
      reads = 0;
      const e = edited(md, [md.GFM, counting], text, tree, text.length - 4, text.length - 4, "x");
      expect(names(e.tree)).toBe(names(md.parser.configure([md.GFM] as never).parse(e.next)));
      return reads;
    };
    expect(readsAfterEdit(published)).toBeGreaterThan(2900);
    expect(readsAfterEdit(fixed)).toBeLessThan(10);
  });
});
