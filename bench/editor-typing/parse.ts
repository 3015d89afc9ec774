// One key's parse in node, run by hand: node_modules/.bin/jiti bench/editor-typing/parse.ts (KEYS=30)
// On the benchmark's fully parsed document, types at its start, middle and end as an editor state
// does: each key's own parse gets CodeMirror's 20 ms, then the background parse continues to the
// view's end plus 100,000 characters, as CodeMirror's worker does. Prints p50/p95 of both, with the
// editor's language, with it without fence languages, and with plain `markdown()` (the bare page's).
// ONLY=<part of a name> and PLACE=start|middle|end pick one.
import os from "node:os";
import { markdown } from "@codemirror/lang-markdown";
import { ensureSyntaxTree, syntaxTreeAvailable } from "@codemirror/language";
import { languages } from "@codemirror/language-data";
import { EditorState, type Extension } from "@codemirror/state";
import { buildEditorMarkdown } from "../../src/editor/syntax/markdown";
import { benchDocument, FIRST_LINE } from "./doc";

const KEYS = Number(process.env.KEYS ?? 30);
const doc = benchDocument();

function quantile(xs: number[], q: number): number {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.ceil(q * s.length) - 1)] ?? NaN;
}
// The least is the steadiest figure on a busy machine.
const fmt = (xs: number[]) => `${Math.min(...xs).toFixed(0)}/${quantile(xs, 0.5).toFixed(0)}/${quantile(xs, 0.95).toFixed(0)}`;

// Loads every fence language the document uses, so the first key does not time a load.
async function settled(language: Extension): Promise<EditorState> {
  let state = EditorState.create({ doc, extensions: [language] });
  for (let i = 0; i < 5; i++) {
    ensureSyntaxTree(state, doc.length, 1e9);
    state = state.update({}).state;
    await new Promise((r) => setTimeout(r, 50));
  }
  return state;
}

async function typeAt(language: Extension, at: number) {
  let state = await settled(language);
  const own: number[] = [];
  const rest: number[] = [];
  let cut = 0;
  for (let i = 0; i < KEYS; i++) {
    const t0 = performance.now();
    state = state.update({ changes: { from: at + i, insert: i % 10 === 9 ? " " : "x" } }).state;
    const t1 = performance.now();
    own.push(t1 - t0);
    if (!syntaxTreeAvailable(state, state.doc.length)) cut++;
    ensureSyntaxTree(state, Math.min(state.doc.length, at + i + 3000 + 100_000), 1e9);
    state = state.update({}).state;
    rest.push(performance.now() - t1);
  }
  return { own, rest, cut };
}

const subjects: [string, () => Extension][] = [
  ["editor's language", () => buildEditorMarkdown(languages)],
  ["editor's, no fence languages", () => buildEditorMarkdown([])],
  ["markdown() (bare page)", () => markdown()],
];
const only = process.env.ONLY;
console.log(`document ${(doc.length / 1024).toFixed(0)} KiB, ${KEYS} keys a place; load ${os.loadavg().map((l) => l.toFixed(1)).join(" ")}`);
console.log("least/p50/p95 ms: the key's own parse (state update) | the background parse after it; keys whose own parse was cut short");
for (const [name, make] of subjects) {
  if (only && !name.includes(only)) continue;
  const language = make();
  const cells: string[] = [];
  for (const [place, at] of [["start", FIRST_LINE.length], ["middle", doc.length >> 1], ["end", doc.length]] as const) {
    if (process.env.PLACE && place !== process.env.PLACE) continue;
    const r = await typeAt(language, at);
    cells.push(`${place} ${fmt(r.own)} | ${fmt(r.rest)} cut ${r.cut}`);
  }
  console.log(`${name.padEnd(30)} ${cells.join("; ")}`);
}
console.log(`load ${os.loadavg().map((l) => l.toFixed(1)).join(" ")}`);
