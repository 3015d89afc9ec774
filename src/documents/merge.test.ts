import { ChangeSet, Text } from "@codemirror/state";
import { describe, expect, it } from "vitest";
import { editsBetween, loadDmp, mergeThreeWay } from "./merge";

const lines = (n: number, f: (i: number) => string) => Array.from({ length: n }, (_, i) => f(i)).join("\n") + "\n";
const big = lines(70_000, (i) => `line ${i} of words`);

describe("editsBetween", () => {
  it.each([
    ["one word inside a line", "alpha beta gamma\nsecond\n", "alpha BETA gamma\nsecond\n", [{ from: 6, to: 10, insert: "BETA" }]],
    ["lines inserted, removed and changed", "a\nb\nc\nd\n", "a\nnew\nc\nD!\n", undefined],
    ["an end without a line break", "a\nb", "a\nbee", [{ from: 3, to: 3, insert: "ee" }]],
    ["everything replaced", "one\ntwo\n", "three\n", undefined],
    ["from nothing", "", "text\n", [{ from: 0, to: 0, insert: "text\n" }]],
    ["to nothing", "text\n", "", [{ from: 0, to: 5, insert: "" }]],
    ["the same text", "same\n", "same\n", []],
    ["repeated lines", "x\nx\nx\n", "x\ny\nx\nx\nx\n", undefined],
    [
      "more distinct lines than the line diff can name",
      big,
      big.replace("line 3 of", "line 3 OF").replace("line 69990 of", "LINE 69990 of"),
      [
        { from: big.indexOf("line 3 of") + 7, to: big.indexOf("line 3 of") + 9, insert: "OF" },
        { from: big.indexOf("line 69990 of"), to: big.indexOf("line 69990 of") + 4, insert: "LINE" },
      ],
    ],
  ])("%s", async (_, before, after, expected) => {
    const changes = editsBetween(await loadDmp(), before, after);
    // Ascending and apart, so that they are one edit of `before`.
    changes.forEach((c, i) => expect(c.from).toBeGreaterThanOrEqual(i === 0 ? 0 : changes[i - 1].to));
    expect(ChangeSet.of(changes, before.length).apply(Text.of(before.split("\n"))).toString()).toBe(after);
    if (expected) expect(changes).toEqual(expected);
  });

  it("edits scattered over a large text stay as small as the edits", async () => {
    const before = lines(20_000, (i) => `line ${i} of words`);
    const after = before.replace(/line \d*[13]37 of/g, (m) => m.replace(" of", " OF"));
    const changes = editsBetween(await loadDmp(), before, after);
    expect(changes).toHaveLength(40);
    expect(ChangeSet.of(changes, before.length).apply(Text.of(before.split("\n"))).toString()).toBe(after);
    expect(changes.every((c) => c.to - c.from === 2 && c.insert === "OF")).toBe(true);
  });
});

const paras = (n: number) => Array.from({ length: n }, (_, i) => `Paragraph ${i} says something of its own.\n`).join("\n");
const doc40 = paras(45);
const paste = "pasted ".repeat(60);
const upTo = (s: string, line: string) => s.indexOf(line);

describe("mergeThreeWay", () => {
  it.each<[string, string, string, string, string | null]>([
    ["edits in different places merge", "a b c d e f g h", "A b c d e f g h", "a b c d e f g H", "A b c d e f g H"],
    ["the same edit on both sides", "one two", "one 2", "one 2", "one 2"],
    ["both sides change the same word: a conflict", "one two three", "one THEIRS three", "one MINE three", null],
    ["the disk deletes the line the user edited: a conflict", "keep\ndrop me\nkeep\n", "keep\nkeep\n", "keep\ndrop ME\nkeep\n", null],
    [
      "a 400-character paste in paragraph 0, an outside edit in paragraph 40",
      doc40,
      doc40.replace("Paragraph 40 says", "Paragraph 40 SAYS"),
      paste + doc40,
      paste + doc40.replace("Paragraph 40 says", "Paragraph 40 SAYS"),
    ],
    [
      "typing at the top while the disk appends a line",
      doc40,
      doc40 + "appended by a logger\n",
      "Title typed here. " + doc40,
      "Title typed here. " + doc40 + "appended by a logger\n",
    ],
    [
      "edits on neighbouring lines",
      "one\ntwo\nthree\n",
      "one\nTWO\nthree\n",
      "one\ntwo\nthree!\n",
      "one\nTWO\nthree!\n",
    ],
    ["edits in one line, apart", "the quick brown fox\n", "the QUICK brown fox\n", "the quick brown fox jumps\n", "the QUICK brown fox jumps\n"],
    [
      "repeated lines: the outside edit lands on its own copy",
      "x\nx\nx\nx\n",
      "x\nx\nX\nx\n",
      "x\nx\nx\nx\nmine\n",
      "x\nx\nX\nx\nmine\n",
    ],
    ["repeated lines, both inserting", "x\nx\nx\n", "y\nx\nx\nx\n", "x\nx\nx\nz\n", "y\nx\nx\nx\nz\n"],
    ["two insertions at one place keep both, the disk's first", "a\n", "a\nlogged\n", "a\ntyping", "a\nlogged\ntyping"],
    ["the same line appended on both sides is kept once", "a\n", "a\nb\n", "a\nb\n", "a\nb\n"],
    ["an empty base", "", "disk\n", "mine", "disk\nmine"],
    ["the disk emptied while the user typed: a conflict", "text\n", "", "text!\n", null],
    ["the user emptied, the disk changed elsewhere", "a\nb\n", "a\nB\n", "", null],
    ["the user emptied, the disk unchanged", "a\n", "a\n", "", ""],
    ["no own edit takes the disk", "a\n", "b\n", "a\n", "b\n"],
    ["a lone CR inside a line stays", "a\rb\nc\n", "a\rb\nC\n", "a\rb!\nc\n", "a\rb!\nC\n"],
    ["a byte-order mark's text after the split", "one\ntwo\n", "one\ntwo\nthree\n", "ONE\ntwo\n", "ONE\ntwo\nthree\n"],
    ["a line without its end, changed on both sides apart", "alpha beta", "ALPHA beta", "alpha beta gamma", "ALPHA beta gamma"],
  ])("%s", (_name, base, theirs, mine, merged) => {
    const r = mergeThreeWay(base, theirs, mine);
    expect(r?.text ?? null).toBe(merged);
    if (r) expect(ChangeSet.of(r.changes, mine.length).apply(Text.of(mine.split("\n"))).toString()).toBe(r.text);
  });

  it("a 300 KB document with scattered edits of both sides merges the same every time", () => {
    const base = lines(6000, (i) => `line ${i} of a long document with words`);
    const at = (s: string, i: number, f: (l: string) => string) => s.replace(`line ${i} of`, (m) => f(m));
    let theirs = base;
    let mine = base;
    for (let k = 0; k < 50; k++) {
      theirs = at(theirs, k * 120 + 7, (m) => m.toUpperCase());
      mine = at(mine, k * 120 + 60, (m) => m + " mine");
    }
    mine = "x".repeat(500) + mine;
    let expected = theirs;
    for (let k = 0; k < 50; k++) expected = at(expected, k * 120 + 60, (m) => m + " mine");
    expected = "x".repeat(500) + expected;
    const first = mergeThreeWay(base, theirs, mine);
    expect(first?.text).toBe(expected);
    expect(mergeThreeWay(base, theirs, mine)).toEqual(first);
    expect(first!.changes.every((c) => c.to - c.from <= 40)).toBe(true);
  });

  it("an own edit next to an outside line deletion merges, one inside it does not", () => {
    const base = "keep 1\ndrop\nkeep 2\n";
    const theirs = "keep 1\nkeep 2\n";
    expect(mergeThreeWay(base, theirs, "keep 1!\ndrop\nkeep 2\n")?.text).toBe("keep 1!\nkeep 2\n");
    expect(mergeThreeWay(base, theirs, "keep 1\ndrop\nkeep 2 also\n")?.text).toBe("keep 1\nkeep 2 also\n");
    expect(mergeThreeWay(base, theirs, "keep 1\ndr!op\nkeep 2\n")).toBeNull();
  });
});

describe("mergeThreeWay on random edits of different lines", () => {
  it("always keeps both sides' edits among blank and repeated lines", () => {
    let seed = 7;
    const rnd = (n: number) => ((seed = (seed * 1103515245 + 12345) % 2147483648), (seed >> 16) % n);
    for (let round = 0; round < 300; round++) {
      // Prose: blank lines between paragraphs, now and then a line found twice.
      const base = Array.from({ length: 5 + rnd(40) }, (_, i) => (i % 3 === 2 ? "" : rnd(8) === 0 ? "same line" : `line ${i}`));
      const theirs = [...base];
      const mine = [...base];
      const expected = base.map((l) => [l]);
      for (let i = 0; i < base.length; i++) {
        const roll = rnd(6);
        if (roll === 0) (theirs[i] = base[i] + " T" + i), (expected[i] = [theirs[i]]);
        else if (roll === 1) (mine[i] = base[i] + " M" + i), (expected[i] = [mine[i]]);
        else if (roll === 2) (theirs[i] = `T${i}\n` + base[i]), (expected[i] = [`T${i}`, base[i]]);
      }
      const join = (ls: string[]) => ls.join("\n") + "\n";
      const r = mergeThreeWay(join(base), join(theirs), join(mine));
      expect(r?.text, `round ${round}`).toBe(join(expected.flat()));
    }
  });
});
