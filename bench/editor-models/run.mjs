// Timings of the editor's text models on a 1 MB document. Run by hand:
//   node bench/editor-models/run.mjs
// The TypeScript modules are loaded through Vite's SSR loader.
import { withModules } from "../ssr.mjs";

await withModules(async (load) => {
  const { EditorState } = await import("@codemirror/state");
  const m = await load("/src/editor/index.ts");
  const bench = await load("/bench/editor-models/headingRows.ts");
  const time = bench.timer(console.log);
  const doc = bench.benchDocument();

  console.log(`document: ${(doc.length / 1024).toFixed(0)} KiB, ${doc.split("\n").length} lines`);
  bench.headingRows(time, doc);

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
});
