// The incremental parse after an edit inside a 200-row table, with the editor's table syntax
// against the Markdown package's own table parser: a keystroke in one cell, and the format that
// pads every row. Node, no window: `node_modules/.bin/jiti bench/editor-widgets/parse.ts` (ROUNDS=5).
import os from "node:os";
import { commonmarkLanguage, markdown } from "@codemirror/lang-markdown";
import { ensureSyntaxTree } from "@codemirror/language";
import { EditorState, type ChangeSpec, type Extension } from "@codemirror/state";
import { GFM, type MarkdownExtension } from "@lezer/markdown";
import { editorMarkdown, markdownExtensions } from "../../src/editor/syntax/markdown";
import { TableSyntax } from "../../src/editor/syntax/tableSyntax";
import { formatTableChange } from "../../src/editor/syntax/table";
import { quantile } from "../keyLatency";

const ROUNDS = Number(process.env.ROUNDS ?? 5);
const KEYS = 200;

function table(pad = ""): string {
  const rows = ["| id | name | amount | note |", "|---|---|---:|---|"];
  for (let i = 0; i < 200; i++) rows.push(`| ${i} | row ${i} | ${i * 7} | some *note* ${i}${pad} |`);
  return rows.join("\n");
}

const ours: Extension = editorMarkdown();
// The same dialect with the package's table parser in place of ours.
const theirs: Extension = markdown({
  base: commonmarkLanguage,
  extensions: [GFM, ...(markdownExtensions as MarkdownExtension[]).filter((e) => e !== TableSyntax)],
});

function parsed(doc: string, language: Extension): EditorState {
  const state = EditorState.create({ doc, extensions: [language] });
  ensureSyntaxTree(state, doc.length, 1e9);
  return state.update({}).state;
}

/** Milliseconds of each change's transaction and parse to the end. */
function time(state: EditorState, changes: (s: EditorState, i: number) => ChangeSpec, n: number): number[] {
  const out: number[] = [];
  for (let i = 0; i < n; i++) {
    const t = performance.now();
    state = state.update({ changes: changes(state, i) }).state;
    ensureSyntaxTree(state, state.doc.length, 1e9);
    out.push(performance.now() - t);
  }
  return out;
}

const summary = (xs: number[]) => `p50 ${quantile(xs, 0.5).toFixed(2)} ms, p95 ${quantile(xs, 0.95).toFixed(2)} ms`;

const doc = `# Tables\n\nText before.\n\n${table()}\n\nText after.\n`;
const cellEnd = doc.indexOf("some *note* 100 ") + "some *note* 100".length;
const results: Record<string, { key: number[]; format: number[] }> = { "package's table": { key: [], format: [] }, "editor's table": { key: [], format: [] } };
for (let round = 0; round < ROUNDS; round++) {
  for (const [name, language] of [["package's table", theirs], ["editor's table", ours]] as const) {
    results[name].key.push(...time(parsed(doc, language), (_, i) => ({ from: cellEnd + i, insert: "x" }), KEYS));
    // Each format pads a table whose note column has just grown, so that every row changes.
    results[name].format.push(
      ...time(parsed(doc, language), (s, i) => {
        const from = doc.indexOf("| id");
        const text = table("y".repeat(i));
        const to = from + s.doc.sliceString(from).indexOf("\n\nText after.");
        return { from, to, insert: formatTableChange(text, from)!.insert };
      }, 20),
    );
  }
}
console.log(`load ${os.loadavg().map((l) => l.toFixed(1)).join(" ")}`);
for (const [name, r] of Object.entries(results)) {
  console.log(`${name}: a key in a cell ${summary(r.key)}; a format of every row ${summary(r.format)}`);
}
