import { describe, expect, it } from "vitest";

import { fuzzyFilter, fuzzyScore } from "./fuzzy";

describe("fuzzyScore", () => {
  it.each([
    // query, text, score (null: no match)
    ["rd", "docs/readme.md", 6 - 0.14],
    ["md", "notes/md.md", 9 - 0.11],
    ["RD", "DOCS/README.MD", 6 - 0.14],
    ["", "anything/at/all", 0],
    ["z", "docs/readme.md", null],
    ["ba", "ab", null], // "a" only before the search position
    ["a", "a", 2 + 2 - 0.01], // the first match is never a run
    ["ab", "x_a-b", 2 + 2 + 2 + 2 - 0.05],
    ["d", "d/x", 1 + 2 - 0.03], // before the name part
  ])("%j in %j", (query, text, expected) => {
    const got = fuzzyScore(query, text);
    if (expected === null) expect(got).toBeNull();
    else expect(got).toBeCloseTo(expected, 10);
  });

  it("can go below zero for long texts", () => {
    expect(fuzzyScore("a", "a".padEnd(1000, "x"))).toBeLessThan(0);
  });
});

describe("fuzzyFilter", () => {
  const items = ["docs/readme.md", "notes/md.md", "zzz.txt", "readme.md"];

  it("keeps every item in order for the empty query", () => {
    expect(fuzzyFilter(items, "", (s) => s)).toEqual(items);
  });

  it("drops misses and ranks best first, ties in input order", () => {
    expect(fuzzyFilter(items, "rd", (s) => s)).toEqual(["readme.md", "docs/readme.md"]);
    const ties = [{ id: 1, t: "ab.md" }, { id: 2, t: "ab.md" }, { id: 3, t: "xx.md" }];
    expect(fuzzyFilter(ties, "ab", (i) => i.t).map((i) => i.id)).toEqual([1, 2]);
  });
});
