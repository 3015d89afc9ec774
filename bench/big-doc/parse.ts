// The whole parse of the big documents in node, run by hand:
// npx vitest run -c bench/big-doc/vitest.config.ts --silent=false
// (SIZES_MB="1 2"; ONLY=<part of a name>). Per document and language: the first full parse (fence
// languages loaded first), then a key at the end and its parse. Least/median of RUNS=3.
import os from "node:os";
import { it } from "vitest";
import { markdown } from "@codemirror/lang-markdown";
import { ensureSyntaxTree } from "@codemirror/language";
import { languages } from "@codemirror/language-data";
import { EditorState, type Extension } from "@codemirror/state";
import { buildEditorMarkdown } from "../../src/editor/syntax/markdown";
import { apiReference, largeDocument } from "../../e2e/largeDocument";

const RUNS = Number(process.env.RUNS ?? 3);
const docs: [string, string][] = [
  ...(process.env.SIZES_MB ?? "2").split(/\s+/).filter(Boolean).map((mb): [string, string] => [`API reference ${mb} MB`, apiReference(Number(mb) * 1e6) + "- the last item"]),
  ["large document 1 MB", largeDocument(1 << 20)],
  ["100,000 thematic breaks", "# Rules\n\n" + "---\n".repeat(100_000)],
  ["a lazy quote of 50,000 lines", "> quote\n" + "lazy line\n".repeat(50_000)],
];
const subjects: [string, () => Extension][] = [
  ["editor's language", () => buildEditorMarkdown(languages)],
  ["editor's, no fence languages", () => buildEditorMarkdown([])],
  ["markdown() plain", () => markdown()],
];

async function settle(language: Extension, doc: string): Promise<void> {
  // Loads the fence languages the document names.
  let state = EditorState.create({ doc, extensions: [language] });
  for (let i = 0; i < 3; i++) {
    ensureSyntaxTree(state, doc.length, 1e9);
    state = state.update({}).state;
    await new Promise((r) => setTimeout(r, 50));
  }
}

const med = (xs: number[]) => [...xs].sort((a, b) => a - b)[xs.length >> 1]!;
it("parses the big documents", async () => {
console.log(`load ${os.loadavg().map((l) => l.toFixed(1)).join(" ")}; least/median ms of ${RUNS}`);
for (const [docName, doc] of docs) {
  if (process.env.ONLY && !docName.includes(process.env.ONLY)) continue;
  for (const [name, make] of subjects) {
    const language = make();
    await settle(language, doc);
    const full: number[] = [];
    const key: number[] = [];
    for (let r = 0; r < RUNS; r++) {
      let state = EditorState.create({ doc, extensions: [language] });
      const t0 = performance.now();
      ensureSyntaxTree(state, doc.length, 1e9);
      full.push(performance.now() - t0);
      state = state.update({}).state;
      state = state.update({ changes: { from: doc.length, insert: "x" } }).state;
      const t1 = performance.now();
      ensureSyntaxTree(state, state.doc.length, 1e9);
      key.push(performance.now() - t1);
    }
    console.log(`${docName.padEnd(30)} ${name.padEnd(30)} full ${Math.min(...full).toFixed(0)}/${med(full).toFixed(0)}  key at end ${Math.min(...key).toFixed(0)}/${med(key).toFixed(0)}`);
  }
}
});
