import { Text } from "@codemirror/state";
import { describe, expect, it } from "vitest";
import { textIs, textOf, textString } from "./docText";

const many = Array.from({ length: 2000 }, (_, i) => `line ${i} ${"é".repeat(i % 7)}`).join("\n");
const samples = ["", "\n", "a", "a\n", "\n\na\n\n", "one\ttwo\r\nthree", "x\rlone CR", many, many + "\n"];

describe("document text", () => {
  it.each(samples.map((s) => [JSON.stringify(s.slice(0, 20)), s]))("%s gives back its string", (_, s) => {
    expect(textString(textOf(s))).toBe(s);
    // A text built elsewhere, with no string known for it.
    const doc = Text.of(s.split("\n"));
    expect(textString(doc)).toBe(s);
    expect(textString(doc)).toBe(doc.toString());
  });

  it("an edited text reads as its edit, its old one as before", () => {
    const before = Text.of(many.split("\n"));
    const after = before.replace(5000, 5001, Text.of(["XY"]));
    const expected = many.slice(0, 5000) + "XY" + many.slice(5001);
    expect(textString(after)).toBe(expected);
    expect(textString(before)).toBe(many);
  });

  it.each([
    ["same text", many, many, true],
    ["one character differs in the middle", many, many.slice(0, 9000) + "#" + many.slice(9001), false],
    ["differs in the last character", "abc", "abd", false],
    ["a line break where a letter was", "ab\ncd", "abxcd", false],
    ["longer", "ab", "abc", false],
    ["both empty", "", "", true],
  ])("textIs: %s", (_, a, b, same) => {
    expect(textIs(Text.of(a.split("\n")), b)).toBe(same);
    expect(textIs(textOf(a), b)).toBe(same);
  });
});
