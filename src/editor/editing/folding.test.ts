// @vitest-environment jsdom
import "../core/testDom";
import { foldable, foldedRanges, forceParsing, unfoldAll } from "@codemirror/language";
import { EditorState } from "@codemirror/state";
import { EditorView } from "@codemirror/view";
import { afterEach, describe, expect, it, vi } from "vitest";
import { folding } from "./folding";
import { editorMarkdown } from "../syntax/markdown";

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

describe("fold chevrons through edits", () => {
  const base = [
    "# Top",
    "",
    "intro text",
    "",
    "## Empty",
    "",
    "## Full",
    "body",
    "- one",
    "  more of one",
    "- two",
    "  - nested",
    "    still nested",
    "",
    "```",
    "# in a fence",
    "```",
    "### Deep",
    "",
    "> - quoted",
    ">   item",
    "",
    "## Last",
    "",
  ].join("\n");

  /** The chevrons a view shows: line number, kind, folded. */
  const chevrons = (view: EditorView) =>
    [...view.contentDOM.querySelectorAll(".ql-fold-heading, .ql-fold-list")].map((line) => {
      const n = view.state.doc.lineAt(view.posAtDOM(line)).number;
      const kind = line.classList.contains("ql-fold-heading") ? "heading" : "list";
      return `${n} ${kind} ${line.querySelector(".ql-fold-toggle")?.getAttribute("aria-expanded")}`;
    });

  const fresh = (view: EditorView) => {
    const other = new EditorView({ state: view.state, parent: document.body });
    views.push(other);
    const out = chevrons(other);
    other.destroy();
    return out;
  };

  const make = (doc: string) => {
    const view = new EditorView({ state: stateOf(doc), parent: document.body });
    views.push(view);
    return view;
  };

  it("after each of many random edits, the chevrons equal those of a view made from the same state", () => {
    const snippets = ["x", " ", "\n", "\n\n", "# ", "## ", "#", "- ", "  - ", "```\n", "> ", "text\n", "~~~", "---\n"];
    let seed = 7;
    const rand = (n: number) => {
      seed = (seed * 1103515245 + 12345) & 0x7fffffff;
      return seed % n;
    };
    const view = make(base);
    for (let step = 0; step < 400; step++) {
      const len = view.state.doc.length;
      const at = rand(len + 1);
      if (rand(3) === 0 && len > 0) {
        const to = Math.min(len, at + 1 + rand(4));
        view.dispatch({ changes: { from: Math.min(at, to - 1), to }, selection: { anchor: Math.min(at, to - 1) } });
      } else {
        const insert = snippets[rand(snippets.length)];
        view.dispatch({ changes: { from: at, insert }, selection: { anchor: at + insert.length } });
      }
      if (view.state.doc.length > 1500) view.setState(stateOf(base));
      // A parse cut short on a busy machine leaves the chevrons past its end as they were until it gets there.
      forceParsing(view, view.state.doc.length, 5000);
      expect(chevrons(view), `after step ${step}: ${JSON.stringify(view.state.doc.toString())}`).toEqual(fresh(view));
    }
  });

  it.each<[string, string, number, string]>([
    ["a heading gains a section", "## A\n\n## B\ntext", 5, "x"],
    ["a heading loses its section", "## A\nx\n## B\ntext", 5, ""],
    ["a list item gains a second line", "- a\n\nafter", 4, "  b"],
    ["a heading below blank lines decides the one above", "## A\n\n\n\n### B\ntext", 8, ""],
    ["a heading line becomes text", "# A\nbody\n# B\nbody", 9, ""],
  ])("%s", (_name, doc, at, insert) => {
    const view = make(doc);
    const before = chevrons(view);
    // The edit at `at`: an insert, or, with nothing to insert, the deletion of the character there.
    if (insert) view.dispatch({ changes: { from: at, insert } });
    else view.dispatch({ changes: { from: at, to: at + 1 } });
    const after = chevrons(view);
    expect(after).toEqual(fresh(view));
    expect(after).not.toEqual(before);
  });

  it.each<[string, (text: string) => { from: number; to: number; insert: string }[]]>([
    // As Tab in an ordered list renumbers the items after it: one change per item.
    ["every item of a list renumbered", (text) => [...text.matchAll(/^(\d+)\. /gm)].map((m) => ({ from: m.index!, to: m.index! + m[1].length, insert: String(Number(m[1]) + 1) }))],
    ["an item indented in every list item", (text) => [...text.matchAll(/^\d+\. /gm)].filter((_, i) => i % 3 === 1).map((m) => ({ from: m.index!, to: m.index!, insert: "   " }))],
    ["a heading mark typed at the start of every item", (text) => [...text.matchAll(/^\d+\. /gm)].filter((_, i) => i % 7 === 0).map((m) => ({ from: m.index!, to: m.index!, insert: "## x\n" }))],
    // Each heading its own block: every one of them gains a section.
    // Past the count of places a view follows one by one: drawn again whole.
    ["a space typed after every letter", (text) => [...text.matchAll(/[a-z]/g)].map((m) => ({ from: m.index! + 1, to: m.index! + 1, insert: " " }))],
    ["a line typed under every heading of a run", (text) => [...text.matchAll(/^### h\d+$/gm)].map((m) => ({ from: m.index! + m[0].length, to: m.index! + m[0].length, insert: "\nbody" }))],
  ])("after an edit in many places at once: %s", (_name, edit) => {
    // Short enough for both views to draw all of it.
    const list = Array.from({ length: 16 }, (_, i) => `${i + 1}. item ${i}` + (i % 5 === 0 ? "\n   more" : "")).join("\n");
    const run = Array.from({ length: 6 }, (_, i) => `### h${i}`).join("\n");
    const text = `## Top\n\n${list}\n\n## After\n\n${run}\n\ntext`;
    const view = make(text);
    view.dispatch({ changes: edit(text) });
    expect(view.viewport.to).toBe(view.state.doc.length);
    expect(chevrons(view)).toEqual(fresh(view));
  });

  it("a chevron moved by an edit folds its own section, and a fold stays shown through typing", () => {
    const view = make("intro\n\n## A\ntext\n\n## B\nmore");
    view.dispatch({ changes: { from: 0, insert: "a longer first line\nand another\n" } });
    const toggle = () => view.dom.querySelector<HTMLButtonElement>(".ql-fold-heading .ql-fold-toggle")!;
    toggle().click();
    const folded = () => {
      const out: string[] = [];
      foldedRanges(view.state).between(0, view.state.doc.length, (f, t) => void out.push(view.state.sliceDoc(f, t)));
      return out;
    };
    expect(folded()).toEqual(["\ntext"]);
    view.dispatch({ changes: { from: view.state.doc.length, insert: " typed" } });
    view.dispatch({ changes: { from: 0, insert: "x" } });
    expect(chevrons(view)).toEqual(fresh(view));
    expect(toggle().getAttribute("aria-expanded")).toBe("false");
    toggle().click();
    expect(folded()).toEqual([]);
  });
});
