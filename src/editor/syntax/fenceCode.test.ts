import {
  ensureSyntaxTree,
  Language,
  LanguageDescription,
  type ParseContext,
  LanguageSupport,
  StreamLanguage,
  syntaxTree,
  syntaxTreeAvailable,
} from "@codemirror/language";
import { languages } from "@codemirror/language-data";
import { EditorState, type StateField } from "@codemirror/state";
import { IterMode, NodeProp, type Parser, type Tree } from "@lezer/common";
import { afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import { CODE_PARSED_NEAR_VIEW, forgetFenceTrees } from "./fenceCode";
import { buildEditorMarkdown, ensureLanguageTree, ensureSyntaxTree as ensureMarkdownTree } from "./markdown";

// Every character of its code a keyword: a stream parser, which skips code out of view.
const loud = LanguageDescription.of({
  name: "loud",
  support: new LanguageSupport(StreamLanguage.define({ name: "loud", token: (s) => (s.next(), "keyword") })),
});
const named = (name: string) => LanguageDescription.matchLanguageName(languages, name)!;
const descriptions = [named("ts"), named("python"), named("html"), loud];
const markdown = buildEditorMarkdown(descriptions);
const ts = () => named("ts").support!.language.parser;

beforeAll(async () => {
  await Promise.all(descriptions.map((d) => d.load()));
});

afterEach(() => {
  vi.restoreAllMocks();
  forgetFenceTrees();
});

/** Sections of prose, fences in several languages, the same code in and out of a quote, and indented code. */
function document(sections: number): string {
  let doc = "# Notes\n\n";
  for (let i = 0; i < sections; i++) {
    const code =
      i === sections >> 1
        ? Array.from({ length: 40 }, (_, k) => `const long${k} = [${k}, "${k}"];`).join("\n")
        : i % 7 === 0
          ? "let same = 1;\nsame++;"
          : `const v${i} = f(${i});`;
    const blocks = [
      "```ts\n" + code + "\n```\n",
      `\`\`\`python\ndef f${i}():\n    return ${i}\n\`\`\`\n`,
      `\`\`\`html\n<p class=x${i}>hi<script>let s = ${i};</script></p>\n\`\`\`\n`,
      `\`\`\`loud\nshout ${i}\n\`\`\`\n`,
      "> ```ts\n> " + code.replaceAll("\n", "\n> ") + "\n> ```\n",
      `    indented ${i}\n`,
    ];
    doc += `## Part ${i}\n\nSome *text* with \`code\` and a [link](p${i}.md).\n\n${blocks[i % 6]}\n`;
  }
  return doc;
}

/** Every node with its place, through the trees mounted in fences and tags. */
function nodes(tree: Tree, at = 0, out: string[] = []): string[] {
  const cursor = tree.cursor(IterMode.IgnoreMounts);
  do {
    out.push(`${cursor.name} ${cursor.from + at}-${cursor.to + at}`);
    const mount = cursor.tree?.prop(NodeProp.mounted);
    if (mount) {
      const overlay = mount.overlay?.map((r) => `${r.from}-${r.to}`).join(",") ?? "";
      out.push(`mount ${overlay}`);
      nodes(mount.tree, at + cursor.from + (mount.overlay?.[0]?.from ?? 0), out);
      out.push("unmount");
    }
  } while (cursor.next());
  return out;
}

function parsed(doc: string): EditorState {
  // A stopped clock: on a loaded machine the first parse would be cut short by time, and
  // then the reference this is for depends on how busy the machine was.
  const now = vi.spyOn(Date, "now").mockReturnValue(0);
  const state = EditorState.create({ doc, extensions: [markdown] });
  now.mockRestore();
  ensureSyntaxTree(state, doc.length, 1e9);
  return state.update({}).state;
}

/** Applies an edit whose own parse runs out of time after about `steps` steps of the parser. */
function editCutShort(state: EditorState, from: number, insert: string, steps: number): EditorState {
  let clock = 0;
  const now = vi.spyOn(Date, "now").mockImplementation(() => (clock += 20 / steps));
  const next = state.update({ changes: { from, insert } }).state;
  now.mockRestore();
  return next;
}

/** Where each parse of the parser's code starts. */
function parseStarts(parser: Parser): number[] {
  const starts: number[] = [];
  const createParse = parser.createParse.bind(parser);
  vi.spyOn(parser, "createParse").mockImplementation((input, fragments, ranges) => {
    starts.push(ranges[0]!.from);
    return createParse(input, fragments, ranges);
  });
  return starts;
}

describe("fences after a parse cut short", () => {
  // Enough blocks that looking for the fences takes the parser several steps.
  const doc = document(1500);
  const paragraph = doc.indexOf("Some", doc.length >> 1) + 4;
  const inFence = doc.indexOf("const long20") + 7;

  // The steps put the stop in the Markdown parse, in the search for fences, and in a fence's code.
  // An edit in prose parses again only the lines around it, in three steps at most.
  it.each([
    ["in prose", 2, paragraph],
    ["in prose", 3, paragraph],
    ["in a fence", 5, inFence],
    ["in a fence", 10, inFence],
    ["in a fence", 30, inFence],
  ])("an edit %s, its parse stopped after %i steps, then parsed to the end gives the tree of a fresh parse", (_, steps, at) => {
    let state = parsed(doc);
    state = editCutShort(state, at, "xy", steps);
    expect(syntaxTreeAvailable(state, state.doc.length), "the edit's own parse was cut short").toBe(false);
    // and the next key, cut short again
    state = editCutShort(state, at + 2, "z", steps);
    const completed = ensureSyntaxTree(state, state.doc.length, 1e9)!;
    forgetFenceTrees();
    const fresh = parsed(state.doc.toString());
    expect(nodes(completed)).toEqual(nodes(syntaxTree(fresh)));
    expect(nodes(completed).some((n) => n.startsWith("VariableDefinition"))).toBe(true);
  });

  it("parses again only the code of the fence an edit changed", () => {
    let state = parsed(doc);
    for (const [at, steps, inLong] of [
      [paragraph, 5, false],
      [inFence + 1, 10, true],
      [paragraph, 5, false],
    ] as const) {
      const starts = parseStarts(ts());
      state = editCutShort(state, at, "q", steps);
      ensureSyntaxTree(state, state.doc.length, 1e9);
      expect(new Set(starts)).toEqual(new Set(inLong ? [state.doc.toString().indexOf("const long0")] : []));
      vi.restoreAllMocks();
      state = state.update({}).state;
    }
  });

  it("does not keep the tree of code skipped while out of view", () => {
    // A new state parses only the view at its top: the stream parser stops where that ends.
    const fence = "```loud\n" + "shout\n".repeat(100) + "```\n";
    vi.spyOn(Date, "now").mockReturnValue(0);
    const far = EditorState.create({ doc: "para\n\n".repeat(450) + fence, extensions: [markdown] });
    const near = EditorState.create({ doc: fence, extensions: [markdown] });
    const shouts = (state: EditorState) => nodes(syntaxTree(state)).filter((n) => n.startsWith("keyword"));
    expect(shouts(far).length).toBeLessThan(100);
    expect(shouts(near)).toHaveLength(100);
  });
});

/** The Tree object of every node named `name` that starts at or after `from`, by its place. */
function treesNamed(tree: Tree, name: string, from: number): Map<number, Tree | null> {
  const out = new Map<number, Tree | null>();
  tree.iterate({
    from,
    mode: IterMode.IgnoreMounts,
    enter: (n) => {
      if (n.name === name && n.from >= from) out.set(n.from, n.tree);
      return n.name === "Document" || n.type.isAnonymous || n.name === "Blockquote";
    },
  });
  return out;
}

describe("an edit near the start whose parse is cut short", () => {
  const doc = document(1500);
  const frontmatter = "---\ntitle: Notes\ntags: [a, b]\n---\n\n" + doc;

  it.each([
    ["without front matter", 2, doc],
    ["without front matter", 4, doc],
    ["with front matter", 2, frontmatter],
    ["with front matter", 5, frontmatter],
  ])("%s (stopped after %i steps) keeps the fences after it as they were, nesting none of them again", (_, steps, text) => {
    const at = text.indexOf("Some") + 4;
    let state = parsed(text);
    const before = treesNamed(syntaxTree(state), "FencedCode", at);
    for (const [i, insert] of ["x", "y", "z"].entries()) {
      // What the nested parse looks up for a fence: its language by the info string.
      const lookups = vi.spyOn(LanguageDescription, "matchLanguageName");
      state = editCutShort(state, at + i, insert, steps);
      expect(syntaxTreeAvailable(state, state.doc.length), "the key's own parse was cut short").toBe(false);
      const completed = ensureSyntaxTree(state, state.doc.length, 1e9)!;
      expect(lookups.mock.calls.length, "fences looked at again").toBeLessThan(3);
      vi.restoreAllMocks();
      state = state.update({}).state;
      const after = treesNamed(completed, "FencedCode", at + i + 1);
      expect(after.size).toBe(before.size);
      for (const [pos, tree] of after) expect(tree, `the fence at ${pos}`).toBe(before.get(pos - i - 1));
    }
    forgetFenceTrees();
    expect(nodes(syntaxTree(state))).toEqual(nodes(syntaxTree(parsed(state.doc.toString()))));
  });

  it("after many random edits, each cut short, completes to the tree of a fresh parse", () => {
    // The clock draws from its own sequence, so the edits are the same however much the parses did.
    const generator = (seed: number) => (n: number) => ((seed = (seed * 1103515245 + 12345) % 2 ** 31) % n);
    const random = generator(7);
    const tick = generator(11);
    const inserts = ["x", " ", "\n", "\n\n", "```", "```ts\n", "---\n", "$$", "`", "> ", "- ", "| a |", "#"];
    let state = parsed(frontmatter.slice(0, 60_000));
    for (let i = 0; i < 40; i++) {
      const len = state.doc.length;
      const from = random(4) === 0 ? random(200) : random(len);
      const to = Math.min(len, from + (random(3) === 0 ? random(30) : 0));
      let clock = 0;
      const now = vi.spyOn(Date, "now").mockImplementation(() => (clock += 20 / (1 + tick(8))));
      state = state.update({ changes: { from, to, insert: inserts[random(inserts.length)]! } }).state;
      // Now and then the background parse gets part of the way on.
      if (random(2)) ensureSyntaxTree(state, random(state.doc.length), 30);
      now.mockRestore();
      state = state.update({}).state;
      if (i % 8 === 7) {
        const completed = ensureSyntaxTree(state, state.doc.length, 1e9)!;
        forgetFenceTrees();
        expect(nodes(completed), `after edit ${i + 1}`).toEqual(nodes(syntaxTree(parsed(state.doc.toString()))));
        state = state.update({}).state;
      }
    }
  });
});

describe("code far from the view", () => {
  // A fence at the top, in the view a new state parses for, and one far below it.
  const fence = (i: number) => "```ts\nconst far" + i + " = 1;\n```\n";
  const doc = "# Notes\n\n" + fence(0) + "\nSome *text*.\n\n".repeat(Math.ceil((CODE_PARSED_NEAR_VIEW + 10_000) / 14)) + fence(1);
  const farAt = doc.lastIndexOf("const far1");
  const defined = (tree: Tree) => nodes(tree).filter((n) => n.startsWith("VariableDefinition"));
  const create = (anchor: number) => {
    const now = vi.spyOn(Date, "now").mockReturnValue(0);
    const state = EditorState.create({ doc, selection: { anchor }, extensions: [markdown] });
    now.mockRestore();
    return state;
  };
  // As a key at the end grows the tree: the view kept where it was.
  const fullTree = (state: EditorState) => ensureMarkdownTree(state, state.doc.length);

  it.each([
    ["the cursor far from it", 0, 1],
    ["the cursor in it", farAt + 3, 2],
  ])("is parsed in its language with %s only if the cursor is in it", (_, anchor, fences) => {
    expect(defined(fullTree(create(anchor)))).toHaveLength(fences);
  });

  it.each([
    ["parsed at once", [] as number[]],
    // as the language's own parse stops the parse at the view's end and goes on later
    ["parsed in parts", [20_000, 60_000]],
  ])("%s, is parsed when it comes into view, to the tree of a parse with it in view", (_, stops) => {
    let state = create(0);
    for (const stop of stops) {
      ensureLanguageTree(state, stop, 1e9);
      state = state.update({}).state;
    }
    fullTree(state);
    state = state.update({}).state;
    // What the view tells its state's parse as it scrolls there.
    const context = (state.field((Language as unknown as { state: StateField<{ context: ParseContext }> }).state).context as unknown as {
      updateViewport(vp: { from: number; to: number }): boolean;
    });
    expect(context.updateViewport({ from: farAt - 100, to: doc.length })).toBe(true);
    // and its parse in the background, after it
    const scrolled = ensureLanguageTree(state, doc.length, 1e9)!;
    expect(defined(scrolled)).toHaveLength(2);
    forgetFenceTrees();
    expect(nodes(scrolled)).toEqual(nodes(fullTree(create(farAt + 3))));
  });

  it("skipped by a parse still under way, then in view for a moment, is parsed when it comes into view", () => {
    const state = create(0);
    type Held = { parse: { parsedPos: number } | null; work(until: number, upto?: number): boolean; updateViewport(vp: { from: number; to: number }): boolean };
    const context = state.field((Language as unknown as { state: StateField<{ context: Held }> }).state).context;
    // A step at a time until the parse under way has passed the far fence.
    for (let i = 0; i < 100_000 && !(context.parse && context.parse.parsedPos > farAt); i++) context.work(-1);
    expect(context.parse).not.toBeNull();
    // What the language package's ensureSyntaxTree does around its parse: all up to its place in view.
    context.updateViewport({ from: 0, to: doc.length });
    context.updateViewport({ from: 0, to: 3000 });
    ensureLanguageTree(state, doc.length, 1e9);
    context.updateViewport({ from: farAt - 100, to: doc.length });
    expect(defined(ensureLanguageTree(state, doc.length, 1e9)!)).toHaveLength(2);
  });
});
