import { ensureSyntaxTree, syntaxTree, syntaxTreeAvailable } from "@codemirror/language";
import { EditorState } from "@codemirror/state";
import { EditorView } from "@codemirror/view";
import type { SyntaxNode } from "@lezer/common";
import { describe, expect, it, vi } from "vitest";
import { computeLineInsets, InsetLength, insetStyle, lineLayers, parseCalloutMarker, type LineLayer } from "./lineLayers";
import { editorMarkdown } from "../syntax/markdown";
import "./preview";
import { createEditor, createEditorState } from "../core/state";
import "../core/testDom";

const stateOf = (doc: string) => EditorState.create({ doc, extensions: [editorMarkdown()] });

function quoteAt(state: EditorState, pos: number) {
  for (let n: SyntaxNode | null = syntaxTree(state).resolveInner(pos, 1); n; n = n.parent) {
    if (n.name === "Blockquote") return n;
  }
  throw new Error("no quote");
}

describe("parseCalloutMarker", () => {
  it.each([
    ["> [!NOTE]\n> text", { type: "note", text: "[!NOTE]" }],
    ["> [!warning]", { type: "warning", text: "[!warning]" }],
    [">  [!Tip]-  \n> x", { type: "tip", text: "[!Tip]-" }],
    ["> [!CAUTION]+", { type: "caution", text: "[!CAUTION]+" }],
    ["> [!important]", { type: "important", text: "[!important]" }],
    ["> [!WARNING] Mind the gap", null],
    ["> [!DANGER]", null],
    ["> [!NOTE]--", null],
    ["> text\n> [!NOTE]", null],
  ])("%j", (doc, expected) => {
    const state = stateOf(doc);
    const m = parseCalloutMarker(state, quoteAt(state, 2));
    expect(m && { type: m.type, text: state.sliceDoc(m.from, m.to) }).toEqual(expected);
  });

  it("judges a nested quote on its own first line", () => {
    const state = stateOf("> outer\n> > [!TIP]\n> > inner");
    expect(parseCalloutMarker(state, quoteAt(state, 2))).toBeNull();
    expect(parseCalloutMarker(state, quoteAt(state, 12))?.type).toBe("tip");
  });
});

describe("InsetLength", () => {
  it.each([
    [new InsetLength(), "0px"],
    [new InsetLength(1), "1em"],
    [new InsetLength(0, 2), "2ch"],
    [new InsetLength(0, 0, 3), "3px"],
    [new InsetLength(1, 0, 3), "calc(1em + 3px)"],
    [new InsetLength(2.8125, 5, 6), "calc(2.8125em + 5ch + 6px)"],
    [new InsetLength(-1.4, 0, 3), "calc(-1.4em + 3px)"],
    [new InsetLength(1, -2, -3), "calc(1em - 2ch - 3px)"],
    [new InsetLength(1 / 3), "0.3333em"],
    [new InsetLength(0.00001, 0, 0), "0px"],
  ])("%o", (len, css) => {
    expect(len.css()).toBe(css);
  });
});

const css = (l: InsetLength | null | undefined) => (l ? l.css() : null);

function layersOf(doc: string, lineNo: number): LineLayer[] {
  const state = stateOf(doc);
  return lineLayers(state, state.doc.line(lineNo)).layers;
}

describe("lineLayers and computeLineInsets", () => {
  it.each<[string, string, number, LineLayer[], string, string | null]>([
    ["quote", "> text", 1, [{ kind: "quote" }], "calc(1em + 3px)", null],
    [
      "callout",
      "> [!WARNING]\n> careful",
      2,
      [{ kind: "callout", type: "warning" }],
      "calc(1em + 3px)",
      null,
    ],
    ["bullet", "- a", 1, [{ kind: "list", markerChars: 1, markerLine: true, task: false }], "2ch", "2ch"],
    [
      "task",
      "- [ ] a",
      1,
      [{ kind: "list", markerChars: 1, markerLine: true, task: true }],
      "calc(0.8125em + 3ch)",
      "2ch",
    ],
    [
      "item 9 beside item 10",
      "9. a\n10. b",
      1,
      [{ kind: "list", markerChars: 3, markerLine: true, task: false }],
      "4ch",
      "4ch",
    ],
    [
      "item 10",
      "9. a\n10. b",
      2,
      [{ kind: "list", markerChars: 3, markerLine: true, task: false }],
      "4ch",
      "4ch",
    ],
    [
      "a continuation line of an item",
      "- a\n  b",
      2,
      [{ kind: "list", markerChars: 1, markerLine: false, task: false }],
      "2ch",
      null,
    ],
    ["top-level code", "```\ncode\n```", 2, [{ kind: "code" }], "0.75em", null],
    [
      "a blank line in a fence in a list",
      "- item\n  ```\n  one\n\n  two\n  ```",
      4,
      [{ kind: "list", markerChars: 1, markerLine: false, task: false }, { kind: "code" }],
      "calc(0.75em + 2ch)",
      null,
    ],
    [
      "a code line in a fence in a list",
      "- item\n  ```\n  one\n  ```",
      3,
      [{ kind: "list", markerChars: 1, markerLine: false, task: false }, { kind: "code" }],
      "calc(0.75em + 2ch)",
      null,
    ],
    [
      "a list in a quote",
      "> - a",
      1,
      [{ kind: "quote" }, { kind: "list", markerChars: 1, markerLine: true, task: false }],
      "calc(1em + 2ch + 3px)",
      "2ch",
    ],
    ["a plain paragraph", "text", 1, [], "0px", null],
  ])("%s", (_name, doc, line, layers, content, markW) => {
    const got = layersOf(doc, line);
    expect(got).toEqual(layers);
    const insets = computeLineInsets(got);
    expect(insets.content.css()).toBe(content);
    expect(css(insets.marker?.w)).toBe(markW);
  });

  it("gives a callout its bar and tint in the callout's colour", () => {
    const insets = computeLineInsets([{ kind: "quote" }, { kind: "callout", type: "tip" }]);
    expect(insets.bars.map((b) => [b.x.css(), b.colour])).toEqual([
      ["0px", "var(--border)"],
      ["calc(1em + 3px)", "var(--callout-tip)"],
    ]);
    expect(insets.fills.map((f) => [f.x.css(), f.colour])).toEqual([
      ["calc(1em + 3px)", "color-mix(in oklab, var(--callout-tip) 7%, transparent)"],
    ]);
    const style = insetStyle(insets);
    expect(style).toContain("--ql-inset: calc(2em + 6px)");
    expect(style).toContain("--ql-inset-size: 3px 100%, 3px 100%, calc(100% - calc(1em + 3px)) 100%");
    expect(style).toContain("--ql-fold-x: max(calc(0.6em + 6px), calc(1em + 6px))");
  });

  it("puts the fold toggle 1.4em left of the marker box", () => {
    const insets = computeLineInsets([
      { kind: "list", markerChars: 1, markerLine: false, task: false },
      { kind: "list", markerChars: 2, markerLine: true, task: false },
    ]);
    expect(insets.marker?.x.css()).toBe("2ch");
    expect(insets.fold.x.css()).toBe("calc(-1.4em + 2ch)");
    expect(insets.fold.floor).toBeNull();
  });
});

describe("insets in a long document", () => {
  it("are drawn from the tree parsed so far, and arrive with the parse", () => {
    const doc = "- item\n\n".repeat(100000) + "> quoted at the end\n";
    const h = createEditor(document.body.appendChild(document.createElement("div")), createEditorState({ doc, selection: { anchor: doc.length } }));
    try {
      h.view.dispatch({ effects: EditorView.scrollIntoView(doc.length) });
      expect(h.view.viewport.to).toBe(doc.length);
      // Drawing the end must not parse a megabyte of text first, which would block the page.
      expect(syntaxTreeAvailable(h.view.state, doc.length)).toBe(false);
      ensureSyntaxTree(h.view.state, doc.length, 1e9);
      h.view.dispatch({});
      const quote = [...h.view.contentDOM.querySelectorAll(".cm-line")].find((l) => l.textContent?.includes("quoted at the end"));
      expect(quote?.className).toContain("ql-inset");
    } finally {
      h.destroy();
    }
  });
});

describe("a view opened at the end of a long document", () => {
  it("parses on to its visible lines by itself and draws them", async () => {
    const doc = "- item\n\n".repeat(30000) + "> quoted at the end\n";
    const h = createEditor(document.body.appendChild(document.createElement("div")), createEditorState({ doc, selection: { anchor: doc.length } }));
    try {
      h.view.dispatch({ effects: EditorView.scrollIntoView(doc.length) });
      const quote = () => [...h.view.contentDOM.querySelectorAll(".cm-line")].find((l) => l.textContent?.includes("quoted at the end"));
      await vi.waitFor(() => expect(quote()?.className).toContain("ql-inset"), { timeout: 20000 });
      // Drawn from the lines parsed on their own first; the parse itself goes on to them.
      await vi.waitFor(() => expect(syntaxTreeAvailable(h.view.state, doc.length)).toBe(true), { timeout: 20000 });
      expect(quote()?.className).toContain("ql-inset");
    } finally {
      h.destroy();
    }
  });
});
