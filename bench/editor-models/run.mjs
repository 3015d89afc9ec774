// Timings of the editor's text models on a 1 MB document. Run by hand:
//   node bench/editor-models/run.mjs
// The TypeScript modules are loaded through Vite's SSR loader.
import { performance } from "node:perf_hooks";
import { fileURLToPath } from "node:url";
import { createServer } from "vite";

const root = fileURLToPath(new URL("../..", import.meta.url));
const server = await createServer({
  root,
  configFile: false,
  logLevel: "error",
  server: { middlewareMode: true, hmr: false },
  appType: "custom",
});

try {
  const { EditorState, Text } = await import("@codemirror/state");
  const m = await server.ssrLoadModule("/src/editor/index.ts");

  const section = (i) =>
    [
      `# Chapter ${i}`,
      "",
      "Some *emphasis*, **strong**, ~~struck~~ text and $x^2$ math with a [link](http://example.com).",
      "",
      `## Section ${i}.1`,
      "",
      "- item one",
      "- item two",
      "  - nested",
      "",
      "```js",
      "# not a heading",
      "let x = 1;",
      "```",
      "",
      "| name | value |",
      "| ---- | :---: |",
      "| a    | 1     |",
      "| 中文 | 2     |",
      "",
    ].join("\n");
  const parts = ["---\ntitle: Bench\ntags: [a, b]\n---\n"];
  let size = parts[0].length;
  for (let i = 0; size < 1024 * 1024; i++) {
    const s = section(i) + "\n";
    parts.push(s);
    size += s.length;
  }
  const doc = parts.join("");

  const time = (label, runs, fn) => {
    fn();
    const samples = [];
    for (let i = 0; i < runs; i++) {
      const t0 = performance.now();
      fn();
      samples.push(performance.now() - t0);
    }
    samples.sort((a, b) => a - b);
    const median = samples[Math.floor(samples.length / 2)];
    console.log(`${label.padEnd(48)} median ${median.toFixed(2)} ms  min ${samples[0].toFixed(2)} ms  (${runs} runs)`);
  };

  console.log(`document: ${(doc.length / 1024).toFixed(0)} KiB, ${doc.split("\n").length} lines`);
  // Different texts in turn, so the one-entry memo never answers; each is
  // built by join, flat like the editor's document text.
  const variants = Array.from({ length: 4 }, (_, i) => [doc, "x".repeat(i + 1)].join(""));
  let n = 0;
  time("buildHeadingIndex (1 MB)", 40, () => {
    const idx = m.buildHeadingIndex(variants[n++ % variants.length]);
    if (idx.length === 0) throw new Error("no headings");
  });
  // A yardstick for the machine's speed: the least any index must do, one
  // indexOf per line.
  time("baseline: bare line scan (1 MB)", 40, () => {
    const t = variants[n++ % variants.length];
    let lines = 0;
    for (let at = 0; at < t.length; lines++) {
      const nl = t.indexOf("\n", at);
      at = nl < 0 ? t.length : nl + 1;
    }
    if (lines === 0) throw new Error("no lines");
  });
  time("buildHeadingIndex (1 MB, same text)", 40, () => m.buildHeadingIndex(doc));
  let state = EditorState.create({ doc });
  time("headingIndexOf after a keystroke (1 MB)", 40, () => {
    state = state.update({ changes: { from: state.doc.length, insert: "x" } }).state;
    m.headingIndexOf(state);
  });
  // Typing near the top moves every heading after it.
  const top = state.doc.line(7).from;
  time("headingIndexOf, keystroke near the top (1 MB)", 40, () => {
    state = state.update({ changes: { from: top, insert: "x" } }).state;
    m.headingIndexOf(state);
  });
  // Typing in a heading changes the headings: a full scan of the document.
  const inHeading = state.doc.line(5).to;
  time("headingIndexOf, keystroke in a heading (1 MB)", 40, () => {
    state = state.update({ changes: { from: inHeading, insert: "x" } }).state;
    m.headingIndexOf(state);
  });
  // Documents that share nothing with one indexed before.
  const fresh = Array.from({ length: 41 }, () => EditorState.create({ doc: Text.of(doc.split("\n")) }));
  let f = 0;
  time("headingIndexOf, new document (1 MB)", 40, () => {
    if (m.headingIndexOf(fresh[f++]).length === 0) throw new Error("no headings");
  });

  // A changelog: a few texts under many versions, so most anchors need the
  // duplicate tables.
  const changelog = Array.from({ length: 2000 }, (_, i) => `## v1.${i}\n\n### Added\n\n- a\n\n### Fixed\n\n- b\n`).join("\n");
  const logs = Array.from({ length: 4 }, (_, i) => [changelog, "x".repeat(i + 1)].join(""));
  time("buildHeadingIndex (changelog, 6000 headings)", 40, () => m.buildHeadingIndex(logs[n++ % logs.length]));

  const rows = ["| name | value | note |", "| :--- | :---: | ---: |"];
  for (let i = 0; i < 1000; i++) rows.push(`| row ${i} | ${"中".repeat(i % 5)} | a\\|b ${i} |`);
  const tableText = rows.join("\n");
  time("parseTable (1000 rows)", 50, () => m.parseTable(tableText, 0));
  const parsed = m.parseTable(tableText, 0);
  time("formatTable (1000 rows)", 50, () => m.formatTable(m.tableGrid(parsed)));
  time("applyTableOp toggleAlign (1000 rows)", 20, () => m.applyTableOp(tableText, 0, 5, "toggleAlign"));

  time("parseWithBudget, full parse (1 MB)", 5, () => {
    const state = EditorState.create({ doc, extensions: [m.editorMarkdown()] });
    const r = m.parseWithBudget(state, doc.length, 1e9);
    if (!r.complete) throw new Error("incomplete");
  });
} finally {
  await server.close();
}
