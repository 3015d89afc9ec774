import { describe, expect, it } from "vitest";
import { joinEolBom, joinLineEnds, matchLines, splitEolBom } from "./eol";

describe("splitEolBom and joinEolBom", () => {
  it.each([
    ["plain LF", "a\nb\n", { content: "a\nb\n", eol: "\n", bom: false, mixed: null }, "a\nb\n"],
    ["CR LF everywhere", "a\r\nb\r\n", { content: "a\nb\n", eol: "\r\n", bom: false, mixed: null }, "a\r\nb\r\n"],
    ["mark and CR LF", "\uFEFFx\r\ny", { content: "x\ny", eol: "\r\n", bom: true, mixed: null }, "\uFEFFx\r\ny"],
    ["mark only", "\uFEFF", { content: "", eol: "\n", bom: true, mixed: null }, "\uFEFF"],
    ["lone CR kept", "a\rb\nc", { content: "a\rb\nc", eol: "\n", bom: false, mixed: null }, "a\rb\nc"],
    ["lone CR beside CR LF", "a\rb\r\nc", { content: "a\rb\nc", eol: "\r\n", bom: false, mixed: null }, "a\rb\r\nc"],
    ["a mark inside the text is text", "a\uFEFFb", { content: "a\uFEFFb", eol: "\n", bom: false, mixed: null }, "a\uFEFFb"],
    ["empty", "", { content: "", eol: "\n", bom: false, mixed: null }, ""],
  ])("%s", (_name, text, split, written) => {
    const s = splitEolBom(text);
    expect(s).toEqual(split);
    expect(s.content).not.toMatch(/\r\n|^\uFEFF/);
    expect(joinEolBom(s.content, s.eol, s.bom)).toBe(written);
  });

  it("a file with both ends keeps which break is which", () => {
    const s = splitEolBom("a\nb\r\nc\n\r\r\n");
    expect(s.content).toBe("a\nb\nc\n\r\n");
    expect([...s.mixed!]).toEqual([0, 1, 0, 1]);
  });
});

// A save of the editor's text `after` over a file read as `file`: only what changed changes.
const resave = (file: string, after: (content: string) => string) => {
  const s = splitEolBom(file);
  return joinLineEnds(after(s.content), s, s.bom).text;
};

describe("joinLineEnds", () => {
  const mixed = "one\r\ntwo\nthree\r\nfour\nfive\r\n";
  it.each([
    ["nothing changed", mixed, (t: string) => t, mixed],
    ["a character typed in a LF line", mixed, (t: string) => t.replace("two", "twoX"), "one\r\ntwoX\nthree\r\nfour\nfive\r\n"],
    ["a character typed in a CR LF line", mixed, (t: string) => t.replace("three", "thr3ee"), "one\r\ntwo\nthr3ee\r\nfour\nfive\r\n"],
    ["a line broken in two takes its end twice", mixed, (t: string) => t.replace("three", "th\nree"), "one\r\ntwo\nth\r\nree\r\nfour\nfive\r\n"],
    ["a line made above an edited LF line takes its end", mixed, (t: string) => t.replace("one\ntwo", "one\nnew\ntwoY"), "one\r\nnew\ntwoY\nthree\r\nfour\nfive\r\n"],
    ["a line made below an edited line takes its end", mixed, (t: string) => t.replace("two", "twoY\nnew"), "one\r\ntwoY\nnew\nthree\r\nfour\nfive\r\n"],
    ["a line made above an edited CR LF line takes its end", mixed, (t: string) => t.replace("three", "new\nthreeY"), "one\r\ntwo\nnew\r\nthreeY\r\nfour\nfive\r\n"],
    ["a line made after a LF line", mixed, (t: string) => t.replace("four\n", "four\nnew\n"), "one\r\ntwo\nthree\r\nfour\nnew\nfive\r\n"],
    ["a line removed", mixed, (t: string) => t.replace("two\n", ""), "one\r\nthree\r\nfour\nfive\r\n"],
    ["edits at both ends, the middle kept", mixed, (t: string) => "ONE" + t.slice(3).replace("five", "FIVE"), "ONE\r\ntwo\nthree\r\nfour\nFIVE\r\n"],
    ["lines typed after the last line", "a\r\nb\nc", (t: string) => t + "\nd\ne", "a\r\nb\nc\nd\ne"],
    ["text pasted at the start", "a\nb\r\n", (t: string) => "x\ny\n" + t, "x\ny\na\nb\r\n"],
    ["a lone CR inside a line stays", "a\rb\nc\r\n", (t: string) => t.replace("c", "cc"), "a\rb\ncc\r\n"],
    ["a mark is kept", "\uFEFFa\nb\r\n", (t: string) => t + "c", "\uFEFFa\nb\r\nc"],
    ["repeated lines keep their own ends", "x\nx\r\nx\nx\r\n", (t: string) => t.replace(/^(x\nx\n)x/, "$1y"), "x\nx\r\ny\nx\r\n"],
  ])("%s", (_name, file, edit, written) => {
    expect(resave(file, edit)).toBe(written);
  });

  it("a file that became one line end is written with it", () => {
    const s = splitEolBom("a\r\nb\n");
    const out = joinLineEnds("a\nbc", s, false);
    expect(out).toEqual({ text: "a\r\nbc", eol: "\r\n", mixed: null });
  });

  it("a long file with scattered edits keeps every untouched line's end", () => {
    const lines = Array.from({ length: 20000 }, (_, i) => `line ${i}`);
    const file = lines.map((l, i) => l + (i % 3 === 0 ? "\r\n" : "\n")).join("");
    const edited = (t: string) =>
      t
        .split("\n")
        .map((l, i) => (i % 997 === 5 ? l + " edited" : l))
        .join("\n");
    const expected = file
      .split("\n")
      .map((l, i) => (i % 997 === 5 ? l.replace(/\r?$/, (cr) => " edited" + cr) : l))
      .join("\n");
    expect(resave(file, edited)).toBe(expected);
  });
});

describe("matchLines", () => {
  it.each([
    [["a", "b", "c"], ["a", "c"], [[0, 0], [2, 1]]],
    [["a"], ["b"], []],
    [[], ["a"], []],
    [["a", "b"], ["x", "a", "b", "y"], [[0, 1], [1, 2]]],
  ])("%j and %j", (a, b, pairs) => {
    expect(matchLines(a, b, 100)).toEqual(pairs);
  });

  it("gives up beyond the edits it may tell apart", () => {
    expect(matchLines(["a", "b", "c"], ["x", "y", "z"], 2)).toBeNull();
  });
});
