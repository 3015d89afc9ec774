import { LanguageDescription, syntaxTree, syntaxTreeAvailable } from "@codemirror/language";
import { languages } from "@codemirror/language-data";
import { EditorSelection, EditorState } from "@codemirror/state";
import { describe, expect, it, vi } from "vitest";
import { editorMarkdown, ensureSyntaxTree, ensureSyntaxTreeState } from "../syntax/markdown";
import { frontmatterSummary, plainTextForCopy, plainTextOf } from "./plainText";
import { outOfTime } from "../syntax/parseClockTesting";
import { useNotices } from "../../call/notices";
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
    ["[see http://a.b/c](u) z", "see http://a.b/c z"],
    ["[www.x.org](https://x.org 't')", "www.x.org"],
    ["[![a cat](c.png) and www.c.org](u)", "a cat and www.c.org"],
    ["> [!Caution]+\n> x\n\n> text\n> [!tip]", "Caution\nx\n\ntext\n!tip"],
    ["![a cat|200](cat.png)", "a cat"],
    ["`code` and ~~gone~~", "code and gone"],
    ["x $a^2$ y", "x a^2 y"],
    ["$$\n\\sum x\n$$", "\\sum x"],
    ["> [!tip]\n> body", "Tip\nbody"],
    ["a\n\n---\n\nb", "a\n\n\n\nb"],
    ["| **a** | b |\n| --- | --- |\n| [l](u) | 2 |", "| a   | b   |\n| --- | --- |\n| l   | 2   |"],
    ["| a | b |\n| - | -: |\n| *x* | 1 |\n| 2 | [l](u) |\n| `c` | ~~d~~ |", "| a   | b   |\n| --- | --: |\n| x   | 1   |\n| 2   | l   |\n| c   | d   |"],
  ])("%j copies as %j", (doc, text) => {
    expect(plain(doc)).toBe(text);
  });

  it("front matter becomes a one-line summary", () => {
    const long = "x".repeat(50);
    expect(plain(`---\ntitle: Hi\nnote: ${long}\n---\nbody`)).toBe(`title: Hi · note: ${"x".repeat(39)}…\nbody`);
    expect(frontmatterSummary("---\n---\n")).toBe("frontmatter");
  });

  it("converts every cell of rows wider than the parser keeps in one piece", () => {
    const table = (cell: (c: number) => string, rows: number) => {
      const line = (cells: string[]) => `| ${cells.join(" | ")} |`;
      const cols = Array.from({ length: 600 }, (_, c) => c);
      const body = Array.from({ length: rows }, () => line(cols.map(cell)));
      return [line(cols.map((c) => `h${c}`)), line(cols.map(() => "---")), ...body].join("\n");
    };
    const marked = plain(table((c) => `**b${c}** [l](u${c})`, 3));
    expect(marked).toBe(plain(table((c) => `b${c} l`, 3)));
    expect(marked?.split("\n")[2].startsWith("| b0 l | b1 l |")).toBe(true);
  });

  it("a selection inside a table keeps its pipes", () => {
    const doc = "| **a** | b |\n| --- | --- |\n| 1 | 2 |";
    expect(plainTextOf(state(doc, [[0, 13]]), "plain")?.text).toBe("| a | b |");
  });

  it.each([
    ["[docs](https://x.org) z", 0, 3, "do"],
    ["- a\n- b", 0, 4, "• a\n"],
    ["# a\n\n- [x] t", 0, 5, "a\n\n"],
    ["> [!note] x", 0, 1, ""],
  ])("a selection of %j from %i to %i ends where it ends: %j", (doc, from, to, text) => {
    expect(plainTextOf(state(doc, [[from, to]]), "plain")?.text).toBe(text);
  });

  it("joins non-empty ranges with a line break and leaves empty ones out", () => {
    const doc = "**one** two *three*";
    const s = state(doc, [[0, 7], [9, 9], [12, 19]]);
    expect(plainTextOf(s, "plain")).toEqual({ text: "one\nthree", complete: true });
    expect(plainTextOf(s, "markdown")).toEqual({ text: "**one**\n*three*", complete: true });
    expect(plainTextOf(state(doc, [[3, 3]]), "plain")).toBeNull();
  });
});

describe("a document of every kind of block", () => {
  const doc = [
    "---",
    "title: Notes",
    "tags: [a, b]",
    "---",
    "# Plan *now*",
    "",
    "1. first **step**",
    "   - [x] done ~~old~~",
    "   - [ ] open `code`",
    "2. second",
    "   > [!warning]",
    "   > careful $x_1$",
    "",
    "| Name | *Note* |",
    "| :--- | ---: |",
    '| [a](https://a.org "t") | ![pic](p.png) |',
    "",
    "![a cat|200](cat.png)",
    "",
    "$$",
    "\\int f",
    "$$",
    "",
    "```md",
    "**kept** [as](written)",
    "```",
    "",
    "***",
    "",
    "see <https://example.com/x> and [](https://example.com/docs/page)",
  ].join("\n");
  const whole = [
    "title: Notes · tags: [a, b]",
    "Plan now",
    "",
    "1. first step",
    "   • ☑ done old",
    "   • ☐ open code",
    "2. second",
    "   Warning",
    "   careful x_1",
    "",
    "| Name | Note |",
    "| :--- | ---: |",
    "| a    | pic  |",
    "",
    "a cat",
    "",
    "\\int f",
    "",
    "md",
    "**kept** [as](written)",
    "",
    "",
    "",
    "",
    "see https://example.com/x and example.com/docs/…",
  ].join("\n");
  const part = (from: string, to: string): [number, number] => [doc.indexOf(from), doc.indexOf(to)];

  it.each([
    ["the whole of it", [0, doc.length], whole],
    ["a nested list", part("1. first", "2. second"), "1. first step\n   • ☑ done old\n   • ☐ open code\n"],
    ["a table's first row", part("| Name", "\n| :---"), "| Name | Note |"],
    ["a callout in a list item", part("   > [!", "\n\n| Name"), "   Warning\n   careful x_1"],
    ["block math and the blank after it", part("$$", "```md"), "\\int f\n\n"],
  ] as [string, [number, number], string][])("%s", (_, [from, to], text) => {
    expect(plainTextOf(state(doc, [[from, to]]), "plain")).toEqual({ text, complete: true });
  });

  it("reads the same when the editor has parsed only the start of a long document", () => {
    const body = doc.slice(doc.indexOf("# Plan"));
    const long = [doc, ...Array.from({ length: 40 }, () => body)].join("\n\n");
    const fresh = state(long);
    // The copy parses the rest itself, on from the editor's tree.
    expect(syntaxTreeAvailable(fresh, long.length)).toBe(false);
    const parsed = state(long);
    ensureSyntaxTree(parsed, long.length);
    const copy = plainTextOf(fresh, "plain");
    expect(copy).toEqual(plainTextOf(parsed, "plain"));
    expect(copy?.complete).toBe(true);
    expect(copy?.text.startsWith(whole)).toBe(true);
    expect(copy?.text.endsWith(whole.slice(whole.indexOf("Plan")))).toBe(true);
    // Two ranges, the second far beyond the first's end.
    const ranges: [number, number][] = [[0, 300], [long.length - 400, long.length]];
    const two = plainTextOf(state(long, ranges), "plain");
    expect(two).toEqual(plainTextOf(ensureSyntaxTreeState(state(long, ranges), long.length), "plain"));
    expect(two?.text.split("\n").length).toBeGreaterThan(10);
  });

  describe("copied with its own parse, taken from it in runs of blocks", () => {
    const body = doc.slice(doc.indexOf("# Plan"));
    // Hundreds of top-level blocks, so that the parse gives its finished ones up many times.
    const long = [doc, ...Array.from({ length: 120 }, (_, i) => (i % 3 ? body : `para ${i} **x**`))].join("\n\n");
    const parsed = state(long);
    ensureSyntaxTree(parsed, long.length);
    const at = (text: string, n: number) => {
      let pos = -1;
      for (let i = 0; i <= n; i++) pos = long.indexOf(text, pos + 1);
      if (pos < 0) throw new Error(`no ${text} ${n}`);
      return pos;
    };
    const plainOf = (s: EditorState, ranges: [number, number][]) =>
      plainTextOf(s.update({ selection: EditorSelection.create(ranges.map(([a, b]) => EditorSelection.range(a, b))) }).state, "plain");

    it.each([
      ["from inside a block to inside another far below", [[at("first **step**", 2) + 3, at("careful", 70) + 4]]],
      ["from a block's end to the start of another", [[at("| Name", 5) - 2, at("$$", 60)]]],
      ["three ranges in different runs, one inside a table", [[3, 40], [at("| :---", 40), at("| :---", 40) + 9], [at("para 60", 0), long.length]]],
      ["ranges next to each other", [[0, at("para 3", 0)], [at("para 3", 0), at("para 6", 0)], [at("para 6", 0) + 2, long.length - 1]]],
      ["a range in the last block only", [[long.length - 10, long.length]]],
    ] as [string, [number, number][]][])("%s: as from the editor's whole tree", (_, ranges) => {
      const fresh = state(long, ranges);
      expect(syntaxTreeAvailable(fresh, ranges[ranges.length - 1][1])).toBe(false);
      const copy = plainTextOf(fresh, "plain");
      expect(copy?.complete).toBe(true);
      expect(copy).toEqual(plainOf(parsed, ranges));
    });

    it("out of time half-way, converts up to a block and copies from there as source, nothing lost or doubled", () => {
      // One millisecond a read: the budget runs out some hundreds of blocks in.
      let now = Date.now();
      const clock = vi.spyOn(Date, "now").mockImplementation(() => (now += 1));
      let copy: ReturnType<typeof plainTextOf>;
      try {
        copy = plainTextOf(state(long), "plain");
      } finally {
        clock.mockRestore();
      }
      expect(copy?.complete).toBe(false);
      const text = copy!.text;
      const starts: number[] = [];
      for (let b = ensureSyntaxTree(parsed, long.length).topNode.firstChild; b; b = b.nextSibling) starts.push(b.from);
      const cut = starts.find((b) => b > 0 && text.endsWith(long.slice(b)) && text === plainOf(parsed, [[0, b]])!.text + long.slice(b));
      expect(cut).toBeDefined();
      expect(cut!).toBeGreaterThan(long.length / 10);
      expect(cut!).toBeLessThan(long.length * 0.9);
    });
  });

  it("copies fenced code as written once the code's own language is loaded", async () => {
    await LanguageDescription.matchLanguageName(languages, "markdown")!.load();
    const code = "```markdown\n# h *e* [l](u)\n- [x] t\n```";
    const s = state(code);
    ensureSyntaxTree(s, code.length);
    // The fence's code has a tree of its own by now.
    expect(syntaxTree(s).resolveInner(code.indexOf("*e*") + 1, 1).name).toBe("Emphasis");
    expect(plainTextOf(s, "plain")?.text).toBe("markdown\n# h *e* [l](u)\n- [x] t\n");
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

  it("converts all that its own parse reached, beyond what the editor had parsed", () => {
    // The editor has parsed next to nothing yet.
    const fresh = outOfTime(() => state(doc));
    const had = syntaxTree(fresh).length;
    const result = outOfTime(() => plainTextOf(fresh, "plain"));
    expect(result?.complete).toBe(false);
    const converted = result!.text.split("• ☑ done").length - 1;
    expect(converted).toBeGreaterThan(doc.slice(0, had).split("- [x]").length - 1);
    expect(result!.text.indexOf("- [x] **done**")).toBeGreaterThan(result!.text.lastIndexOf("• ☑ done"));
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
