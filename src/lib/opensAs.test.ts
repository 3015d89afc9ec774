import { describe, expect, it } from "vitest";
import cases from "../../native/tests/opens_as_cases.json";
import { extensionOf, OPENS_AS, opensAs } from "./opensAs";

describe("opensAs", () => {
  // The same cases the native side is tested with: both sides answer alike.
  it.each(cases)("$path opens as $opensAs", ({ path, opensAs: kind }) => {
    expect(opensAs(path)).toBe(kind);
  });

  it("carries the lists of the shared table", () => {
    expect(OPENS_AS.document).toContain("md");
    expect(OPENS_AS.image).toContain("png");
    expect(OPENS_AS.document.filter((e) => OPENS_AS.image.includes(e))).toEqual([]);
  });

  it.each([
    ["/a/notes.MD", "md"],
    ["/a/.gitignore", ""],
    ["/a/notes.", ""],
    ["relative", ""],
    ["/dir.old/readme", ""],
    ["/a/Ä.ÄB", "äb"],
  ])("extension of %s is %j", (path, ext) => {
    expect(extensionOf(path)).toBe(ext);
  });
});
