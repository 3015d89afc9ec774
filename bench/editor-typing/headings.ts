// The heading index while typing in a heading line, in node, run by hand:
// node_modules/.bin/jiti bench/editor-typing/headings.ts (KEYS=200)
// Types into the first heading, one in the middle and the last one of the benchmark's document as an
// editor state does, and prints p50/p95/max of `headingIndexOf` per key and of an outline refresh (the
// index of the state after a pause of several keys, published to the outline's store).
import { EditorState } from "@codemirror/state";
import { headingIndexOf } from "../../src/editor/syntax/headingIndex";
import { buildHeadingIndex } from "../../src/editor/syntax/headings";
import { useOutlineItems } from "../../src/editor/core/outline";
import { benchDocument } from "./doc";

const KEYS = Number(process.env.KEYS ?? 200);
// Keys typed between two outline refreshes (its 120 ms timer fires in a pause).
const PAUSE = 8;

function summary(ms: number[]): string {
  const s = [...ms].sort((a, b) => a - b);
  const at = (p: number) => s[Math.min(s.length - 1, Math.floor(p * s.length))]!;
  return `p50 ${at(0.5).toFixed(2)} ms, p95 ${at(0.95).toFixed(2)} ms, max ${s[s.length - 1]!.toFixed(2)} ms (${s.length})`;
}

const text = benchDocument();
const index = buildHeadingIndex(text);
const places = [
  ["start", index[0]!],
  ["middle", index[index.length >> 1]!],
  ["end", index[index.length - 1]!],
] as const;
console.log(`document: ${(text.length / 1024).toFixed(0)} KiB, ${index.length} headings; ${KEYS} keys per place`);
for (const [place, heading] of places) {
  let state = EditorState.create({ doc: text });
  headingIndexOf(state);
  let at = heading.bodyFrom - 1;
  const perKey: number[] = [];
  const refresh: number[] = [];
  for (let k = 0; k < KEYS; k++) {
    state = state.update({ changes: { from: at, insert: "abcdefghij"[k % 10] } }).state;
    at++;
    const t0 = performance.now();
    headingIndexOf(state);
    perKey.push(performance.now() - t0);
  }
  // The outline refreshes on the state after a pause, not on every key's.
  state = EditorState.create({ doc: text });
  useOutlineItems.getState().set(headingIndexOf(state));
  at = heading.bodyFrom - 1;
  for (let k = 0; k < KEYS; k++) {
    state = state.update({ changes: { from: at, insert: "abcdefghij"[k % 10] } }).state;
    at++;
    if (k % PAUSE !== PAUSE - 1) continue;
    const t0 = performance.now();
    useOutlineItems.getState().set(headingIndexOf(state));
    refresh.push(performance.now() - t0);
  }
  const fresh = buildHeadingIndex(state.doc.toString());
  const same = JSON.stringify(fresh) === JSON.stringify(headingIndexOf(state));
  console.log(`${place}: headingIndexOf ${summary(perKey)}; outline refresh ${summary(refresh)}${same ? "" : "; DIFFERS from a fresh index"}`);
}
