import { describe, expect, it } from "vitest";
import { joinEolBom, splitEolBom } from "./eol";

describe("splitEolBom and joinEolBom", () => {
  it.each([
    ["plain LF", "a\nb\n", { content: "a\nb\n", eol: "\n", bom: false }, "a\nb\n"],
    ["CR LF everywhere", "a\r\nb\r\n", { content: "a\nb\n", eol: "\r\n", bom: false }, "a\r\nb\r\n"],
    ["one CR LF among LF lines", "a\nb\r\nc\n", { content: "a\nb\nc\n", eol: "\r\n", bom: false }, "a\r\nb\r\nc\r\n"],
    ["mark and CR LF", "\uFEFFx\r\ny", { content: "x\ny", eol: "\r\n", bom: true }, "\uFEFFx\r\ny"],
    ["mark only", "\uFEFF", { content: "", eol: "\n", bom: true }, "\uFEFF"],
    ["lone CR kept", "a\rb\nc", { content: "a\rb\nc", eol: "\n", bom: false }, "a\rb\nc"],
    ["lone CR beside CR LF", "a\rb\r\nc", { content: "a\rb\nc", eol: "\r\n", bom: false }, "a\rb\r\nc"],
    ["a mark inside the text is text", "a\uFEFFb", { content: "a\uFEFFb", eol: "\n", bom: false }, "a\uFEFFb"],
    ["empty", "", { content: "", eol: "\n", bom: false }, ""],
  ])("%s", (_name, text, split, written) => {
    const s = splitEolBom(text);
    expect(s).toEqual(split);
    expect(s.content).not.toMatch(/\r\n|^\uFEFF/);
    expect(joinEolBom(s.content, s.eol, s.bom)).toBe(written);
  });
});
