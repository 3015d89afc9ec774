import { ensureSyntaxTree, forceParsing, syntaxTree, syntaxTreeAvailable } from "@codemirror/language";
import { EditorView } from "@codemirror/view";
import type { Tree } from "@lezer/common";
import { afterAll, afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import "../core/testDom";
import "../live/preview";
import "../widgets/inPlaceEditing";
import { presentBlocks } from "../live/blockWidgets";
import { previewRules } from "../live/livePreview";
import { fenceLanguagesAtOpening, formulasAtOpening, localTree, localTreeFor, parseLines, setLocalTree, withOpeningTree } from "./localTree";
import { loadHtml } from "./htmlLater";
import { loadMathRenderer, resetMathRenderer, setMathImporter } from "../live/math";
import { heldMathConverter } from "../live/mathTesting";
import { outOfTime } from "./parseClockTesting";
import { createEditor, createEditorState } from "../core/state";

beforeAll(async () => {
  setMathImporter(async () => ({ default: { renderToString: (tex: string) => `<math>${tex}</math>` } }));
  await new Promise<void>((r) => loadMathRenderer(r));
});
afterAll(() => resetMathRenderer());

const SECTION = [
  "## Part",
  "",
  "Text with *stress* and `code`.",
  "",
  "- item",
  "  - nested",
  "    - deeper",
  "",
  "```ts",
  "let a = 1;",
  "",
  "Not a paragraph.",
  "```",
  "",
  "$$",
  "x^2",
  "",
  "y",
  "$$",
  "",
  "> [!NOTE]",
  "> A callout.",
  "",
  "| a | b |",
  "|---|---|",
  "| 1 | 2 |",
  "",
  "---",
  "",
].join("\n");

/** The named nodes of a tree from..to, as name@from-to. */
function nodes(tree: Tree, from: number, to: number): string[] {
  const out: string[] = [];
  tree.iterate({
    from,
    to,
    enter: (n) => {
      if (n.from >= from && n.to <= to && n.name !== "Document") out.push(`${n.name}@${n.from}-${n.to}`);
    },
  });
  return out;
}

describe("the visible lines parsed on their own", () => {
  const doc = SECTION.repeat(40);
  const full = (() => {
    const state = createEditorState({ doc });
    return ensureSyntaxTree(state, doc.length, 1e9)!;
  })();

  it.each([
    ["a heading", doc.indexOf("## Part", 3000)],
    ["a nested list item", doc.indexOf("    - deeper", 3000)],
    ["a blank line in fenced code", doc.indexOf("\n\nNot a paragraph", 3000) + 1],
    ["a paragraph-like line in fenced code", doc.indexOf("Not a paragraph", 3000)],
    ["a blank line in a block formula", doc.indexOf("\n\ny\n$$", 3000) + 1],
    ["a table row", doc.indexOf("| 1 | 2 |", 3000)],
  ])("read as the whole document's parse does, from a view starting at %s", (_name, at) => {
    const state = outOfTime(() => createEditorState({ doc }));
    expect(syntaxTree(state).length).toBeLessThan(at);
    const local = localTreeFor(state, at, at + 800)!;
    expect(local.from).toBeLessThanOrEqual(at);
    // The last block may be cut short by the end of the lines parsed.
    const end = doc.lastIndexOf("\n\n", local.to - 1);
    expect(nodes(local.tree, local.from, end)).toEqual(nodes(full, local.from, end));
  });

  it("nest their HTML, the scripts in it too, once the HTML grammar has come, as the whole document's parse does", async () => {
    await loadHtml();
    const html = "Press <kbd>Ctrl</kbd> now.\n\n<details>\n<summary>Part</summary>\n<script>\n// a comment\nlet part = 1;\n</script>\n</details>\n\n";
    const text = doc + html.repeat(20);
    const whole = ensureSyntaxTree(createEditorState({ doc: text }), text.length, 1e9)!;
    const state = outOfTime(() => createEditorState({ doc: text }));
    const at = text.length - 3 * html.length;
    expect(syntaxTree(state).length).toBeLessThan(at);
    const local = localTreeFor(state, at, text.length)!;
    // Each comment in a script there, as the innermost node at its text.
    const inner = (tree: Tree) => [...text.matchAll(/\/\/ a comment|<kbd>|let part/g)].filter((m) => m.index >= local.from).map((m) => `${m[0]} ${tree.resolveInner(m.index + 1, 1).name}`);
    expect(inner(local.tree)).toContain("// a comment LineComment");
    expect(inner(local.tree)).toEqual(inner(whole));
  });

  it("name the fenced code languages they need until those have come, then nest that code", async () => {
    const fence = "Text.\n\n```python\n# a comment\nx = 1\n```\n\n";
    const text = SECTION.repeat(200) + fence.repeat(10);
    const opened = () => outOfTime(() => withOpeningTree(createEditorState({ doc: text, selection: { anchor: text.length } }), text.length, "end"));
    const wanted = fenceLanguagesAtOpening(opened(), text.length, "end");
    expect(wanted.map((l) => l.name)).toEqual(["Python"]);
    await wanted[0]!.load();
    const state = opened();
    expect(fenceLanguagesAtOpening(state, text.length, "end")).toEqual([]);
    const local = state.field(localTree)!;
    expect(local.tree.resolveInner(text.lastIndexOf("# a comment") + 1, 1).name).toBe("Comment");
  });

  it("is not made where no line near enough surely starts a block", () => {
    const fence = "```\n" + "code\n\n".repeat(400) + "```\n";
    const state = outOfTime(() => createEditorState({ doc: "# Top\n\n" + "text\n\n".repeat(2000) + fence }));
    const at = state.doc.length - 100;
    expect(syntaxTree(state).length).toBeLessThan(at);
    expect(localTreeFor(state, at, at + 50)).toBeNull();
  });
});

describe("typing in the lines parsed on their own", () => {
  it("reads them after each edit as a fresh parse of them does", () => {
    const doc = SECTION.repeat(3000);
    let state = outOfTime(() => createEditorState({ doc }));
    const at = doc.length - 3 * SECTION.length;
    const local = localTreeFor(state, at, at + 800)!;
    state = outOfTime(() => state.update({ effects: setLocalTree.of(local) }).state);
    const find = (text: string) => state.doc.sliceString(0).indexOf(text, state.field(localTree)!.from + SECTION.length);
    const edits: [string, () => { from: number; to?: number; insert?: string }][] = [
      ["words typed in a paragraph", () => ({ from: find("and `code`"), insert: "more **strong** " })],
      ["a fence opened above a paragraph", () => ({ from: find("Text with"), insert: "```\n" })],
      ["a formula's closing line removed", () => ({ from: find("y\n$$") + 2, to: find("y\n$$") + 5 })],
      ["a table row typed in", () => ({ from: find("| 1 | 2 |") + 2, insert: "33" })],
      ["the fence closed again", () => ({ from: find("Not a paragraph."), insert: "```\n" })],
    ];
    for (const [name, edit] of edits) {
      state = outOfTime(() => state.update({ changes: edit() }).state);
      const held = state.field(localTree);
      expect(held, name).not.toBeNull();
      const fresh = parseLines(state, held!.from, held!.to);
      expect(nodes(held!.tree, held!.from, held!.to), name).toEqual(nodes(fresh.tree, held!.from, held!.to));
    }
  });
});

describe("a view opened far down a long document", () => {
  const doc = SECTION.repeat(3000) + "Text with *stress*.\n\n1. first entry\n\n> [!NOTE]\n> A callout.\n\n$$\nx^2\n$$\n\n| a | b |\n|---|---|\n| 1 | 2 |\n";

  it("draws its lines live and its blocks before the parse reaches them, then from the parse", async () => {
    const state = outOfTime(() => createEditorState({ doc, selection: { anchor: doc.length } }));
    const h = createEditor(document.body.appendChild(document.createElement("div")), state);
    try {
      h.view.dispatch({ effects: EditorView.scrollIntoView(doc.length) });
      // The first drawing of the lines is live already; their blocks follow a task later.
      const callout = () => [...h.view.contentDOM.querySelectorAll(".cm-line")].find((l) => l.textContent?.includes("A callout."));
      expect(callout()?.className).toContain("ql-callout-line");
      await vi.waitFor(() => expect(h.view.state.field(localTree)).not.toBeNull(), { timeout: 10000 });
      expect(syntaxTreeAvailable(h.view.state, h.view.viewport.from)).toBe(false);
      const drawn = () => ({
        math: h.view.contentDOM.querySelectorAll(".ql-math-block").length,
        tables: h.view.contentDOM.querySelectorAll(".ql-table-wrap").length,
        hidden: [...h.view.contentDOM.querySelectorAll(".cm-line")].some((l) => l.textContent?.includes("*stress*")),
      });
      const early = drawn();
      const line = (text: string) => [...h.view.contentDOM.querySelectorAll(".cm-line")].find((l) => l.textContent?.includes(text))?.outerHTML;
      const earlyLines = ["stress", "first entry", "A callout.", "Note"].map(line);
      expect(early.math).toBeGreaterThan(0);
      expect(early.tables).toBeGreaterThan(0);
      expect(early.hidden).toBe(false);
      // Styled as the editor's highlighter styles the document's tree.
      const stress = [...h.view.contentDOM.querySelectorAll(".cm-line span")].find((el) => el.textContent === "stress");
      expect(stress?.className).toMatch(/\S/);
      const far = presentBlocks(h.view.state).filter((b) => b.from >= h.view.viewport.from);
      expect(far.length).toBeGreaterThan(0);
      // Typed there, the lines are parsed on their own again and stay drawn; then from the parse.
      h.view.dispatch({ changes: { from: doc.length, insert: "\nmore *text*\n" } });
      expect(h.view.state.field(localTree)).not.toBeNull();
      expect([...h.view.contentDOM.querySelectorAll(".cm-line")].find((l) => l.textContent?.includes("more"))?.textContent).toBe("more text");
      expect(drawn()).toEqual(early);
      await vi.waitFor(() => expect(syntaxTreeAvailable(h.view.state, h.view.state.doc.length)).toBe(true), { timeout: 30000 });
      await vi.waitFor(() => expect(h.view.state.field(localTree)).toBeNull());
      expect(drawn()).toEqual(early);
      // Drawn from the parse, the lines are the same to the element.
      expect(["stress", "first entry", "A callout.", "Note"].map(line)).toEqual(earlyLines);
      expect(presentBlocks(h.view.state).filter((b) => b.from >= h.view.viewport.from)).toEqual(far);
    } finally {
      h.destroy();
    }
  });

  it("draws a block formula there once the math converter arrives", async () => {
    const { release } = heldMathConverter();
    const state = outOfTime(() => createEditorState({ doc, selection: { anchor: doc.length } }));
    const h = createEditor(document.body.appendChild(document.createElement("div")), state);
    try {
      h.view.dispatch({ effects: EditorView.scrollIntoView(doc.length) });
      await vi.waitFor(() => expect(h.view.state.field(localTree)).not.toBeNull(), { timeout: 10000 });
      expect(h.view.contentDOM.querySelector(".ql-math-block")).toBeNull();
      release();
      for (let i = 0; i < 20 && !h.view.contentDOM.querySelector(".ql-math-block math"); i++) await Promise.resolve();
      expect(syntaxTreeAvailable(h.view.state, h.view.viewport.from)).toBe(false);
      expect(h.view.contentDOM.querySelector(".ql-math-block math")?.textContent).toContain("x^2");
    } finally {
      h.destroy();
    }
  });
});

describe("a state made to open far down a long document", () => {
  const tail = "Text with *stress*.\n\n$$\nx^2\n$$\n\n| a | b |\n|---|---|\n| 1 | 2 |\n";
  const doc = SECTION.repeat(3000) + tail;

  it("holds the lines shown there parsed on their own, and so their blocks, before any view draws them", () => {
    const plain = outOfTime(() => createEditorState({ doc, selection: { anchor: doc.length } }));
    expect(presentBlocks(plain).filter((b) => b.from > doc.length - tail.length)).toEqual([]);
    const state = withOpeningTree(plain, doc.length, "end");
    const local = state.field(localTree)!;
    expect(local.from).toBeLessThan(doc.length - tail.length);
    expect(local.to).toBe(doc.length);
    const at = (text: string) => doc.lastIndexOf(text);
    expect(presentBlocks(state).filter((b) => b.from > doc.length - tail.length).map((b) => [b.id, b.from])).toEqual([
      ["block-math", at("$$\nx^2")],
      ["table", at("| a | b |")],
    ]);
    // A view of it draws them at once, as they stay.
    const h = createEditor(document.body.appendChild(document.createElement("div")), state);
    try {
      h.view.dispatch({ effects: EditorView.scrollIntoView(doc.length) });
      expect(h.view.contentDOM.querySelector(".ql-table-wrap")).not.toBeNull();
      expect(h.view.contentDOM.querySelector(".ql-math-block math")?.textContent).toContain("x^2");
    } finally {
      h.destroy();
    }
  });

  it("is left as it is where its own parse holds the place, and from the place down for a remembered top", () => {
    const short = createEditorState({ doc: SECTION, selection: { anchor: SECTION.length } });
    expect(withOpeningTree(short, SECTION.length, "end")).toBe(short);
    const plain = outOfTime(() => createEditorState({ doc, selection: { anchor: 0 } }));
    const top = doc.length >> 1;
    const local = withOpeningTree(plain, top, "start").field(localTree)!;
    expect(local.from).toBeLessThanOrEqual(top);
    expect(local.to).toBeGreaterThan(top + 8000);
  });

  it.each([
    ["a block formula at the end", tail, "end", true],
    ["an inline formula at the end", "Some $x$ here.\n", "end", true],
    ["no formula near the end", "Plain words.\n\n".repeat(2000), "end", false],
    ["a price, not a formula", "It costs $ 5 and $ 6.\n", "end", false],
  ] as const)("tells whether the lines shown hold a formula: %s", (_name, end, side, expected) => {
    const text = "$$\ny\n$$\n\n" + "Words here.\n\n".repeat(3000) + end;
    const state = withOpeningTree(outOfTime(() => createEditorState({ doc: text, selection: { anchor: text.length } })), text.length, side);
    expect(formulasAtOpening(state, text.length, side)).toBe(expected);
  });
});

describe("keys in the lines drawn from the view's own parse", () => {
  const doc = SECTION.repeat(3000) + "Text with *stress* and `code`.\n\n- [x] done\n- item\n\n> [!NOTE]\n> A callout.\n\nLast words\n";
  /** The lines drawn, by where they start. */
  const lineHtml = (h: ReturnType<typeof createEditor>) =>
    new Map([...h.view.contentDOM.querySelectorAll(".cm-line")].map((l) => [h.view.posAtDOM(l, 0), l.outerHTML]));

  /** A view at the document's end, its parse short of the view, the view's own parse held. */
  async function farView() {
    const state = outOfTime(() => createEditorState({ doc, selection: { anchor: doc.length } }));
    const h = createEditor(document.body.appendChild(document.createElement("div")), state);
    h.view.dispatch({ effects: EditorView.scrollIntoView(doc.length) });
    await vi.waitFor(() => expect(h.view.state.field(localTree)).not.toBeNull(), { timeout: 10000 });
    return h;
  }

  /** Counts the calls of the preview's rules by node name while `run` runs. */
  function ruleCalls(run: () => void): Record<string, number> {
    const calls: Record<string, number> = {};
    const saved = new Map(previewRules);
    for (const [name, rule] of saved) previewRules.set(name, (node, cx) => ((calls[name] = (calls[name] ?? 0) + 1), rule(node, cx)));
    try {
      run();
    } finally {
      for (const [name, rule] of saved) previewRules.set(name, rule);
    }
    return calls;
  }

  const sameAsFresh = (h: ReturnType<typeof createEditor>, what: string) => {
    const fresh = createEditor(document.body.appendChild(document.createElement("div")), h.view.state);
    fresh.view.dispatch({ effects: EditorView.scrollIntoView(h.view.state.selection.main.head) });
    const want = lineHtml(fresh);
    fresh.destroy();
    const got = lineHtml(h);
    const both = [...got.keys()].filter((pos) => want.has(pos));
    expect(both.length, what).toBeGreaterThan(10);
    expect(both.map((pos) => got.get(pos)), what).toEqual(both.map((pos) => want.get(pos)));
  };

  it("draw again only the block typed in, and the lines show what a fresh view of the same state shows", async () => {
    const h = await farView();
    try {
      const box = h.view.contentDOM.querySelector(".ql-checkbox");
      expect(box).not.toBeNull();
      const at = h.view.state.doc.toString().lastIndexOf("`code`");
      const calls = ruleCalls(() => {
        for (const [i, text] of ["x", "y", " *z*", "w"].entries()) {
          const pos = at + i;
          outOfTime(() => h.view.dispatch({ changes: { from: pos, insert: text }, selection: { anchor: pos + text.length }, userEvent: "input.type" }));
        }
      });
      expect(syntaxTreeAvailable(h.view.state, h.view.viewport.from)).toBe(false);
      expect(h.view.state.field(localTree)).not.toBeNull();
      // The task, list and callout below were left as drawn: their rules did not run, their box is the same element.
      expect(calls).toEqual(expect.objectContaining({ EmphasisMark: expect.any(Number) }));
      for (const name of ["TaskMarker", "ListMark", "Blockquote", "HorizontalRule", "FencedCode"]) expect(calls[name], name).toBeUndefined();
      expect(h.view.contentDOM.querySelector(".ql-checkbox")).toBe(box);
      sameAsFresh(h, "after the keys");
    } finally {
      h.destroy();
    }
  });

  it.each([
    ["the document's parse gets past them", (h: ReturnType<typeof createEditor>) => forceParsing(h.view, h.view.state.doc.length, 1e9)],
    [
      "the same lines are parsed on their own anew",
      (h: ReturnType<typeof createEditor>) => {
        const held = h.view.state.field(localTree)!;
        h.view.dispatch({ effects: setLocalTree.of(parseLines(h.view.state, held.from, held.to)) });
      },
    ],
  ])("when %s, the blocks both parses read alike are kept", async (_name, change) => {
    const h = await farView();
    try {
      const box = h.view.contentDOM.querySelector(".ql-checkbox");
      const before = lineHtml(h);
      const calls = ruleCalls(() => change(h));
      for (const name of ["TaskMarker", "ListMark", "Blockquote", "HorizontalRule"]) expect(calls[name], name).toBeUndefined();
      expect(h.view.contentDOM.querySelector(".ql-checkbox")).toBe(box);
      // Fenced code may gain its language's colours from the document's parse; the rest reads the same.
      const outsideCode = (lines: Map<number, string>) => [...lines].filter(([, html]) => !html.includes("ql-codeblock-line"));
      expect(outsideCode(lineHtml(h))).toEqual(outsideCode(before));
      sameAsFresh(h, "after the new tree");
    } finally {
      h.destroy();
    }
  });

  it("after each of many random edits there, the lines show what a fresh view of the same state shows", async () => {
    const h = await farView();
    try {
      const snippets = ["x", " ", "\n", "\n\n", "*", "`", "```\n", "# ", "- ", "> ", "[!TIP]", "$$\n", "| a |\n", "---\n"];
      let seed = 7;
      const rand = (n: number) => {
        seed = (seed * 1103515245 + 12345) & 0x7fffffff;
        return seed % n;
      };
      const start = doc.length - 160;
      for (let step = 0; step < 60; step++) {
        const len = h.view.state.doc.length;
        const at = start + rand(len - start + 1);
        if (rand(3) === 0) {
          const to = Math.min(len, at + 1 + rand(3));
          outOfTime(() => h.view.dispatch({ changes: { from: Math.min(at, to - 1), to }, selection: { anchor: Math.min(at, to - 1) } }));
        } else {
          const insert = snippets[rand(snippets.length)];
          outOfTime(() => h.view.dispatch({ changes: { from: at, insert }, selection: { anchor: at + insert.length } }));
        }
        sameAsFresh(h, `after step ${step}: ${JSON.stringify(h.view.state.doc.sliceString(start))}`);
      }
    } finally {
      h.destroy();
    }
  }, 60000);
});

describe("the view's parse on to its lines", () => {
  afterEach(() => vi.useRealTimers());

  it("waits while keys come, then reaches the view", () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "performance"] });
    const doc = SECTION.repeat(3000);
    const state = outOfTime(() => createEditorState({ doc, selection: { anchor: doc.length } }));
    const h = createEditor(document.body.appendChild(document.createElement("div")), state);
    try {
      h.view.dispatch({ effects: EditorView.scrollIntoView(doc.length) });
      vi.advanceTimersByTime(0);
      expect(h.view.state.field(localTree)).not.toBeNull();
      const at = doc.length - SECTION.length + SECTION.indexOf("`code`");
      outOfTime(() => h.view.dispatch({ changes: { from: at, insert: "x" }, userEvent: "input.type" }));
      const tree = syntaxTree(h.view.state);
      // A parse between keys would hold up the next one.
      vi.advanceTimersByTime(350);
      expect(syntaxTree(h.view.state)).toBe(tree);
      for (let i = 0; i < 300 && !syntaxTreeAvailable(h.view.state, h.view.viewport.to); i++) vi.advanceTimersByTime(100);
      expect(syntaxTreeAvailable(h.view.state, h.view.viewport.to)).toBe(true);
      expect(h.view.state.field(localTree)).toBeNull();
    } finally {
      h.destroy();
    }
  });

  it("goes on from the opening to the cursor far down in steps, focused, with no key pressed, to the tree of a fresh parse", () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    const doc = SECTION.repeat(3000) + "- last item";
    const state = outOfTime(() => createEditorState({ doc, selection: { anchor: doc.length } }));
    const h = createEditor(document.body.appendChild(document.createElement("div")), state);
    try {
      h.view.focus();
      expect(h.view.hasFocus).toBe(true);
      const covered = () => syntaxTree(h.view.state).length >= doc.length;
      let steps = 0;
      // The view is at the top: the language's own parse goes no further than 100,000 characters past it.
      for (; steps < 10_000 && !covered(); steps++) vi.advanceTimersToNextTimer();
      expect(covered()).toBe(true);
      expect(steps).toBeGreaterThan(1);
      const fresh = createEditorState({ doc });
      expect(nodes(syntaxTree(h.view.state), doc.length - 2000, doc.length)).toEqual(nodes(ensureSyntaxTree(fresh, doc.length, 1e9)!, doc.length - 2000, doc.length));
    } finally {
      h.destroy();
    }
  });
});
