import { EditorSelection, EditorState } from "@codemirror/state";
import { describe, expect, it } from "vitest";
import { editorMarkdown, ensureSyntaxTree } from "./markdown";
import { completePlainTextOf, frontmatterSummary, plainTextOf } from "./plainText";

function state(doc: string, ranges?: [number, number][]): EditorState {
  const selection = ranges
    ? EditorSelection.create(ranges.map(([a, b]) => EditorSelection.range(a, b)))
    : EditorSelection.single(0, doc.length);
  return EditorState.create({ doc, selection, extensions: [editorMarkdown(), EditorState.allowMultipleSelections.of(true)] });
}

const plain = (doc: string) => plainTextOf(state(doc), "plain")?.text;

describe("plain-text copy", () => {
  it.each([
    ["- [x] **Done** see [docs](https://example.com)", "• ☑ Done see docs"],
    ["- [ ] open", "• ☐ open"],
    ["1. one\n2. two", "1. one\n2. two"],
    ["# Title\n\n> quoted *text*", "Title\n\nquoted text"],
    ["a [](https://example.com) b", "a example.com b"],
    ['[t](https://x.org "title")', "t"],
    ["![a cat|200](cat.png)", "a cat"],
    ["`code` and ~~gone~~", "code and gone"],
    ["x $a^2$ y", "x a^2 y"],
    ["$$\n\\sum x\n$$", "\\sum x"],
    ["> [!tip]\n> body", "Tip\nbody"],
    ["a\n\n---\n\nb", "a\n\n\n\nb"],
    ["| **a** | b |\n| --- | --- |\n| [l](u) | 2 |", "| a   | b   |\n| --- | --- |\n| l   | 2   |"],
  ])("%j copies as %j", (doc, text) => {
    expect(plain(doc)).toBe(text);
  });

  it("front matter becomes a one-line summary", () => {
    const long = "x".repeat(50);
    expect(plain(`---\ntitle: Hi\nnote: ${long}\n---\nbody`)).toBe(`title: Hi · note: ${"x".repeat(39)}…\nbody`);
    expect(frontmatterSummary("---\n---\n")).toBe("frontmatter");
  });

  it("a selection inside a table keeps its pipes", () => {
    const doc = "| **a** | b |\n| --- | --- |\n| 1 | 2 |";
    expect(plainTextOf(state(doc, [[0, 13]]), "plain")?.text).toBe("| a | b |");
  });

  it("joins non-empty ranges with a line break and leaves empty ones out", () => {
    const doc = "**one** two *three*";
    const s = state(doc, [[0, 7], [9, 9], [12, 19]]);
    expect(plainTextOf(s, "plain")).toEqual({ text: "one\nthree", complete: true });
    expect(plainTextOf(s, "markdown")).toEqual({ text: "**one**\n*three*", complete: true });
    expect(plainTextOf(state(doc, [[3, 3]]), "plain")).toBeNull();
  });
});

describe("copying a selection longer than one parse slice", () => {
  const section = "## S\n\n- [x] **done** [l](https://x.org)\n\n| a | b |\n| --- | --- |\n| 1 | `2` |\n\n";
  const doc = section.repeat(8000) + "- [ ] the *last* item";

  it("converts the whole selection, to its last line, and lets timers run while it parses", async () => {
    const s = state(doc);
    let ticks = 0;
    const timer = setInterval(() => ticks++, 0);
    const result = await completePlainTextOf(s, "plain").finally(() => clearInterval(timer));
    expect(result?.complete).toBe(true);
    expect(result?.text.endsWith("• ☐ the last item")).toBe(true);
    expect(result?.text).not.toContain("**");
    const parsed = state(doc);
    ensureSyntaxTree(parsed, doc.length);
    expect(result?.text).toBe(plainTextOf(parsed, "plain")?.text);
    expect(ticks).toBeGreaterThan(0);
  });

  it("answers for a state without the Markdown language, with its text as source", async () => {
    const bare = EditorState.create({ doc: "**a** b", selection: EditorSelection.single(0, 7) });
    expect(await completePlainTextOf(bare, "plain")).toMatchObject({ text: "**a** b" });
  });

  it.each([
    ["plain", [[0, 0]], null],
    ["markdown", [[0, 4]], "## S"],
    ["plain", [[0, 4], [6, 20]], "S\n• ☑ done"],
  ] as const)("%s of %j gives %j", async (kind, ranges, text) => {
    const result = await completePlainTextOf(state(doc, ranges.map(([a, b]) => [a, b])), kind);
    expect(result?.text ?? null).toBe(text);
  });
});
