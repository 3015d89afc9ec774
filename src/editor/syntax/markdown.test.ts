import {
  ensureSyntaxTree as ensureLanguageTree,
  foldable,
  LanguageDescription,
  LanguageSupport,
  StreamLanguage,
  syntaxTree,
  syntaxTreeAvailable,
} from "@codemirror/language";
import { EditorView } from "@codemirror/view";
import { languages } from "@codemirror/language-data";
import { EditorState } from "@codemirror/state";
import type { Tree } from "@lezer/common";
import { describe, expect, it } from "vitest";
import {
  buildEditorMarkdown,
  editorMarkdown,
  ensureSyntaxTree,
  ensureTreeForKeys,
  growTree,
  markdownExtensions,
  markdownParser,
  MAX_NESTING,
  PARAGRAPH_LIMIT,
  parseWithBudget,
  RuleScan,
} from "./markdown";
import { parser as commonmarkParser, type MarkdownExtension } from "@lezer/markdown";

/** Names of the nodes of a tree, with the text they cover, for one kind. */
function nodes(text: string, name: string): string[] {
  const out: string[] = [];
  markdownParser.parse(text).iterate({
    enter(n) {
      if (n.name === name) out.push(text.slice(n.from, n.to));
    },
  });
  return out;
}

function topNames(text: string): string[] {
  const out: string[] = [];
  for (let n = markdownParser.parse(text).topNode.firstChild; n; n = n.nextSibling) out.push(n.name);
  return out;
}

describe("strikethrough with exactly two tildes", () => {
  it.each([
    ["~~gone~~ kept", ["~~gone~~"]],
    ["a ~~b c~~ d", ["~~b c~~"]],
    ["~one~", []],
    ["x ~~~three~~~ y", []],
    ["~~ spaced~~", []],
    ["a~~b~~c", ["~~b~~"]],
    ["(~~x~~)", ["~~x~~"]],
  ])("%j", (text, struck) => {
    expect(nodes(text, "Strikethrough")).toEqual(struck);
  });

  it("marks both delimiters", () => {
    expect(nodes("~~x~~", "StrikethroughMark")).toEqual(["~~", "~~"]);
  });
});

describe("inline math", () => {
  it.each([
    ["$x$", ["$x$"]],
    ["so $a+b$ holds", ["$a+b$"]],
    ["$ x$", []],
    ["$x $", []],
    ["$$", []],
    ["costs $5 and then $10 more", []],
    ["$a\nb$", []],
    ["$a\\$ b", ["$a\\$"]],
    ["\\$x$", []],
  ])("%j", (text, math) => {
    expect(nodes(text, "InlineMath")).toEqual(math);
  });
});

describe("block math", () => {
  it.each([
    ["$$ x^2 $$", ["BlockMath"]],
    ["$$$$", ["Paragraph"]],
    ["$$ x $$ more", ["Paragraph"]],
    ["$$\nx\n$$\nafter", ["BlockMath", "Paragraph"]],
    ["$$\nx\ny", ["BlockMath"]],
    ["text\n$$\nx\n$$", ["Paragraph"]],
  ])("%j", (text, top) => {
    expect(topNames(text)).toEqual(top);
  });

  it("runs to the end of the document when never closed", () => {
    expect(nodes("$$\na\n\nb", "BlockMath")).toEqual(["$$\na\n\nb"]);
  });

  it("keeps its closing line inside a quote", () => {
    expect(nodes("> $$\n> x\n> $$\nout", "BlockMath")).toEqual(["$$\n> x\n> $$"]);
  });
});

describe("front matter node", () => {
  it.each([
    ["---\ntitle: A\n---\n# H", ["Frontmatter", "ATXHeading1"]],
    ["---\n# comment\n---", ["Frontmatter"]],
    ["---\n---\nbody", ["Frontmatter", "Paragraph"]],
    ["---\n- item\n---", ["HorizontalRule", "BulletList", "HorizontalRule"]],
    ["----\ntitle: A\n----", ["HorizontalRule", "SetextHeading2"]],
    ["---\ntitle: A\nno close", ["HorizontalRule", "Paragraph"]],
    ["text\n---\na: b\n---", ["SetextHeading2", "SetextHeading2"]],
  ])("%j", (text, top) => {
    expect(topNames(text)).toEqual(top);
  });

  it("follows a closing fence added or removed far below the top while editing", () => {
    const doc = "---\na: b\n\n" + "para\n\n".repeat(300);
    let state = EditorState.create({ doc, extensions: [editorMarkdown()] });
    const first = () => ensureSyntaxTree(state, state.doc.length).topNode.firstChild!.name;
    expect(first()).toBe("HorizontalRule");
    state = state.update({ changes: { from: 1200, insert: "\n---\n" } }).state;
    expect(first()).toBe("Frontmatter");
    state = state.update({ changes: { from: 1700, insert: "more " } }).state;
    expect(first()).toBe("Frontmatter");
    state = state.update({ changes: { from: 1201, to: 1204 } }).state;
    expect(first()).toBe("HorizontalRule");
  });

  it("finds a closing fence far down the document", () => {
    const text = "---\na: b\n" + "k: v\n".repeat(30000) + "---\n# After";
    const fm = nodes(text, "Frontmatter");
    expect(fm).toHaveLength(1);
    expect(fm[0].endsWith("\n---")).toBe(true);
  });
});

/** The most quotes and list items around one point of the text, and the paragraphs' texts. */
function nesting(text: string): { levels: number; paragraphs: string[] } {
  let levels = 0;
  let deepest = 0;
  const paragraphs: string[] = [];
  markdownParser.parse(text).iterate({
    enter(n) {
      if (n.name === "Blockquote" || n.name === "ListItem") deepest = Math.max(deepest, ++levels);
      if (n.name === "Paragraph") paragraphs.push(text.slice(n.from, n.to));
    },
    leave(n) {
      if (n.name === "Blockquote" || n.name === "ListItem") levels--;
    },
  });
  return { levels: deepest, paragraphs };
}

describe("nesting beyond what the editor draws", () => {
  it.each([
    ["quotes", ">", 100_000],
    ["quotes with spaces", "> ", 100_000],
    ["bullet items", "- ", 100_000],
    ["ordered items", "1. ", 10_000],
    ["quotes and items mixed", "> * ", 10_000],
  ])("%s: the markers past the limit and the text after them are one paragraph", (_, marker, count) => {
    const rest = marker.repeat(count).length;
    const text = marker.repeat(count) + "end";
    const { levels, paragraphs } = nesting(text);
    expect(levels).toBe(MAX_NESTING);
    expect(paragraphs).toHaveLength(1);
    expect(paragraphs[0]!.endsWith(marker.trimEnd() + " end") || paragraphs[0]!.endsWith(marker + "end")).toBe(true);
    expect(paragraphs[0]!.length).toBeGreaterThan(rest / 2);
  });

  it("parses nesting up to the limit as such, on one line and over several", () => {
    expect(nesting(">".repeat(MAX_NESTING) + " x")).toEqual({ levels: MAX_NESTING, paragraphs: ["x"] });
    const lines = Array.from({ length: MAX_NESTING }, (_, i) => "  ".repeat(i) + "- item " + i).join("\n");
    const { levels, paragraphs } = nesting(lines);
    expect(levels).toBe(MAX_NESTING);
    expect(paragraphs).toHaveLength(MAX_NESTING);
  });

  it("keeps the lines of a deep quote inside the quotes it can draw", () => {
    const line = "> ".repeat(1000) + "text";
    const { levels, paragraphs } = nesting(line + "\n" + line + "\n\nafter");
    expect(levels).toBe(MAX_NESTING);
    expect(paragraphs.at(-1)).toBe("after");
  });
});

describe("a paragraph of many lines", () => {
  const line = "a line of pasted words, the same each time";
  const lines = (bytes: number) => Array.from({ length: Math.ceil(bytes / (line.length + 1)) }, () => line).join("\n");

  it("is parsed in steps no longer than the limit, every line in a paragraph", () => {
    const text = lines(1_000_000);
    const paragraphs = nodes(text, "Paragraph");
    expect(paragraphs.join("\n")).toBe(text);
    expect(Math.max(...paragraphs.map((p) => p.length))).toBeLessThan(PARAGRAPH_LIMIT + line.length + 1);
    // The page gets its turn between the parser's steps: one per piece, not one for the whole.
    const parse = markdownParser.startParse(text);
    let steps = 1;
    while (!parse.advance()) steps++;
    expect(steps).toBeGreaterThanOrEqual(paragraphs.length);
  });

  it.each([
    ["many short lines", "", ""],
    ["short lines before one too long to format", "", "x".repeat(PARAGRAPH_LIMIT + 5)],
    ["a line just under the limit between short ones", "", "x".repeat(PARAGRAPH_LIMIT - 1), "\n*c*"],
  ])("of %s keeps the marks of every short line", (_, _x, long, after = "") => {
    const marked = Array.from({ length: 1200 }, (_, i) => `word *e${i}* and more words`).join("\n");
    const text = marked + (long ? "\n" + long : "") + after;
    expect(nodes(text, "Emphasis")).toHaveLength(1200 + (after ? 1 : 0));
    // Only a single line is ever left unformatted, and only one that reaches the limit alone.
    expect(nodes(text, "OverlongText")).toEqual(long.length >= PARAGRAPH_LIMIT ? [long] : []);
  });

  it.each([
    ["a paragraph under the limit", lines(PARAGRAPH_LIMIT - 100), "Paragraph"],
    ["a table over it", "| a | b |\n|---|---|\n" + "| 1 | 2 |\n".repeat(PARAGRAPH_LIMIT / 5), "Table"],
  ])("leaves %s whole", (_, text, kind) => {
    expect(topNames(text)).toEqual([kind]);
  });
});

describe("a line longer than the paragraph limit", () => {
  const over = (unit: string) => unit.repeat(Math.ceil((PARAGRAPH_LIMIT + 1) / unit.length));
  const under = (unit: string) => unit.repeat(Math.floor((PARAGRAPH_LIMIT - 10) / unit.length));

  it.each([
    ["code spans", "`c` ", "InlineCode"],
    ["inline tags", "<b>a</b> ", "HTMLTag"],
    ["nested brackets", "[", "Link"],
    ["links", "[a](b) ", "Link"],
    ["emphasis", "*a* ", "Emphasis"],
    ["formulas", "$a$ ", "InlineMath"],
    ["autolinks", "www.a.com ", "URL"],
  ])("of %s is one unformatted text, and under it is formatted", (_, unit, kind) => {
    const long = unit === "[" ? over("[") + "a" + over("]") : over(unit);
    expect(nodes(long, "OverlongText")).toEqual([long]);
    expect(nodes(long, kind)).toEqual([]);
    const short = unit === "[" ? "[a](b) " + under(" ") : under(unit);
    expect(nodes(short, kind).length).toBeGreaterThan(0);
    expect(nodes(short, "OverlongText")).toEqual([]);
  });

  it("in a heading leaves its mark and the text after it unformatted", () => {
    const text = "## " + over("`c` ");
    expect(nodes(text, "HeaderMark")).toEqual(["##"]);
    expect(nodes(text, "OverlongText")).toEqual([text.slice(3)]);
  });

  it("leaves the blocks around it and a long table's cells formatted", () => {
    const text = "*a*\n\n" + over("`c` ") + "\n\n`b`\n\n| a | b |\n|---|---|\n" + "| `1` | 2 |\n".repeat(4000);
    expect(nodes(text, "Emphasis")).toEqual(["*a*"]);
    expect(nodes(text, "OverlongText")).toHaveLength(1);
    expect(nodes(text, "InlineCode").length).toBe(1 + 4000);
  });
});

describe("the rest of the dialect", () => {
  it("reads GFM tables, tasks and bare links", () => {
    const text = "| a | b |\n| - | - |\n| 1 | 2 |\n\n- [ ] todo\n\nsee www.example.com";
    expect(nodes(text, "Table")).toHaveLength(1);
    expect(nodes(text, "TaskMarker")).toEqual(["[ ]"]);
    expect(nodes(text, "URL")).toEqual(["www.example.com"]);
  });

  it("has no subscript, superscript or emoji syntax", () => {
    for (const name of ["Subscript", "Superscript", "Emoji"]) {
      expect(nodes("H~2~O x^2^ :smile:", name)).toEqual([]);
    }
  });

  it("folds a table below its header and nothing else by the tree", () => {
    const doc = "| a | b |\n| - | - |\n| 1 | 2 |\n\n> quote\n> more\n\n```\ncode\nmore\n```";
    const state = EditorState.create({ doc, extensions: [editorMarkdown()] });
    ensureSyntaxTree(state, doc.length);
    expect(foldable(state, 0, 9)).toEqual({ from: 9, to: 29 });
    const quote = state.doc.line(5);
    expect(foldable(state, quote.from, quote.to)).toBeNull();
    const fence = state.doc.line(8);
    expect(foldable(state, fence.from, fence.to)).toBeNull();
  });

  it("offers no heading folds of its own", () => {
    const doc = "Setext\n===\ntext\n\n# ATX\nbody";
    const state = EditorState.create({ doc, extensions: [editorMarkdown()] });
    ensureSyntaxTree(state, doc.length);
    expect(foldable(state, 0, 6)).toBeNull();
    expect(foldable(state, 17, 22)).toBeNull();
  });

  it("loads a fence's language on first use and then parses the code with it", async () => {
    const doc = "```js\nlet x = 1;\n```\n";
    const before = EditorState.create({ doc, extensions: [editorMarkdown()] });
    expect(ensureSyntaxTree(before, 0).resolveInner(8, 1).name).not.toBe("let");
    const js = LanguageDescription.matchLanguageName(languages, "js")!;
    expect(js.support).toBeUndefined();
    await js.load();
    const after = EditorState.create({ doc, extensions: [editorMarkdown()] });
    expect(ensureSyntaxTree(after, 0).resolveInner(8, 1).parent?.name).toBe("VariableDeclaration");
  });
});

describe("a fence's language", () => {
  // A language that marks every character of its code as a keyword.
  const loud = new LanguageSupport(
    StreamLanguage.define({
      name: "loud",
      token: (stream) => (stream.next(), "keyword"),
    }),
  );
  const doc = "# Notes\n\n```loud\ncode here\n```\n\nafter\n";
  const inCode = doc.indexOf("code here") + 2;
  const tick = () => new Promise((r) => setTimeout(r, 0));

  it.each([
    ["loads", () => Promise.resolve(loud), "keyword"],
    ["fails to load", () => Promise.reject(new Error("no module")), "CodeText"],
  ])("that %s is asked for once, and the fence is read with it or as plain code", async (_, load, node) => {
    let asked = 0;
    const lang = LanguageDescription.of({ name: "Loud", load: () => (asked++, load()) });
    let state = EditorState.create({ doc, extensions: [buildEditorMarkdown([lang])] });
    ensureLanguageTree(state, state.doc.length, 1e9);
    for (let i = 0; i < 4; i++) {
      await tick();
      // Each edit parses the document again, the fence included.
      state = state.update({ changes: { from: 0, insert: "x" } }).state;
      ensureLanguageTree(state, state.doc.length, 1e9);
    }
    expect(asked).toBe(1);
    const tree = ensureLanguageTree(state, state.doc.length, 1e9)!;
    expect(tree.resolveInner(inCode + 4, 1).name).toBe(node);
    expect(syntaxTreeAvailable(state.update({}).state, state.doc.length)).toBe(true);
  });
});

describe("ensureSyntaxTree", () => {
  it("grows the parse target by 1024, then doubling, beyond the line end", () => {
    const targets: number[] = [];
    const fake = { topNode: { lastChild: { from: 0 } } } as unknown as Tree;
    growTree(20000, 100, (upto) => {
      targets.push(upto);
      return fake;
    });
    expect(targets).toEqual([100, 1124, 3172, 7268, 15460, 20000]);
  });

  it("stops once a later block has started", () => {
    const targets: number[] = [];
    growTree(100000, 10, (upto) => {
      targets.push(upto);
      return { topNode: { lastChild: { from: upto >= 3000 ? 2500 : 0 } } } as unknown as Tree;
    });
    expect(targets).toEqual([10, 1034, 3082]);
  });

  it("covers the whole block around a line of a long document", () => {
    const para = "word ".repeat(1500);
    const doc = "# Title\n\n" + para + "\n\nnext\n\n" + "filler line\n\n".repeat(3000);
    const state = EditorState.create({ doc, extensions: [editorMarkdown()] });
    const tree = ensureSyntaxTree(state, 12);
    const node = tree.resolveInner(12, 1);
    expect(node.name).toBe("Paragraph");
    expect(node.to).toBe(9 + para.length);
    expect(tree.length).toBeLessThan(doc.length);
  });
});

describe("ensureSyntaxTree after an edit", () => {
  // Sections with a fence whose language has not been loaded, as in a note just opened.
  const section = (i: number) => `## Part ${i}\n\n- item ${i}\n  - nested\n\n\`\`\`python\nx = ${i}\n\`\`\`\n\ntext ${i}\n\n`;
  const doc = Array.from({ length: 2000 }, (_, i) => section(i)).join("");

  it("parses once for a run of lines read one after another, as a view's visible lines are", () => {
    let state = EditorState.create({ doc, extensions: [editorMarkdown()] });
    const mid = state.doc.lineAt(doc.length / 2).from;
    state = state.update({ changes: { from: mid, insert: "x" } }).state;
    const first = state.doc.lineAt(mid).number;
    const trees = new Set<Tree>();
    for (let n = first; n < first + 300; n++) {
      const line = state.doc.line(n);
      const tree = ensureSyntaxTree(state, line.from);
      expect(tree.resolveInner(line.from, 1).from).toBeLessThanOrEqual(line.from);
      trees.add(tree);
    }
    expect(trees.size).toBe(1);
  });

  it("answers with the state's own tree when it reaches past the line", () => {
    const state = EditorState.create({ doc: section(1) + section(2), extensions: [editorMarkdown()] });
    expect(ensureSyntaxTree(state, 5)).toBe(syntaxTree(state));
  });
});

describe("ensureTreeForKeys", () => {
  const doc = "# a\n\n" + "line of text\n".repeat(3000) + "\n# b\n";
  const large = "# a\n\n" + "line of text\n".repeat(80000) + "\n# b\n";
  function viewAtEnd(doc: string): EditorView {
    return new EditorView({
      parent: document.createElement("div"),
      state: EditorState.create({
        doc,
        selection: { anchor: doc.length - 2 },
        extensions: [editorMarkdown(), ensureTreeForKeys],
      }),
    });
  }

  it.each([
    ["Alt+ArrowLeft", { key: "ArrowLeft", altKey: true }],
    ["Ctrl+Shift+[", { key: "[", ctrlKey: true, shiftKey: true }],
    ["Ctrl+/", { key: "/", ctrlKey: true }],
    ["Alt+Enter", { key: "Enter", altKey: true }],
  ])("publishes the tree of the cursor's block before %s", { timeout: 30000 }, (_, init) => {
    const view = viewAtEnd(doc);
    expect(syntaxTree(view.state).length).toBeLessThan(doc.length - 2);
    const event = new KeyboardEvent("keydown", { ...init, bubbles: true, cancelable: true });
    view.contentDOM.dispatchEvent(event);
    expect(syntaxTree(view.state).length).toBeGreaterThanOrEqual(doc.length - 1);
    expect(syntaxTreeAvailable(view.state, doc.length - 1)).toBe(true);
    expect(event.defaultPrevented).toBe(false);
    view.destroy();
  });

  it.each([
    ["a letter", { key: "x" }],
    ["a space", { key: " " }],
    ["a shifted letter", { key: "X", shiftKey: true }],
    ["an AltGr character", { key: "@", altKey: true }],
    ["Enter", { key: "Enter" }],
    ["Shift+Enter", { key: "Enter", shiftKey: true }],
    ["Backspace", { key: "Backspace" }],
    ["Delete", { key: "Delete" }],
    ["an input method's key", { key: "Process", keyCode: 229 }],
    ["a key during a composition", { key: "a", isComposing: true }],
  ])("leaves the parse to the background for %s", (_, init) => {
    const view = viewAtEnd(large);
    const before = syntaxTree(view.state);
    expect(syntaxTreeAvailable(view.state, large.length / 2)).toBe(false);
    const event = new KeyboardEvent("keydown", { ...init, bubbles: true, cancelable: true });
    view.contentDOM.dispatchEvent(event);
    expect(syntaxTree(view.state)).toBe(before);
    expect(syntaxTreeAvailable(view.state, large.length / 2)).toBe(false);
    view.destroy();
  });
});

describe("parseWithBudget", () => {
  it("parses a document completely and answers again from its cache", () => {
    const doc = "# a\n\n" + "text *em* $x$\n\n".repeat(50);
    const state = EditorState.create({ doc, extensions: [editorMarkdown()] });
    const first = parseWithBudget(state);
    expect(first.complete).toBe(true);
    expect(first.tree.length).toBe(doc.length);
    expect(parseWithBudget(state)).toBe(first);
  });

  it("answers a partial tree when the budget runs out", () => {
    const doc = "para *a* ~~b~~ $c$\n\n".repeat(60000);
    const state = EditorState.create({ doc, extensions: [editorMarkdown()] });
    const partial = parseWithBudget(state, doc.length, 0);
    expect(partial.complete).toBe(false);
    expect(partial.tree.length).toBeLessThan(doc.length);
  });

  it("clamps the end into the document", () => {
    const state = EditorState.create({ doc: "# a\n", extensions: [editorMarkdown()] });
    expect(parseWithBudget(state, 1e9, 100).complete).toBe(true);
  });
});

describe("thematic breaks scanned once per line", () => {
  // The package's own thematic break, for the tree the shortcut must reproduce.
  const reference = commonmarkParser.configure((markdownExtensions as MarkdownExtension[]).filter((e) => e !== RuleScan));
  const shape = (tree: Tree) => {
    const out: string[] = [];
    tree.iterate({ enter: (n) => void out.push(`${n.name}:${n.from}-${n.to}`) });
    return out.join(" ");
  };

  it.each([
    "***", "- - -", "_ _ _", "-\t-\t-  ", "--", "-- -- --x", "***a", "* - * -", "  ---", "    ---",
    "- - - x", "- > - - -", "* > * * *", "- foo\n- - -\n\n___", "> - - -", "1. ---", "- * * *", "text\n---", "text\n- - -",
    "---\n- - -\n***\n", "- ".repeat(50), "- ".repeat(50) + "end", "* ".repeat(40) + "*", "- ".repeat(100_000) + "end\n",
  ])("%j parses as the package parses it", (text) => {
    expect(shape(markdownParser.parse(text))).toBe(shape(reference.parse(text)));
  });

  it("answers the same text again after other texts", () => {
    const texts = ["- - - x", "- - -", "- - - x", "* * * -", "- - -"];
    for (const text of [...texts, ...texts.reverse()]) expect(shape(markdownParser.parse(text))).toBe(shape(reference.parse(text)));
  });
});

describe("the stand-alone parser", () => {
  it("parses short cell texts with the same dialect", () => {
    expect(nodes("~~a~~ and $b$", "Strikethrough")).toHaveLength(1);
    expect(nodes("~~a~~ and $b$", "InlineMath")).toHaveLength(1);
  });
});

describe("inline tags", () => {
  /** The tags and the like the parser finds in a text, as kind and text. */
  const found = (parse: (t: string) => Tree, text: string) => {
    const out: string[] = [];
    parse(text).iterate({
      enter(n) {
        if (["HTMLTag", "Comment", "ProcessingInstruction", "Autolink", "InlineCode"].includes(n.name)) out.push(`${n.name} ${text.slice(n.from, n.to)}`);
      },
    });
    return out;
  };

  it.each([
    'a <a name="x"></a> b',
    "<b>bold</b> <br/> <br /> <img src=x.png alt='a b' data-v = \"q\">",
    "a <span\ntitle=\"two lines\">x</span>",
    "<!-- note --> <?php x ?> <!DOCTYPE html> <![CDATA[ x ]]> <https://e.org> <me@e.org>",
    "not tags: < b> <1a> <a b=\"x> <a =x> a<b",
    "`<code>` \\<b> <a href=\"x\" title='y'>",
  ])("finds the tags CommonMark finds in %j", (text) => {
    expect(found((t) => markdownParser.parse(t), text)).toEqual(found((t) => commonmarkParser.parse(t), text));
  });

  it.each([
    ['<a name="client-x"></a>', ["HTMLTagName a", "HTMLAttributeName name", 'HTMLAttributeValue "client-x"', "HTMLTagName a"]],
    ["<img src=x.png alt='a b' hidden/>", ["HTMLTagName img", "HTMLAttributeName src", "HTMLAttributeValue x.png", "HTMLAttributeName alt", "HTMLAttributeValue 'a b'", "HTMLAttributeName hidden"]],
    ['<my-el\n  data-v = "q">', ["HTMLTagName my-el", "HTMLAttributeName data-v", 'HTMLAttributeValue "q"']],
    ["</ b>", []],
  ])("marks the name, attribute names and values of %j", (tag, parts) => {
    const text = `x ${tag} y`;
    const out: string[] = [];
    markdownParser.parse(text).iterate({
      enter(n) {
        if (n.name.startsWith("HTML") && n.name !== "HTMLTag") out.push(`${n.name} ${text.slice(n.from, n.to)}`);
      },
    });
    expect(out).toEqual(parts);
  });
});
