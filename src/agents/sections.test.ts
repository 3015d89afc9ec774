import { describe, expect, it } from "vitest";
import { planSectionWrite, readSection, sectionHash, type WriteRequest } from "./sections";

describe("sectionHash", () => {
  it.each([
    ["abc", "e71fa2190541574b"],
    ["", "cbf29ce484222325"],
    ["a", "af63dc4c8601ec8c"],
    ["foobar", "85944171f73967e8"],
  ])("%j → %s", (text, hash) => {
    expect(sectionHash(text)).toBe(hash);
  });

  it("hashes the UTF-8 bytes, as TextEncoder makes them, a lone surrogate included", () => {
    const reference = (text: string) => {
      let h = 0xcbf29ce484222325n;
      for (const b of new TextEncoder().encode(text)) h = ((h ^ BigInt(b)) * 0x100000001b3n) & 0xffffffffffffffffn;
      return h.toString(16).padStart(16, "0");
    };
    for (const text of ["é", "中文", "😀 a", "\ud83d", "x\udc00y", "\ud83d\ud83d\ude00", "\ud83da", "# Intro\r\n\tß€𝄞"]) {
      expect(sectionHash(text)).toBe(reference(text));
    }
  });
});

const DOC = "# Intro\npara\n\n\n# Next\nmore\n";

describe("readSection", () => {
  it("answers the whole document with its outline when no heading is named", () => {
    for (const heading of [undefined, "", "  "]) {
      const r = readSection("# A\nx\n## B\n", heading);
      expect(r).toEqual({ ok: true, data: { outline: ["A", "A::B"], content: "# A\nx\n## B\n", baseHash: sectionHash("# A\nx\n## B\n") } });
    }
  });

  it("answers a heading's section from its heading line to its end, with its lines", () => {
    const r = readSection(DOC, "Intro");
    expect(r).toEqual({
      ok: true,
      data: { content: "# Intro\npara\n\n\n", baseHash: sectionHash("# Intro\npara\n\n\n"), range: { fromLine: 1, toLine: 4 } },
    });
  });

  it.each([
    ["# A\n", "Nope", { code: "NOT_FOUND", params: { heading: "Nope" } }],
    ["# Intro\n# Intro\n", "Intro", { code: "AMBIGUOUS_HEADING", params: { candidates: '["Intro#1","Intro#2"]' } }],
  ])("refuses %j for %j", (text, heading, error) => {
    expect(readSection(text, heading)).toEqual({ ok: false, error });
  });
});

function apply(text: string, req: WriteRequest): string {
  const plan = planSectionWrite(text, req);
  if (!plan.ok) throw new Error(JSON.stringify(plan.error));
  const { from, to, insert } = plan.change;
  expect(plan.text).toBe(text.slice(0, from) + insert + text.slice(to));
  return plan.text;
}

describe("planSectionWrite", () => {
  it.each<[string, string, WriteRequest, string]>([
    [
      "append after the paragraph, blank lines stay after it",
      DOC,
      { heading: "Intro", operation: "append", content: "New" },
      "# Intro\npara\n\nNew\n\n\n# Next\nmore\n",
    ],
    ["append to an empty document", "", { operation: "append", content: "New" }, "New\n"],
    ["append to a heading at the end without LF", "# A", { heading: "A", operation: "append", content: "x" }, "# A\n\nx\n"],
    ["append to a document", "a\n", { operation: "append", content: "b" }, "a\n\nb\n"],
    [
      "prepend below front matter",
      "---\nk: v\n---\n\nfirst\n",
      { operation: "prepend", content: "top" },
      "---\nk: v\n---\n\ntop\n\nfirst\n",
    ],
    ["prepend under a heading", "# A\n\nold\n", { heading: "A", operation: "prepend", content: "new" }, "# A\n\nnew\n\nold\n"],
    [
      "content loses its CR LF pairs at both ends",
      "# A\n",
      { heading: "A", operation: "append", content: "\r\n\r\nx\r\ny\r\n" },
      "# A\n\nx\ny\n",
    ],
    [
      "replace a section's body, the next heading untouched",
      "# A\nold\n# B\nb\n",
      { heading: "A", operation: "replace", content: "new", baseHash: sectionHash("# A\nold\n") },
      "# A\n\nnew\n\n# B\nb\n",
    ],
    [
      "replace with empty content leaves the heading line",
      "# A\nold\n\n# B\nb\n",
      { heading: "A", operation: "replace", content: "", baseHash: sectionHash("# A\nold\n\n") },
      "# A\n# B\nb\n",
    ],
    [
      "a nested heading's section ends at the next sibling",
      "# T\n## S\ns\n## U\nu\n",
      { heading: "T::S", operation: "append", content: "n" },
      "# T\n## S\ns\n\nn\n\n## U\nu\n",
    ],
  ])("%s", (_name, text, req, expected) => {
    expect(apply(text, req)).toBe(expected);
  });

  it("answers the hash of the section after the write, and of the whole text without a heading", () => {
    const plan = planSectionWrite(DOC, { heading: "Intro", operation: "append", content: "New" });
    expect(plan.ok && plan.hash).toBe(sectionHash("# Intro\npara\n\nNew\n\n\n"));
    const whole = planSectionWrite(DOC, { operation: "append", content: "New" });
    expect(whole.ok && whole.hash).toBe(whole.ok && sectionHash(whole.text));
    // A write that makes the heading ambiguous has no hash to give.
    const twin = planSectionWrite("# A\n", { heading: "A", operation: "append", content: "# A" });
    expect(twin.ok && twin.hash).toBeUndefined();
  });

  it.each([
    ["plain", "New"],
    ["a heading of its own", "## Sub\nbody"],
    ["an opened fence", "```\ncode"],
    ["indented hash", "  # not top"],
  ])("the new hash is the section read back after the write (%s)", (_n, content) => {
    const text = "# Intro\npara\n\n# Next\nn\n";
    for (const operation of ["append", "prepend"]) {
      const plan = planSectionWrite(text, { heading: "Intro", operation, content });
      if (!plan.ok) throw new Error("refused");
      const back = readSection(plan.text, "Intro");
      expect(plan.hash).toBe(back.ok ? back.data.baseHash : undefined);
    }
  });

  it.each<[string, string, WriteRequest, unknown]>([
    ["unknown operation first", "# A\n", { heading: "Z", operation: "insert", content: "" }, { code: "INVALID_ARGS", params: { detail: "unknown operation: insert" } }],
    ["empty content before the heading", "# A\n", { heading: "Z", operation: "append", content: "\r\n\n" }, { code: "INVALID_ARGS", params: { detail: "content is empty" } }],
    ["document replace", "a", { operation: "replace", content: "b", baseHash: sectionHash("a") }, { code: "INVALID_ARGS", params: { detail: "document-level replace is not allowed" } }],
    ["missing heading before the hash rule", "# A\n", { heading: "Z", operation: "replace", content: "x" }, { code: "NOT_FOUND", params: { heading: "Z" } }],
    ["ambiguous", "# A\n# A\n", { heading: "A", operation: "append", content: "x" }, { code: "AMBIGUOUS_HEADING", params: { candidates: '["A#1","A#2"]' } }],
    ["replace without a hash", "# A\n", { heading: "A", operation: "replace", content: "x", baseHash: "" }, { code: "INVALID_ARGS", params: { detail: "replace requires baseHash" } }],
    ["stale hash", "# A\nnow\n", { heading: "A", operation: "append", content: "x", baseHash: sectionHash("# A\nthen\n") }, { code: "CONFLICT", params: { content: "# A\nnow\n", baseHash: sectionHash("# A\nnow\n") } }],
  ])("refuses: %s", (_name, text, req, error) => {
    expect(planSectionWrite(text, req)).toEqual({ ok: false, error });
  });

  it("a hash read before typing in the section conflicts; typing elsewhere only conflicts for the whole document", () => {
    const before = "# A\na\n# B\nb\n";
    const sectionHashA = (readSection(before, "A") as { ok: true; data: { baseHash: string } }).data.baseHash;
    const wholeHash = (readSection(before) as { ok: true; data: { baseHash: string } }).data.baseHash;
    const typedInA = "# A\naX\n# B\nb\n";
    const typedInB = "# A\na\n# B\nbX\n";
    expect(planSectionWrite(typedInA, { heading: "A", operation: "append", content: "n", baseHash: sectionHashA })).toMatchObject({ ok: false, error: { code: "CONFLICT", params: { content: "# A\naX\n" } } });
    expect(planSectionWrite(typedInB, { heading: "A", operation: "append", content: "n", baseHash: sectionHashA }).ok).toBe(true);
    expect(planSectionWrite(typedInB, { operation: "append", content: "n", baseHash: wholeHash })).toMatchObject({ ok: false, error: { code: "CONFLICT" } });
  });
});
