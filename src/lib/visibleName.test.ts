import { describe, expect, it } from "vitest";
import { visibleName, visibleNameParts } from "./visibleName";

describe("visibleNameParts", () => {
  it.each([
    ["photo\u202Egnp.md", [["photo", false], ["\\u202E", true], ["gnp.md", false]]],
    ["two\nlines.md", [["two", false], ["\\n", true], ["lines.md", false]]],
    ["tab\there\r.md", [["tab", false], ["\\t", true], ["here", false], ["\\r", true], [".md", false]]],
    ["\u200B\u2066x\u2069\uFEFF", [["\\u200B\\u2066", true], ["x", false], ["\\u2069\\uFEFF", true]]],
    ["bell\u0007\u007F\u0085", [["bell", false], ["\\u0007\\u007F\\u0085", true]]],
    ["tag\u{E0041}.md", [["tag", false], ["\\u{E0041}", true], [".md", false]]],
    ["עברית.md", [["עברית.md", false]]],
    ["👨\u200D👩\u200D👧 ZW\u200Cnj.md", [["👨\u200D👩\u200D👧 ZW\u200Cnj.md", false]]],
    ["back\\slash.md", [["back\\slash.md", false]]],
  ])("%j", (name, parts) => {
    expect(visibleNameParts(name).map((p) => [p.text, p.escape])).toEqual(parts);
  });

  it("reads back the escapes of a name that is not UTF-8, and only there", () => {
    expect(visibleNameParts("caf\\xE9\\\\x.md", true).map((p) => [p.text, p.escape])).toEqual([
      ["caf", false],
      ["\\xE9", true],
      ["\\x.md", false],
    ]);
    expect(visibleNameParts("caf\\xE9.md").map((p) => [p.text, p.escape])).toEqual([["caf\\xE9.md", false]]);
    expect(visibleName("a\\xFF\n", true)).toBe("a\\xFF\\n");
  });
});
