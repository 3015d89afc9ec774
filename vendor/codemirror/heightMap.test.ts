// After edits and changes of block widgets and replaced ranges anywhere in a long document, the
// view's heights equal those of a view made afresh on the same state.
import { Compartment, EditorState, StateEffect, StateField, type Extension, type TransactionSpec } from "@codemirror/state";
import { Decoration, EditorView, WidgetType, type DecorationSet } from "@codemirror/view";
import { afterEach, describe, expect, it } from "vitest";

class Box extends WidgetType {
  constructor(readonly height: number) {
    super();
  }
  get estimatedHeight() {
    return this.height;
  }
  eq(other: Box) {
    return other.height === this.height;
  }
  toDOM() {
    return document.createElement("div");
  }
}

const setBox = StateEffect.define<{ line: number; height: number | null }>();
const setHidden = StateEffect.define<{ from: number; to: number; block: boolean } | null>();

// A block widget under every fourth line: enough of them for several chunks.
const boxes = StateField.define<DecorationSet>({
  create(s) {
    const out = [];
    for (let n = 1; n <= s.doc.lines; n += 4) out.push(Decoration.widget({ widget: new Box(20 + (n % 7) * 10), block: true, side: 1 }).range(s.doc.line(n).to));
    return Decoration.set(out);
  },
  update(set, tr) {
    set = set.map(tr.changes);
    for (const e of tr.effects) {
      if (!e.is(setBox)) continue;
      const at = tr.state.doc.line(e.value.line).to;
      set = set.update({
        filterFrom: at,
        filterTo: at,
        filter: () => false,
        add: e.value.height === null ? [] : [Decoration.widget({ widget: new Box(e.value.height), block: true, side: 1 }).range(at)],
      });
    }
    return set;
  },
  provide: (f) => EditorView.decorations.from(f),
});

// Replaced ranges of another source: inline ones on many lines, and one that may hide whole lines.
const hidden = StateField.define<DecorationSet>({
  create(s) {
    const out = [];
    for (let n = 3; n <= s.doc.lines; n += 9) out.push(Decoration.replace({}).range(s.doc.line(n).from, s.doc.line(n).from + 2));
    return Decoration.set(out);
  },
  update(set, tr) {
    set = set.map(tr.changes);
    for (const e of tr.effects) {
      if (!e.is(setHidden)) continue;
      set = e.value
        ? set.update({ add: [Decoration.replace({ block: e.value.block }).range(e.value.from, e.value.to)], sort: true })
        : set.update({ filter: (f, t) => t - f <= 2 });
    }
    return set;
  },
  provide: (f) => EditorView.decorations.from(f),
});

const extensions: Extension = [boxes, hidden];
const views: EditorView[] = [];
afterEach(() => {
  while (views.length) views.pop()!.destroy();
});
const make = (state: EditorState) => {
  const v = new EditorView({ state });
  views.push(v);
  return v;
};

/** Line tops and heights, every `step`-th line and the last, and the whole height. */
function heights(view: EditorView, step = 7) {
  const out: string[] = [];
  const doc = view.state.doc;
  for (let n = 1; n <= doc.lines; n += n + step > doc.lines && n < doc.lines ? doc.lines - n : step) {
    const b = view.lineBlockAt(doc.line(n).from);
    out.push(`${n}: ${b.from}-${b.to} at ${b.top.toFixed(2)} h ${b.height.toFixed(2)}`);
  }
  out.push(`content ${view.contentHeight.toFixed(2)}`);
  return out;
}

const LINES = 3000;
const text = Array.from({ length: LINES }, (_, i) => `line ${i + 1} of the long document`).join("\n");
const lineFrom = (v: EditorView, n: number) => v.state.doc.line(n).from;

describe("the height map after changes", () => {
  it.each<[string, (v: EditorView) => TransactionSpec[]]>([
    ["typing near the top", (v) => Array.from({ length: 30 }, (_, i) => ({ changes: { from: 5 + i, insert: "x" } }))],
    ["a new line typed near the top, then removed", (v) => [{ changes: { from: 8, insert: "\n" } }, { changes: { from: 8, to: 9 } }]],
    ["a key near the top and a far widget's new height", (v) => [{ changes: { from: 3, insert: "a" }, effects: setBox.of({ line: 2901, height: 333 }) }]],
    ["a far widget removed, then put back", () => [{ effects: setBox.of({ line: 2805, height: null }) }, { effects: setBox.of({ line: 2805, height: 45 }) }]],
    ["a widget added on a line that had none", (v) => [{ changes: { from: 2, insert: "b" }, effects: setBox.of({ line: 2903, height: 77 }) }]],
    [
      "lines hidden far away, with the widgets among them, then shown again",
      (v) => [
        { changes: { from: 4, insert: "c" }, effects: setHidden.of({ from: lineFrom(v, 2500), to: v.state.doc.line(2539).to, block: true }) },
        { changes: { from: 4, insert: "d" } },
        { effects: setHidden.of(null) },
      ],
    ],
    ["an inline range replaced far away", (v) => [{ changes: { from: 1, insert: "e" }, effects: setHidden.of({ from: lineFrom(v, 2700) + 3, to: lineFrom(v, 2700) + 9, block: false }) }]],
    ["a block of lines pasted in the middle and deleted", (v) => [{ changes: { from: lineFrom(v, 1500), insert: "new\n".repeat(40) } }, { changes: { from: lineFrom(v, 1500), to: lineFrom(v, 1540) } }]],
    ["a change at the very end", (v) => [{ changes: { from: v.state.doc.length, insert: "\nlast" } }]],
  ])("%s", (_, steps) => {
    const view = make(EditorState.create({ doc: text, extensions }));
    for (const spec of steps(view)) view.dispatch(spec);
    expect(heights(view)).toEqual(heights(make(view.state)));
  });

  it("equals a fresh one after many mixed edits", () => {
    let seed = 11;
    const rand = () => ((seed = (seed * 1103515245 + 12345) & 0x7fffffff) / 0x80000000);
    const view = make(EditorState.create({ doc: text, extensions }));
    for (let i = 0; i < 200; i++) {
      const doc = view.state.doc;
      const at = Math.floor(rand() * doc.length);
      const r = rand();
      const spec: TransactionSpec =
        r < 0.5 ? { changes: { from: at, insert: rand() < 0.2 ? "\n" : "k" } }
        : r < 0.7 ? { changes: { from: at, to: Math.min(doc.length, at + 1 + Math.floor(rand() * 40)) } }
        : r < 0.9 ? { effects: setBox.of({ line: 1 + Math.floor(rand() * doc.lines), height: rand() < 0.3 ? null : 10 + Math.floor(rand() * 90) }) }
        : { effects: setHidden.of(rand() < 0.5 ? null : { from: at, to: Math.min(doc.length, at + Math.floor(rand() * 300)), block: false }) };
      view.dispatch(spec);
    }
    expect(heights(view, 3)).toEqual(heights(make(view.state), 3));
  });

  it("follows a new configuration that changes which of two sources' ranges, starting at one place, wins", () => {
    // Lines from 2000 drawn as a box by two sources, up to 2009 and up to 2002: the first listed wins.
    const hide = (last: number, height: number) =>
      StateField.define<DecorationSet>({
        create: (s) => Decoration.set(Decoration.replace({ block: true, widget: new Box(height) }).range(s.doc.line(2000).from, s.doc.line(last).to)),
        update: (d, tr) => d.map(tr.changes),
        provide: (f) => EditorView.decorations.from(f),
      });
    const [long, short] = [hide(2009, 100), hide(2002, 300)];
    const order = new Compartment();
    const view = make(EditorState.create({ doc: text, extensions: [extensions, order.of([long, short])] }));
    const before = heights(view);
    view.dispatch({ changes: { from: 3, insert: "a" }, effects: order.reconfigure([short, long]) });
    expect(heights(view)).toEqual(heights(make(view.state)));
    expect(heights(view).at(-1)).not.toBe(before.at(-1));
  });
});
