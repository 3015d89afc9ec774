import { ensureSyntaxTree, forceParsing, syntaxTree } from "@codemirror/language";
import { EditorSelection, EditorState, type TransactionSpec } from "@codemirror/state";
import { EditorView, type Decoration, type DecorationSet } from "@codemirror/view";
import { afterAll, beforeAll, describe, expect, it, vi } from "vitest";
import "../core/testDom";
import "./preview";
import { blockDecorations, buildBlocks, findPendingBlocks, presentBlocks, reparsedSpans, waitingBlocks } from "./blockWidgets";
import { CoveredWidget } from "./livePreview";
import { loadMathRenderer, renderMath, resetMathRenderer, setMathImporter } from "./math";
import { localTree } from "../syntax/localTree";
import { outOfTime } from "../syntax/parseClockTesting";
import { createEditor, createEditorState } from "../core/state";

beforeAll(async () => {
  setMathImporter(async () => ({
    default: {
      renderToString(tex: string) {
        if (tex.includes("bad")) throw new Error("Undefined control sequence");
        return `<math>${tex}</math>`;
      },
    },
  }));
  await new Promise<void>((r) => loadMathRenderer(r));
  // A formula converted before is known to fail without being drawn.
  try {
    renderMath("bad", true);
  } catch {
    // Expected.
  }
});
afterAll(() => resetMathRenderer());

const DOC = [
  "# Top",
  "",
  "Some text.",
  "",
  "$$",
  "a^2",
  "$$",
  "",
  "- item",
  "  $$",
  "  b",
  "  $$",
  "- next",
  "",
  "| h | i |",
  "|---|---|",
  "| 1 | 2 |",
  "",
  "> quoted",
  "> $$",
  "> c",
  "> $$",
  "",
  "$$",
  "bad",
  "$$",
  "",
  "Tail text.",
  "",
  "$$",
  "d",
  "$$",
  "",
].join("\n");

/** What a decoration set draws: each block with its widget and covered flag, each failure mark. */
function described(set: DecorationSet, state: EditorState) {
  const out: { from: number; at: string; widget?: CoveredWidget; tip?: string }[] = [];
  for (const it = set.iter(); it.value; it.next()) {
    const deco = (it.value as Decoration).spec;
    const at = `${deco.blockId ?? "mark"} ${it.from}-${it.to} ${JSON.stringify(state.sliceDoc(it.from, it.to))}`;
    out.push(deco.blockId ? { from: it.from, at, widget: deco.widget as CoveredWidget } : { from: it.from, at, tip: deco.attributes?.["data-tip"] });
  }
  return out;
}

/** The state after the view's slices have found every block still waiting. */
function sliced(state: EditorState): EditorState {
  while (waitingBlocks(state).length) state = state.update({ effects: findPendingBlocks.of(null) }).state;
  return state;
}

/**
 * The field's value, once its slices have run, matches a build over the whole tree, as far as the
 * tree reaches (past its end the blocks stay as they were until the parse gets there); then the
 * same with the parse finished.
 */
function expectAsFullBuild(state: EditorState): EditorState {
  state = sliced(state);
  expectAsFullBuildUpTo(state, syntaxTree(state).length);
  ensureSyntaxTree(state, state.doc.length, 1e9);
  const parsed = sliced(state.update({}).state);
  expectAsFullBuildUpTo(parsed, Infinity);
  return parsed;
}

function expectAsFullBuildUpTo(state: EditorState, end: number) {
  const reached = (d: { from: number }) => d.from < end;
  const kept = described(state.field(blockDecorations).decorations, state).filter(reached);
  const built = buildBlocks(state);
  const full = described(built.decorations, state);
  const lines = (ds: typeof full) => ds.map((d) => `${d.at} ${d.tip ?? ""}`).join("\n");
  expect(lines(kept)).toBe(lines(full));
  kept.forEach((d, i) => {
    if (!d.widget) return;
    const f = full[i].widget!;
    expect(d.widget.covered, d.at).toBe(f.covered);
    expect(d.widget.inner.constructor, d.at).toBe(f.inner.constructor);
    expect(d.widget.inner.eq(f.inner), d.at).toBe(true);
  });
  expect(JSON.stringify(presentBlocks(state).filter(reached))).toBe(JSON.stringify(built.blocks));
}

const state0 = () => createEditorState({ doc: DOC, selection: { anchor: DOC.indexOf("Some") } });
const at = (text: string, offset = 0) => DOC.indexOf(text) + offset;

describe("block decorations kept through edits", () => {
  it.each<[string, (s: EditorState) => TransactionSpec]>([
    ["typing in a paragraph", () => ({ changes: { from: at("text."), insert: "x" } })],
    ["typing inside a formula's source", () => ({ changes: { from: at("a^2", 3), insert: "+1" } })],
    ["a formula made to fail", () => ({ changes: { from: at("d\n$$"), to: at("d\n$$", 1), insert: "bad" } })],
    ["a failing formula mended", () => ({ changes: { from: at("bad"), to: at("bad", 3), insert: "ok" } })],
    ["a fence opened above the blocks", () => ({ changes: { from: at("Some"), insert: "```\n" } })],
    ["a formula's closing line removed", () => ({ changes: { from: at("a^2\n$$", 4), to: at("a^2\n$$", 7) } })],
    ["a blank line typed into a list", () => ({ changes: { from: at("- next"), insert: "\n" } })],
    ["a quote's marker removed", () => ({ changes: { from: at("> $$"), to: at("> $$", 2) } })],
    ["a new formula pasted", () => ({ changes: { from: at("Tail"), insert: "$$\ne\n$$\n\n" } })],
    ["a table row added", () => ({ changes: { from: at("| 1 | 2 |", 9), insert: "\n| 3 | 4 |" } })],
    ["everything deleted", (s) => ({ changes: { from: 0, to: s.doc.length } })],
    ["the cursor moved into a formula", () => ({ selection: { anchor: at("a^2", 1) } })],
    ["the cursor moved into a formula in a list", () => ({ selection: { anchor: at("  b", 2) } })],
    ["the cursor jumping from a formula to the end", () => ({ selection: { anchor: DOC.length } })],
    ["a selection over several blocks", () => ({ selection: { anchor: at("# Top"), head: at("Tail") } })],
    ["two cursors, one on a formula", () => ({ selection: EditorSelection.create([EditorSelection.cursor(0), EditorSelection.cursor(at("d\n"))]) })],
    ["a selection ending on a formula's edge", () => ({ selection: { anchor: at("Some"), head: at("$$\na^2") } })],
  ])("%s", (_name, change) => {
    const start = expectAsFullBuild(state0().update({ selection: { anchor: at("a^2", 1) } }).state.update({ selection: { anchor: at("Some") } }).state);
    const tr = start.update(change(start));
    const next = expectAsFullBuild(tr.state);
    // And back again, through the inverse of the same change.
    expectAsFullBuild(next.update({ changes: tr.changes.invert(start.doc), selection: start.selection }).state);
  });

  it.each([
    ["a short document", 1, 400],
    // Long enough that each edit's parse stops short of the end, and the blocks past it wait.
    ["a long document", 1000, 25],
  ])("stays as a full build through a run of random edits and moves in %s", (_name, copies, steps) => {
    let seed = 7;
    const random = (n: number) => {
      seed = (seed * 1103515245 + 12345) % 2 ** 31;
      return seed % n;
    };
    const pieces = ["$$", "\n", "\n\n", "x", "| a |", "- ", "> ", "```", "  ", "bad", "|---|"];
    let state = createEditorState({ doc: DOC.repeat(copies), selection: { anchor: at("Some") } });
    for (let step = 0; step < steps; step++) {
      const len = state.doc.length;
      const from = random(len + 1);
      const kind = random(4);
      const edit: TransactionSpec =
        kind === 0
          ? { selection: { anchor: from, head: random(len + 1) } }
          : kind === 1
            ? { changes: { from, to: Math.min(len, from + random(8)) } }
            : { changes: { from, insert: pieces[random(pieces.length)] }, selection: { anchor: from } };
      // Some steps go on before the parse has finished.
      state = step % 3 ? expectAsFullBuild(state.update(edit).state) : state.update(edit).state;
    }
  });

  it("keeps a block past a parse cut short, and finds it again when the parse gets there", () => {
    const TALL = ["# Top", "", "Some text.", "", "$$", ...Array.from({ length: 200 }, (_, i) => `x_{${i}} +`), "1", "$$", "", "Tail"].join("\n");
    const tall = (text: string) => TALL.indexOf(text);
    let state = expectAsFullBuild(createEditorState({ doc: TALL, selection: { anchor: tall("Some") } }));
    expect(presentBlocks(state)).toHaveLength(1);
    state = outOfTime(() => state.update({ changes: { from: tall("x_{100}"), insert: "y" } }).state);
    expect(syntaxTree(state).length).toBeLessThan(tall("$$"));
    expect(presentBlocks(state)).toHaveLength(1);
    expectAsFullBuild(state);
  });

  it("keeps the widgets of blocks an edit does not reach, and makes new ones for those it does", () => {
    const start = expectAsFullBuild(state0());
    const widgets = (s: EditorState) => described(s.field(blockDecorations).decorations, s).map((d) => d.widget);
    const before = widgets(start);
    const next = start.update({ changes: { from: at("a^2", 3), insert: "+1" } }).state;
    const after = widgets(next);
    expect(after).toHaveLength(before.length);
    expect(after[0]).not.toBe(before[0]);
    expect(after.slice(1)).toEqual(before.slice(1));
    after.slice(1).forEach((w, i) => expect(w).toBe(before[i + 1]));
  });
});

describe("formulas drawn", () => {
  it.each([
    ["a block formula", ".ql-math-block", "$$"],
    ["an inline formula", ".ql-math-inline", "$y$"],
  ])("%s takes the cursor to its start when clicked, after text was added before it", (_name, selector, source) => {
    const doc = "top $y$\n\n$$\nx^2\n$$\n\nend";
    const h = createEditor(document.body.appendChild(document.createElement("div")), createEditorState({ doc, selection: { anchor: doc.length } }));
    try {
      const math = h.view.contentDOM.querySelector(selector)!;
      h.view.dispatch({ changes: { from: 0, insert: "more " } });
      // The element drawn before the edit is kept, and still knows where its formula starts.
      expect(h.view.contentDOM.querySelector(selector)).toBe(math);
      math.dispatchEvent(new MouseEvent("mousedown", { bubbles: true, cancelable: true, button: 0 }));
      expect(h.view.state.selection.main.head).toBe(doc.indexOf(source) + 5);
    } finally {
      h.destroy();
    }
  });
});

describe("blocks over a long document", () => {
  const LONG = DOC.repeat(800);
  const blocksIn = (list: readonly { from: number; to: number }[], from: number, to: number) =>
    JSON.stringify(list.filter((b) => b.to >= from && b.from <= to));

  it("finds those the view shows when the parse reaches them, and the rest in slices between tasks", async () => {
    const state = outOfTime(() => createEditorState({ doc: LONG, selection: { anchor: LONG.length } }));
    expect(syntaxTree(state).length).toBeLessThan(LONG.length / 2);
    const h = createEditor(document.body.appendChild(document.createElement("div")), state);
    try {
      h.view.dispatch({ effects: EditorView.scrollIntoView(LONG.length) });
      ensureSyntaxTree(h.view.state, LONG.length, 1e9);
      h.view.dispatch({});
      const { from, to } = h.view.viewport;
      expect(from).toBeGreaterThan(LONG.length / 2);
      const shown = blocksIn(presentBlocks(h.view.state), from, to);
      expect(shown).not.toBe("[]");
      expect(shown).toBe(blocksIn(buildBlocks(h.view.state).blocks, from, to));
      expect(waitingBlocks(h.view.state).length).toBeGreaterThan(0);
      // Typing while slices are still to come.
      h.view.dispatch({ changes: { from: LONG.length, insert: "\n$$\nz\n$$\n" }, selection: { anchor: 0 } });
      await vi.waitFor(() => expect(waitingBlocks(h.view.state)).toHaveLength(0), { timeout: 20000 });
      expect(JSON.stringify(presentBlocks(h.view.state))).toBe(JSON.stringify(buildBlocks(h.view.state).blocks));
    } finally {
      h.destroy();
    }
  });
  it.each<[string, string, number]>([
    ["a character", "x", 2000],
    ["a fence opened, turning the rest into code", "```\n", Infinity],
  ])("a key whose parse stops short of it: %s, found again once the parse gets there", (_name, insert, most) => {
    let state = createEditorState({ doc: LONG });
    const settle = () => {
      ensureSyntaxTree(state, state.doc.length, 1e9);
      state = state.update({}).state;
      while (waitingBlocks(state).length) state = state.update({ effects: findPendingBlocks.of(null) }).state;
    };
    settle();
    const at = LONG.indexOf("\n\n", LONG.length >> 1) + 2;
    const typed = outOfTime(() => state.update({ changes: { from: at, insert } }).state);
    expect(syntaxTree(typed).length).toBeLessThan(at);
    state = typed;
    ensureSyntaxTree(state, state.doc.length, 1e9);
    state = state.update({}).state;
    // What waits is the edit's own block, not every block from it to the end.
    expect(waitingBlocks(state).reduce((n, s) => n + s.to - s.from, 0)).toBeLessThanOrEqual(most);
    settle();
    expect(JSON.stringify(presentBlocks(state))).toBe(JSON.stringify(buildBlocks(state).blocks));
  });
  it("keys typed where the view's lines are parsed on their own find again only the blocks around them", async () => {
    // Far enough from the end that the lines parsed with the view's reach past it.
    const shown = LONG.length - 6000;
    const state = outOfTime(() => createEditorState({ doc: LONG, selection: { anchor: shown } }));
    const h = createEditor(document.body.appendChild(document.createElement("div")), state);
    try {
      h.view.dispatch({ effects: EditorView.scrollIntoView(shown) });
      await vi.waitFor(() => expect(h.view.state.field(localTree)).not.toBeNull(), { timeout: 10000 });
      const local = h.view.state.field(localTree)!;
      const widgets = () => described(h.view.state.field(blockDecorations).decorations, h.view.state).filter((d) => d.widget && d.from >= local.from);
      const before = widgets();
      expect(before.length).toBeGreaterThan(3);
      const at = LONG.indexOf("Some text.", local.from) + 4;
      for (const [i, text] of ["x", "y", " *z*"].entries()) {
        outOfTime(() => h.view.dispatch({ changes: { from: at + i, insert: text }, selection: { anchor: at + i + text.length }, userEvent: "input.type" }));
      }
      expect(h.view.state.field(localTree)).not.toBeNull();
      expect(syntaxTree(h.view.state).length).toBeLessThan(local.from);
      // The blocks away from the paragraph typed in keep the widgets they had.
      const after = new Map(widgets().map((d) => [d.from, d.widget]));
      const away = before.filter((d) => d.from < at - 300 || d.from > at + 300);
      expect(away.length).toBeGreaterThan(3);
      for (const d of away) expect(after.get(d.from < at ? d.from : d.from + 6), d.at).toBe(d.widget);
      forceParsing(h.view, h.view.state.doc.length, 1e9);
      await vi.waitFor(() => expect(waitingBlocks(h.view.state)).toHaveLength(0), { timeout: 20000 });
      expect(JSON.stringify(presentBlocks(h.view.state))).toBe(JSON.stringify(buildBlocks(h.view.state).blocks));
    } finally {
      h.destroy();
    }
  });
  // A view at the end of the long text with the blocks above it still waiting to be found.
  function viewAtEndWaiting() {
    const state = outOfTime(() => createEditorState({ doc: LONG, selection: { anchor: LONG.length } }));
    const h = createEditor(document.body.appendChild(document.createElement("div")), state);
    h.view.dispatch({ effects: EditorView.scrollIntoView(LONG.length) });
    ensureSyntaxTree(h.view.state, LONG.length, 1e9);
    h.view.dispatch({});
    expect(waitingBlocks(h.view.state).length).toBeGreaterThan(0);
    const { from } = h.view.viewport;
    return { h, from, top: h.view.lineBlockAt(from).top };
  }
  function expectFoundAboveWithoutMoving(h: ReturnType<typeof createEditor>, from: number, top: number) {
    expect(presentBlocks(h.view.state).filter((b) => b.to < from).length).toBeGreaterThan(100);
    expect(Math.abs(h.view.lineBlockAt(from).top - top)).toBeLessThan(1);
  }
  it("moves nothing the view shows while the slices find the blocks above it", async () => {
    const { h, from, top } = viewAtEndWaiting();
    try {
      await vi.waitFor(() => expect(waitingBlocks(h.view.state)).toHaveLength(0), { timeout: 20000 });
      expectFoundAboveWithoutMoving(h, from, top);
    } finally {
      h.destroy();
    }
  });
  it("moves nothing the view shows while keys typed in view find the blocks above it", async () => {
    const { h, from, top } = viewAtEndWaiting();
    try {
      // A key at the end between the slices, until none wait.
      await vi.waitFor(
        () => {
          h.view.dispatch({ changes: { from: h.view.state.doc.length, insert: "x" } });
          expect(waitingBlocks(h.view.state)).toHaveLength(0);
        },
        { timeout: 20000, interval: 2 },
      );
      expectFoundAboveWithoutMoving(h, from, top);
    } finally {
      h.destroy();
    }
  });
});

describe("a parse of the same text again", () => {
  const parsedFully = (state: EditorState) => {
    ensureSyntaxTree(state, state.doc.length, 1e9);
    return state.update({}).state;
  };
  const LONG = DOC.repeat(40);
  // The text edited and put back, each parsed in full from the tree before: nodes away from the edit are reused.
  const retyped = (from: number, insert: string) => {
    const start = parsedFully(createEditorState({ doc: LONG }));
    const typed = parsedFully(start.update({ changes: { from, insert } }).state);
    const back = parsedFully(typed.update({ changes: { from, to: from + insert.length } }).state);
    expect(back.doc.toString()).toBe(LONG);
    return { before: syntaxTree(start), after: syntaxTree(back), state: back };
  };
  const middle = LONG.length >> 1;
  const tableAt = LONG.indexOf("| 1 | 2 |", middle);
  const textAt = LONG.indexOf("Tail text.", middle);

  it.each([
    ["in a paragraph", textAt + 4],
    ["in a table", tableAt + 3],
  ])("retyped %s: only blocks next to the edit, which the parse read again", (_name, from) => {
    const { before, after } = retyped(from, "x");
    expect(after).not.toBe(before);
    const spans = reparsedSpans(before, after);
    for (const s of spans) expect(s.from > from - 300 && s.to < from + 300, `${s.from}-${s.to} near ${from}`).toBe(true);
    // What the parse read again in place of the table is the table's block.
    if (from === tableAt + 3) expect(spans.some((s) => s.from <= from && s.to > from)).toBe(true);
  });

  it("parsed afresh: every block, and the blocks those spans hold are all those of the text", () => {
    const state = parsedFully(createEditorState({ doc: LONG }));
    const fresh = parsedFully(createEditorState({ doc: LONG }));
    const spans = reparsedSpans(syntaxTree(state), syntaxTree(fresh));
    const blocks = buildBlocks(state).blocks;
    expect(blocks.length).toBeGreaterThan(50);
    for (const b of blocks) expect(spans.some((s) => s.from <= b.from && s.to >= b.to), `${b.id} at ${b.from}`).toBe(true);
  });
});
