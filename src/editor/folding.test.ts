// @vitest-environment jsdom
import "./testDom";
import { foldable, foldedRanges, unfoldAll } from "@codemirror/language";
import { EditorState } from "@codemirror/state";
import { EditorView } from "@codemirror/view";
import { afterEach, describe, expect, it, vi } from "vitest";
import { folding } from "./folding";
import { editorMarkdown } from "./markdown";

const views: EditorView[] = [];
afterEach(() => views.splice(0).forEach((v) => v.destroy()));

const stateOf = (doc: string) => EditorState.create({ doc, extensions: [editorMarkdown(), folding] });

/** The text a fold at line `n` would hide, or null when the line cannot fold. */
function hidden(doc: string, n: number): string | null {
  const state = stateOf(doc);
  const line = state.doc.line(n);
  const range = foldable(state, line.from, line.to);
  return range ? state.sliceDoc(range.from, range.to) : null;
}

describe("folding", () => {
  it.each<[string, number, string | null]>([
    ["## A\ntext\n\n## B\nmore", 1, "\ntext"],
    ["# A\n## a1\nx\n## a2\ny\n# B\nz", 1, "\n## a1\nx\n## a2\ny"],
    ["## A\n\n\n## B", 1, null],
    ["```\n# not a heading\n```", 2, null],
    ["Title\n=====\nbody", 1, null],
    ["- one", 1, null],
    ["- a\n  - b\n  - c\n\n\nafter", 1, "\n  - b\n  - c"],
    ["| a | b |\n| --- | --- |\n| 1 | 2 |", 1, "\n| --- | --- |\n| 1 | 2 |"],
  ])("%j at line %i hides %j", (doc, n, text) => {
    expect(hidden(doc, n)).toBe(text);
  });

  it("a heading's toggle folds its section and then unfolds it, in reading mode too", () => {
    const view = new EditorView({
      state: EditorState.create({
        doc: "## A\ntext\n\n## B\nmore",
        extensions: [editorMarkdown(), folding, EditorState.readOnly.of(true), EditorView.editable.of(false)],
      }),
      parent: document.body,
    });
    views.push(view);
    const toggle = () => view.dom.querySelector<HTMLButtonElement>(".ql-fold-heading .ql-fold-toggle")!;
    expect(toggle().getAttribute("aria-expanded")).toBe("true");
    expect(toggle().tabIndex).toBe(-1);
    expect(toggle().getAttribute("data-tip")).toBe("Fold");
    toggle().click();
    const folded: [number, number][] = [];
    foldedRanges(view.state).between(0, view.state.doc.length, (f, t) => void folded.push([f, t]));
    expect(folded).toEqual([[4, 9]]);
    expect(toggle().getAttribute("data-tip")).toBe("Unfold");
    expect(view.dom.querySelector(".cm-foldPlaceholder")?.textContent).toBe("…");
    expect(view.state.doc.toString()).toBe("## A\ntext\n\n## B\nmore");
    unfoldAll(view);
    expect(view.dom.querySelector(".cm-foldPlaceholder")).toBeNull();
    expect(toggle().getAttribute("aria-expanded")).toBe("true");
  });
  it("a long document's heading toggles come once it is drawn, a folded heading's among them", () => {
    vi.useFakeTimers();
    try {
      const doc = "## First\n\ntext\n- item\n  - below\n\n" + Array.from({ length: 4000 }, (_, i) => `## S${i}\n\nbody ${i}\n`).join("\n");
      const view = new EditorView({ state: EditorState.create({ doc, extensions: [editorMarkdown(), folding] }), parent: document.body });
      views.push(view);
      const headingToggles = () => view.dom.querySelectorAll(".ql-fold-heading .ql-fold-toggle").length;
      // The list's toggle needs no headings; the headings' come a task later.
      expect(view.dom.querySelector(".ql-fold-list .ql-fold-toggle")).not.toBeNull();
      expect(headingToggles()).toBe(0);
      // A frame, then a task.
      vi.advanceTimersByTime(50);
      expect(headingToggles()).toBeGreaterThan(1);
      view.dom.querySelector<HTMLButtonElement>(".ql-fold-heading .ql-fold-toggle")!.click();
      const folded: number[] = [];
      foldedRanges(view.state).between(0, view.state.doc.length, (f) => void folded.push(f));
      expect(folded).toEqual([view.state.doc.line(1).to]);
    } finally {
      vi.useRealTimers();
    }
  });
});
