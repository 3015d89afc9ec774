import { describe, expect, it } from "vitest";
import { editorMarkdown } from "../editor/syntax/markdown";
import { BACKTICK, blockStart, fenceClosesAt, fenceOpenAt, lineKind, TILDE, type LineKind } from "./lineKinds";

const parse = (text: string) => editorMarkdown().language.parser.parse(text);

// The kind of the block the editor's parser reads at the top of `line`'s note.
function parsedKind(line: string): LineKind["kind"] {
  const first = parse(line + "\n").topNode.firstChild;
  if (!first) return "blank";
  const kinds: Record<string, LineKind["kind"]> = {
    CodeBlock: "code",
    FencedCode: "fence",
    HorizontalRule: "break",
    Blockquote: "quote",
    BulletList: "bullet",
    OrderedList: "ordered",
    HTMLBlock: "html",
    CommentBlock: "html",
    ProcessingInstructionBlock: "html",
    Paragraph: "text",
  };
  if (first.name.startsWith("ATXHeading")) return "heading";
  expect(kinds, `${JSON.stringify(line)} parses to ${first.name}`).toHaveProperty([first.name]);
  return kinds[first.name]!;
}

describe("the block a line opens", () => {
  it.each<[string, LineKind]>([
    ["", { kind: "blank" }],
    [" \t ", { kind: "blank" }],
    ["    code", { kind: "code" }],
    ["\tcode", { kind: "code" }],
    ["  \tcode", { kind: "code" }],
    ["```", { kind: "fence", fence: { ch: BACKTICK, len: 3 } }],
    ["   ````js title", { kind: "fence", fence: { ch: BACKTICK, len: 4 } }],
    ["~~~ a`b", { kind: "fence", fence: { ch: TILDE, len: 3 } }],
    ["~~~~~", { kind: "fence", fence: { ch: TILDE, len: 5 } }],
    ["``` a`b", { kind: "text" }],
    ["``", { kind: "text" }],
    ["~~", { kind: "text" }],
    ["`code` first", { kind: "text" }],
    ["    ```", { kind: "code" }],
    ["# One", { kind: "heading", level: 1 }],
    ["#", { kind: "heading", level: 1 }],
    ["   ###### Six", { kind: "heading", level: 6 }],
    ["##\tTab", { kind: "heading", level: 2 }],
    ["## closed ##", { kind: "heading", level: 2 }],
    ["####### seven", { kind: "text" }],
    ["#hashtag", { kind: "text" }],
    ["---", { kind: "break" }],
    ["* * *", { kind: "break" }],
    ["_____", { kind: "break" }],
    ["- - -", { kind: "break" }],
    ["--", { kind: "text" }],
    ["> said", { kind: "quote" }],
    [">", { kind: "quote" }],
    ["   >no space", { kind: "quote" }],
    ["- item", { kind: "bullet" }],
    ["+ item", { kind: "bullet" }],
    ["* item", { kind: "bullet" }],
    ["-", { kind: "bullet" }],
    ["- [ ] task", { kind: "bullet" }],
    ["-not an item", { kind: "text" }],
    ["+1 for that", { kind: "text" }],
    ["1. first", { kind: "ordered" }],
    ["123456789) ninth", { kind: "ordered" }],
    ["1234567890. too long", { kind: "text" }],
    ["1.5 kg", { kind: "text" }],
    ["2024", { kind: "text" }],
    ["<div>", { kind: "html" }],
    ["<!-- note -->", { kind: "html" }],
    ["<pre>", { kind: "html" }],
    ["<span>inline</span>", { kind: "text" }],
    ["plain words", { kind: "text" }],
    ["| a | b |", { kind: "text" }],
  ])("%j", (line, kind) => {
    expect(lineKind(line)).toEqual(kind);
    expect(parsedKind(line), "the editor's parser").toBe(kind.kind);
    if (kind.kind === "fence") {
      const mark = parse(line + "\n").topNode.firstChild!.getChild("CodeMark")!;
      expect(mark.to - mark.from).toBe(kind.fence.len);
    }
  });

  // The opening line, the line after the code, and whether it closes the block.
  it.each<[string, string, boolean]>([
    ["```", "```", true],
    ["```", "````", true],
    ["````", "```", false],
    ["```", "~~~", false],
    ["~~~", "~~~ \t", true],
    ["~~~", "~~~ x", false],
    ["```", "   ```", true],
    ["```", "    ```", false],
    ["```", "``` `", false],
    ["   ~~~~", "~~~~", true],
  ])("%j closed by %j: %s", (open, close, closes) => {
    const fence = fenceOpenAt(open, blockStart(open))!;
    const at = blockStart(close);
    expect(at >= 0 && fenceClosesAt(close, at, close.length, fence)).toBe(closes);
    const text = `${open}\ncode\n${close}\nafter\n`;
    const block = parse(text).topNode.firstChild!;
    expect(block.name).toBe("FencedCode");
    expect(block.getChildren("CodeMark").length === 2, "the editor's parser").toBe(closes);
  });
});
