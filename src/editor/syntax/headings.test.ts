import { EditorState } from "@codemirror/state";
import { describe, expect, it } from "vitest";
import { anchorForText, escapeAnchorSegment, splitAnchorPath, unescapeAnchorSegment } from "./anchorPaths";
import type { HeadingEntry } from "./headingEntry";
import { headingIndexOf } from "./headingIndex";
import { headingAt, matchHeadingSuffix, resolveHeading } from "./headingResolve";
import { buildHeadingIndex } from "./headings";
import { frontmatterRange } from "./frontmatter";

const texts = (index: HeadingEntry[]) => index.map((e) => e.text);

function resolved(index: HeadingEntry[], path: string): string {
  const r = resolveHeading(index, path);
  if (r.kind === "hit") return `hit:${r.heading.fromLine}`;
  if (r.kind === "ambiguous") return `ambiguous:${r.candidates.map((c) => c.fromLine).join(",")}`;
  return "notFound";
}

describe("which lines are headings", () => {
  it.each([
    ["# A\n## B", ["A", "B"]],
    ["   ### indented three", ["indented three"]],
    ["    # four spaces is code", []],
    ["#no space", []],
    ["#5 items", []],
    ["####### seven", []],
    ["#\n# #\n## closing ##  \n# a#", ["", "", "closing", "a#"]],
    ["#\ttab", ["tab"]],
    ["Setext\n===\n> # quoted\n- # in a list", []],
    ["```\n# hidden\n```\n# shown", ["shown"]],
    ["````\n# hidden\n```\n# still hidden\n`````\n# shown", ["shown"]],
    ["~~~\n# hidden\n```\n# still\n~~~\n# shown", ["shown"]],
    ["```\n# never closed\n\n# hidden too", []],
    ["``` a`b\n# shown", ["shown"]],
    ["---\ntitle: x\n# comment\n---\n# Body", ["Body"]],
    ["---\n# comment\n---\n# Body", ["Body"]],
  ])("%j", (text, found) => {
    expect(texts(buildHeadingIndex(text))).toEqual(found);
  });

  it("reads front matter by the rule of frontmatterRange", () => {
    // Every text of up to four lines from these pieces, with and without a
    // final line break.
    const pieces = ["---", "--- \t", "----", "a: 1", "a:b", "-x", "# h", "", "```"];
    let texts = [""];
    const all: string[] = [];
    for (let n = 1; n <= 4; n++) {
      texts = texts.flatMap((t) => pieces.map((p) => (n === 1 ? p : `${t}\n${p}`)));
      for (const t of texts) all.push(t, `${t}\n`);
    }
    for (const text of all) {
      // The same headings without the front matter, behind a plain first line
      // that cannot open any.
      const fm = frontmatterRange(text);
      const body = fm ? text.slice(fm.bodyFrom) : text;
      const shift = (fm ? fm.closeLine : 0) - 1;
      const expected = buildHeadingIndex(`x\n${body}`).map((e) => [e.fromLine + shift, e.text]);
      expect(buildHeadingIndex(text).map((e) => [e.fromLine, e.text]), JSON.stringify(text)).toEqual(expected);
    }
  });

  it("skips front matter that closes far down", () => {
    const text = "---\na: 1\n" + "# not a heading\n".repeat(200) + "---\n# Real";
    expect(texts(buildHeadingIndex(text))).toEqual(["Real"]);
  });
});

describe("entries", () => {
  it("gives lines, offsets and nested sections", () => {
    const text = "intro\n# A\ntext\n### C\nmore\n# D\n";
    const [a, c, d] = buildHeadingIndex(text);
    expect(a).toMatchObject({ level: 1, path: "A", fromLine: 2, toLine: 5, from: 6, bodyFrom: 10, to: 26 });
    expect(c).toMatchObject({ level: 3, path: "A::C", segments: ["A", "C"], fromLine: 4, toLine: 5, to: 26 });
    expect(d).toMatchObject({ fromLine: 6, toLine: 6, bodyFrom: text.length, to: text.length });
  });

  it.each([
    ["# H", { bodyFrom: 3, to: 3, toLine: 1 }],
    ["# H\n", { bodyFrom: 4, to: 4, toLine: 1 }],
  ])("a lone heading %j", (text, fields) => {
    expect(buildHeadingIndex(text)[0]).toMatchObject(fields);
  });

  it("answers the same list for an equal text", () => {
    const first = buildHeadingIndex("# a\n# b");
    expect(buildHeadingIndex("# a\n# b")).toBe(first);
  });

  it("caches per editor document", () => {
    const s = EditorState.create({ doc: "# x" });
    expect(headingIndexOf(s)).toBe(headingIndexOf(s.update({ selection: { anchor: 1 } }).state));
  });
});

describe("heading paths", () => {
  it.each([
    ["A::B", ["A", "B"]],
    ["::Intro::", ["Intro"]],
    ["  a :: b  ", ["a", "b"]],
    ["a::::b", ["a", "", "b"]],
    ["a\\::b", ["a\\::b"]],
    ["a\\\\::b", ["a\\\\", "b"]],
    ["   ", []],
    [":::: ::", []],
  ])("split %j", (path, segs) => {
    expect(splitAnchorPath(path)).toEqual(segs);
  });

  it.each([
    ["plain", "plain"],
    ["a\\b", "a\\\\b"],
    ["C#", "C\\#"],
    ["a::b", "a\\::b"],
    [":x:", "\\:x\\:"],
    ["a:b", "a:b"],
    ["a:::b", "a\\:\\::b"],
  ])("escape %j", (text, escaped) => {
    expect(escapeAnchorSegment(text)).toBe(escaped);
    expect(splitAnchorPath(escaped)).toEqual([escaped]);
    expect(unescapeAnchorSegment(escaped)).toBe(text);
  });

  it.each([
    ["Intro", "Intro"],
    ["Q#2", "Q\\#2"],
    ["a::b", "a\\::b"],
    ["back\\slash", "back\\slash"],
    ["a\\#b", "a\\\\\\#b"],
    ["C# sharp", "C# sharp"],
  ])("anchorForText %j", (text, anchor) => {
    expect(anchorForText(text)).toBe(anchor);
  });
});

describe("resolveHeading and anchors", () => {
  it("numbers duplicates", () => {
    const index = buildHeadingIndex("# A\n## B\n# A\n## B");
    expect(index.map((e) => e.path)).toEqual(["A", "A::B", "A", "A::B"]);
    expect(index.map((e) => e.anchor)).toEqual(["A#1", "A::B#1", "A#2", "A::B#2"]);
    expect(resolved(index, "B")).toBe("ambiguous:2,4");
    expect(resolved(index, "A::B#2")).toBe("hit:4");
    expect(resolved(index, "A::B#3")).toBe("notFound");
    expect(resolved(index, "A#0")).toBe("notFound");
  });

  it("keeps a selector-like text when nothing else matches", () => {
    expect(buildHeadingIndex("# Q#2")[0].anchor).toBe("Q#2");
    const index = buildHeadingIndex("# Q\n# Q\n# Q#2");
    expect(resolved(index, "Q#2")).toBe("hit:2");
    expect(index[2].anchor).toBe("Q\\#2");
    expect(resolved(index, index[2].anchor!)).toBe("hit:3");
  });

  it("escapes double colons in a text", () => {
    const index = buildHeadingIndex("# a::b");
    expect(index[0].anchor).toBe("a\\::b");
    expect(resolved(index, "a\\::b")).toBe("hit:1");
  });

  it("gives the full path, never a shorter suffix", () => {
    const index = buildHeadingIndex("# Install\n## Setup\n# Use");
    expect(index[1].anchor).toBe("Install::Setup");
    expect(resolved(index, "Setup")).toBe("hit:2");
  });

  it("matches case only when no exact match exists", () => {
    expect(resolved(buildHeadingIndex("# Intro"), "intro")).toBe("hit:1");
    expect(resolved(buildHeadingIndex("# Intro\n# intro"), "intro")).toBe("hit:2");
    expect(resolved(buildHeadingIndex("# Intro\n# INTRO"), "intro")).toBe("ambiguous:1,2");
  });

  it.each([
    ["::Intro::", "hit:2"],
    ["  ", "notFound"],
    [":: ::", "notFound"],
    ["Top::Intro", "hit:2"],
    ["Other::Intro", "notFound"],
  ])("path %j", (path, result) => {
    expect(resolved(buildHeadingIndex("# Top\n## Intro"), path)).toBe(result);
  });

  it("adds no segment for a skipped level and ends the section at the same level", () => {
    const index = buildHeadingIndex("# A\n### C\nx\n## D\n### E");
    expect(index[1].path).toBe("A::C");
    expect(index[1].toLine).toBe(3);
  });

  it("gives no anchor to an empty heading", () => {
    expect(buildHeadingIndex("#\ntext")[0]).toMatchObject({ level: 1, text: "", anchor: null });
  });

  it("resolves every anchor back to its own heading", () => {
    const text = "# A\n## A\n### A\n# B\n## A\n# A#1\n# x::y\n# \\\n# :\n## :";
    const index = buildHeadingIndex(text);
    for (const e of index) expect(resolved(index, e.anchor!)).toBe(`hit:${e.fromLine}`);
  });

  it("matches suffixes with the table and case-folds otherwise", () => {
    const index = buildHeadingIndex("# A\n## B\n# C\n## B");
    expect(matchHeadingSuffix(index, ["B"]).map((e) => e.fromLine)).toEqual([2, 4]);
    expect(matchHeadingSuffix(index, ["c", "b"]).map((e) => e.fromLine)).toEqual([4]);
    expect(matchHeadingSuffix(index, ["X", "A", "B"])).toEqual([]);
  });
});

describe("long runs of equal texts", () => {
  // A changelog: the same few texts under many versions, one version twice,
  // cases mixed, and a text with a NUL (the key separator of the tables).
  const versions = Array.from({ length: 14 }, (_, i) => `v${i % 12}`);
  const text = versions
    .map((v, i) => `## ${v}\n### Added\n${i % 2 ? "" : "### ADDED\n"}### ${i % 2 ? "fixed" : "Fixed"}\n### x\u0000y\n#### z`)
    .join("\n");
  const index = buildHeadingIndex(text);

  /** matchHeadingSuffix as defined: exact suffixes, else the same ignoring case. */
  function bySearch(segs: string[]): HeadingEntry[] {
    const ends = (e: HeadingEntry, want: string[], fold: boolean) =>
      e.segments.length >= want.length &&
      want.every((w, i) => {
        const s = e.segments[e.segments.length - want.length + i];
        return (fold ? s.toLowerCase() : s) === w;
      });
    const exact = index.filter((e) => ends(e, segs, false));
    if (exact.length) return exact;
    const lower = segs.map((s) => s.toLowerCase());
    return index.filter((e) => ends(e, lower, true));
  }

  it("matches every suffix as a search of the whole index would", () => {
    const queries = [["v0", "Fixed"], ["V1", "FIXED"], ["nothing", "Added"], ["x", "y", "z"], ["v0", "x", "y", "z"]];
    for (const e of index) {
      for (let k = 1; k <= e.segments.length; k++) {
        const suffix = e.segments.slice(-k);
        queries.push(suffix, suffix.map((s) => s.toUpperCase()));
      }
    }
    for (const q of queries) expect(matchHeadingSuffix(index, q), JSON.stringify(q)).toEqual(bySearch(q));
  });

  it("numbers the duplicates of a version given twice and resolves every anchor back", () => {
    const added = index.filter((e) => e.text === "Added");
    expect(added.map((e) => e.anchor).slice(0, 3)).toEqual(["v0::Added#1", "v1::Added#1", "v2::Added"]);
    expect(resolved(index, "Added")).toBe(`ambiguous:${added.map((e) => e.fromLine).join(",")}`);
    for (const e of index) expect(resolved(index, e.anchor!), e.anchor!).toBe(`hit:${e.fromLine}`);
  });
});

describe("headingAt", () => {
  const index = buildHeadingIndex("pre\n# A\nx\n# B\n");
  it.each([
    [0, null],
    [3, null],
    [4, "A"],
    [9, "A"],
    [10, "B"],
    [100, "B"],
  ])("at %i", (pos, text) => {
    expect(headingAt(index, pos)?.text ?? null).toBe(text);
  });
});
