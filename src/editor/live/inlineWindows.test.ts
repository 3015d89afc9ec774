import { EditorSelection, RangeSet, type TransactionSpec } from "@codemirror/state";
import type { EditorView } from "@codemirror/view";
import { afterEach, beforeAll, describe, expect, it } from "vitest";
import "../core/testDom";
import "./preview";
import { buildPreview, livePreview } from "./livePreview";
import { NARROWED_BLOCK } from "./inlineWindows";
import { heldMathConverter } from "./mathTesting";
import { whenMathLoaded } from "./math";
import { createEditor, createEditorState, type EditorHandle } from "../core/state";

const open: EditorHandle[] = [];
afterEach(() => {
  for (const h of open.splice(0)) h.destroy();
});
beforeAll(async () => {
  const held = heldMathConverter();
  const loaded = whenMathLoaded();
  held.release();
  await loaded;
});

// A paragraph line dense with marks, long enough to be narrowed, then a short paragraph.
const unit = "`a` **b** *c* ~~d~~ $e$ [f](g.md) ![h](i.png) ";
const dense = unit.repeat(Math.ceil((NARROWED_BLOCK * 2) / unit.length)).trimEnd();
const doc = `# Dense\n\n${dense}\n\nAfter.`;
const lineFrom = doc.indexOf(dense);
const lineTo = lineFrom + dense.length;
const mid = lineFrom + unit.length * 20;

function editor(anchor = doc.length): EditorHandle {
  const state = createEditorState({ doc, selection: { anchor }, mode: "live", host: { resolveImage: (u) => `ok:${u}` } });
  const h = createEditor(document.body.appendChild(document.createElement("div")), state);
  open.push(h);
  return h;
}

/** Whether the preview the plugin carries is what a build from nothing draws, decorations and hidden ranges alike. */
function drawnAsNew(view: EditorView): void {
  const plugin = view.plugin(livePreview)!;
  const fresh = buildPreview(view);
  const list = (set: RangeSet<any>) => {
    const out: string[] = [];
    for (const it = set.iter(); it.value; it.next()) out.push(`${it.from}-${it.to}`);
    return out;
  };
  expect(list(plugin.decorations)).toEqual(list(fresh.decorations));
  expect(RangeSet.eq([plugin.decorations], [fresh.decorations])).toBe(true);
  expect(list(plugin.hidden)).toEqual(list(fresh.hidden));
}

type Step = (view: EditorView) => TransactionSpec;
const at = (pos: number, insert: string): Step => () => ({ changes: { from: pos, insert }, selection: { anchor: pos + insert.length }, userEvent: "input.type" });
const del = (from: number, to: number): Step => () => ({ changes: { from, to }, selection: { anchor: from }, userEvent: "delete" });
const cursor = (pos: number): Step => () => ({ selection: { anchor: pos } });

describe("a key in a long paragraph draws what a full build draws", () => {
  // Each sequence starts from the note with the cursor at its end.
  it.each<[string, Step[]]>([
    ["typing at the line's end", [cursor(lineTo), at(lineTo, "x"), at(lineTo + 1, "y"), at(lineTo + 2, " ")]],
    ["typing in its middle", [cursor(mid), at(mid, "x"), at(mid + 1, "y")]],
    // One backtick pairs with the next: every code span after it reads otherwise.
    ["a backtick in its middle, then taken back", [cursor(mid), at(mid, "`"), del(mid, mid + 1)]],
    ["a strong mark opened and closed", [cursor(mid), at(mid, "**"), at(mid + 2, "z"), at(mid + 3, "**")]],
    ["a dollar sign in the middle", [cursor(mid), at(mid, "$")]],
    ["the cursor into a strong span and a formula, then out", [cursor(mid + 5), cursor(mid + unit.indexOf("$e$") + 1), cursor(mid - 3), cursor(doc.length)]],
    ["typing inside a formula and a code span", [cursor(mid + unit.indexOf("$e$") + 2), at(mid + unit.indexOf("$e$") + 2, "+1"), at(mid + 1, "q")]],
    // As another program's edit comes: the cursor stays at the note's end.
    ["a change inside a formula and a code span away from the cursor", [() => ({ changes: { from: mid + unit.indexOf("$e$") + 2, insert: "+1" } }), () => ({ changes: { from: mid + 1, insert: "q" } })]],
    ["a selection over many spans, then collapsed", [(v) => ({ selection: EditorSelection.single(mid - 200, mid + 300) }), cursor(mid + 100)]],
    ["two cursors in the line", [(v) => ({ selection: EditorSelection.create([EditorSelection.cursor(mid), EditorSelection.cursor(mid + 400)]) }), () => ({ changes: [{ from: mid, insert: "`" }, { from: mid + 400, insert: "`" }] })]],
    ["a line break in its middle, then taken back", [cursor(mid), at(mid, "\n"), del(mid, mid + 1)]],
    ["a blank line in its middle", [cursor(mid), at(mid, "\n\n")]],
    ["a mention typed", [cursor(mid), at(mid, " @agent(x) ")]],
    ["a character deleted at a span's edge", [cursor(mid + 3), del(mid + 2, mid + 3), del(mid, mid + 1)]],
  ])("%s", (_name, steps) => {
    const h = editor();
    drawnAsNew(h.view);
    for (const step of steps) {
      h.view.dispatch(step(h.view));
      drawnAsNew(h.view);
    }
  });
});
