// Keys at the end of a line dense with marks, in node with jsdom (no layout: the page's own script
// only), run by hand: npx vitest run -c bench/big-doc/dense.config.ts --silent=false (KEYS=40).
// Per line and mode: the median and longest time of a typed key's dispatch, and of the view
// plugins' updates within it (each plugin's update timed apart).
import { it } from "vitest";
import "../../src/editor/core/testDom";
import "../../src/editor/live/preview";
import { ensureSyntaxTree } from "@codemirror/language";
import { DENSE_LINES, longHeadings, type DenseKind } from "../../e2e/largeDocument";
import { createEditor, createEditorState, type EditorMode } from "../../src/editor/core/state";
import { whenMathLoaded } from "../../src/editor/live/math";

const KEYS = Number(process.env.KEYS ?? 40);
const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[xs.length >> 1]!;

/** Times every view plugin's update by wrapping the instances the view holds. */
function timePlugins(view: object): Map<string, number[]> {
  const times = new Map<string, number[]>();
  const plugins = (view as unknown as { plugins: { value: object | null }[] }).plugins;
  for (const p of plugins) {
    const v = p.value as { update?: (u: unknown) => void } | null;
    if (!v?.update) continue;
    const name = v.constructor.name;
    const update = v.update.bind(v);
    v.update = (u) => {
      const t0 = performance.now();
      update(u);
      (times.get(name) ?? times.set(name, []).get(name)!).push(performance.now() - t0);
    };
  }
  return times;
}

const docs: [string, string, EditorMode][] = [
  ...(Object.keys(DENSE_LINES) as DenseKind[]).flatMap((k): [string, string, EditorMode][] => [
    [`${k} line`, `# Dense\n\n${DENSE_LINES[k].trimEnd()}`, "live"],
    [`${k} line`, `# Dense\n\n${DENSE_LINES[k].trimEnd()}`, "source"],
  ]),
  ["100 headings of 10,000 characters", longHeadings(), "source"],
];

it.each(docs.map(([name, doc, mode]) => ({ name, doc, mode })))("$name, $mode mode", async ({ name, doc, mode }) => {
  await whenMathLoaded();
  const state = createEditorState({ doc, selection: { anchor: doc.length }, mode });
  ensureSyntaxTree(state, doc.length, 5000);
  const h = createEditor(document.body.appendChild(document.createElement("div")), state);
  const view = h.view;
  for (let i = 0; i < 5; i++) view.dispatch({ changes: { from: view.state.doc.length, insert: "x" }, selection: { anchor: view.state.doc.length + 1 }, userEvent: "input.type" });
  const plugins = timePlugins(view);
  const keys: number[] = [];
  const states: number[] = [];
  for (let i = 0; i < KEYS; i++) {
    const at = view.state.doc.length;
    const t0 = performance.now();
    const tr = view.state.update({ changes: { from: at, insert: i % 10 === 9 ? " " : "x" }, selection: { anchor: at + 1 }, userEvent: "input.type" });
    const t1 = performance.now();
    view.dispatch(tr);
    keys.push(performance.now() - t0);
    states.push(t1 - t0);
  }
  const t0 = performance.now();
  h.setMode(mode === "live" ? "source" : "live");
  const switched = performance.now() - t0;
  const top = [...plugins].map(([n, xs]) => [n, median(xs)] as const).sort((a, b) => b[1] - a[1]).slice(0, 4);
  console.log(`${name}, ${mode}: key median ${median(keys).toFixed(2)} ms (its new state ${median(states).toFixed(2)}), longest ${Math.max(...keys).toFixed(1)} ms; switch to the other mode ${switched.toFixed(1)} ms; plugins ${top.map(([n, m]) => `${n} ${m.toFixed(2)}`).join(", ")}`);
  h.destroy();
}, 300000);
