import { ChangeSet, Text } from "@codemirror/state";
import { describe, expect, it } from "vitest";
import { editsBetween, loadDmp } from "./merge";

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
