import { ensureSyntaxTree } from "@codemirror/language";
import { ChangeSet } from "@codemirror/state";
import { describe, expect, it } from "vitest";
import { parseLines } from "./localTree";
import { createEditorState } from "../core/state";
import { ChangeMap, differingBlocks, topLevelSpan } from "./spans";

const DOC = ["# Title", "", "Some *text*.", "", "More words.", "", "- a", "- [x] b", "", "> quote", "", "```", "code", "```", "", "Last", ""].join("\n");
const treeOf = (doc: string) => {
  const state = createEditorState({ doc, mode: "source" });
  return { state, tree: ensureSyntaxTree(state, doc.length, 1e9)! };
};
/** The texts of the spans, each once. */
const texts = (doc: string, spans: { from: number; to: number }[]) => [...new Set(spans.map((s) => doc.slice(s.from, s.to)))].sort();
const at = (text: string) => DOC.indexOf(text);

describe("the blocks two trees read differently", () => {
  it.each<[string, { from: number; to?: number; insert?: string } | null, string[]]>([
    ["two parses of one text", null, []],
    ["a word typed in a paragraph", { from: at("text"), insert: "more " }, ["Some *more text*."]],
    ["two paragraphs joined", { from: at("\n\nMore"), to: at("\n\nMore") + 1 }, ["Some *text*.", "Some *text*.\nMore words.", "More words."]],
    ["a fence opened above the rest", { from: at("> quote"), insert: "```\n" }, ["> quote", "```\n> quote\n\n```", "```\ncode\n```", "code", "```\n\nLast\n", "Last"]],
    ["a list item typed below the quote, the rest moved on", { from: at("\n```"), insert: "\n- c" }, ["- c"]],
  ])("%s", (_name, change, want) => {
    const old = treeOf(DOC).tree;
    const changes = ChangeSet.of(change ? [change] : [], DOC.length);
    const next = changes.apply(createEditorState({ doc: DOC }).doc).toString();
    const { tree } = treeOf(next);
    expect(texts(next, differingBlocks(old, tree, changes, 0, next.length))).toEqual([...want].sort());
  });

  it("reads the lines parsed on their own as the document's tree where both hold the same blocks", () => {
    const doc = DOC.repeat(3);
    const { state, tree } = treeOf(doc);
    const from = doc.indexOf("# Title", 10);
    const local = parseLines(state, from, doc.length).tree;
    expect(differingBlocks(tree, local, ChangeSet.empty(doc.length), from, doc.length)).toEqual([]);
    // Its blocks are those of the document's tree, one level down.
    const at = doc.indexOf("[x] b", from);
    expect(topLevelSpan(local, at, at)).toEqual(topLevelSpan(tree, at, at));
  });
});

describe("changes looked up by position", () => {
  it("maps every position as the changes do, through edits in many places, composed ones too", () => {
    let seed = 5;
    const rand = (n: number) => {
      seed = (seed * 1103515245 + 12345) & 0x7fffffff;
      return seed % n;
    };
    const edit = (length: number) => {
      const specs: { from: number; to: number; insert: string }[] = [];
      for (let k = rand(12); k >= 0; k--) {
        const from = rand(length + 1);
        specs.push({ from, to: Math.min(length, from + (rand(3) ? rand(4) : 0)), insert: "ab".slice(0, rand(3)) });
      }
      specs.sort((a, b) => a.from - b.from);
      // Ranges that overlap are left out: a change set takes them in order.
      const kept = specs.filter((s, i) => i === 0 || s.from >= specs[i - 1].to);
      return ChangeSet.of(kept, length);
    };
    for (let round = 0; round < 300; round++) {
      const length = rand(40);
      let changes = edit(length);
      if (rand(2)) changes = changes.compose(edit(changes.newLength));
      const map = new ChangeMap(changes);
      for (let pos = 0; pos <= length; pos++) {
        for (const assoc of [-1, 1]) expect(map.mapPos(pos, assoc), `${JSON.stringify(changes)} at ${pos}, ${assoc}`).toBe(changes.mapPos(pos, assoc));
      }
    }
  });
});
