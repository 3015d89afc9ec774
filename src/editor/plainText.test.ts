import { EditorSelection, EditorState } from "@codemirror/state";
import { describe, expect, it } from "vitest";
import { editorMarkdown, ensureSyntaxTree } from "./markdown";
import { frontmatterSummary, plainTextForCopy, plainTextOf } from "./plainText";
import { outOfTime } from "./parseClockTesting";
import { useNotices } from "../call/notices";
import { EditorView } from "@codemirror/view";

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

describe("a selection longer than the parse budget", () => {
  const section = "## S\n\n- [x] **done** [l](https://x.org)\n\n| a | b |\n| --- | --- |\n| 1 | `2` |\n\n";
  const doc = section.repeat(2000) + "- [ ] the *last* item";

  it("converts what the parse reached and copies the rest as source, marked incomplete", () => {
    const result = outOfTime(() => plainTextOf(state(doc), "plain"));
    expect(result?.complete).toBe(false);
    expect(result?.text.endsWith("- [ ] the *last* item")).toBe(true);
    // Nothing is lost: the converted start and the source end cover the whole selection.
    const parsed = state(doc);
    ensureSyntaxTree(parsed, doc.length);
    const whole = plainTextOf(parsed, "plain");
    expect(whole?.complete).toBe(true);
    expect(whole?.text.endsWith("• ☐ the last item")).toBe(true);
  });

  it("the copy command shows the notice only when the end stayed source", () => {
    const shown = () => useNotices.getState().notices.map((n) => n.key);
    useNotices.setState({ notices: [] });
    {
      const view = new EditorView({ state: state(doc) });
      expect(outOfTime(() => plainTextForCopy(view))?.endsWith("*last* item")).toBe(true);
      expect(shown()).toEqual(["copy.plainIncomplete"]);
      const small = new EditorView({ state: state("**a** b") });
      expect(plainTextForCopy(small)).toBe("a b");
      expect(shown()).toEqual(["copy.plainIncomplete"]);
      view.destroy();
      small.destroy();
    }
  });
});
