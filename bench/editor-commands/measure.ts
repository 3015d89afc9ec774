// Editor command costs on large documents, run by hand: bench/editor-commands/run.
// Plain-text copy of a whole 1 MB document (within the parse budget, and on a parsed tree)
// against the budgeted and the whole parse, and of a table of 16,000 rows; the find count of a
// frequent word against an indexOf loop, and Tab and Enter half-way down a 2,000-item ordered list whose
// tree is parsed, as in an open editor (and Tab there with items of two lines); last, tables twice as
// wide and twice as long, whose copies should take about twice as long. Each first run comes after a
// collection of the young generation.
import { SearchQuery } from "@codemirror/search";
import { EditorSelection, EditorState } from "@codemirror/state";
import { it } from "vitest";
import { continueContainers } from "../../src/editor/editing/contextualKeys";
import { countMatches } from "../../src/editor/editing/findCount";
import { indentListItems } from "../../src/editor/editing/lists";
import { editorMarkdown, ensureSyntaxTree, parseWithBudget } from "../../src/editor/syntax/markdown";
import { plainTextOf } from "../../src/editor/editing/plainText";
import { bigDocument, orderedList } from "./doc";

function time<T>(label: string, run: () => T): T {
  const start = performance.now();
  const out = run();
  console.log(`${label}: ${(performance.now() - start).toFixed(1)} ms`);
  return out;
}

/**
 * Moves what the steps before left in the young generation (a parse just made leaves megabytes
 * of young objects) to the old one, so the first run pays for its own garbage, not for theirs: in
 * the editor that is done long before a writer's first key. Two young collections move a
 * survivor out; no full collection runs. Needs node's --expose-gc (vitest.config.ts).
 */
function settle(): void {
  const gc = (globalThis as { gc?: (options: { type: "minor" }) => void }).gc;
  if (!gc) throw new Error("run with --expose-gc");
  time("  young objects moved before the first run", () => {
    gc({ type: "minor" });
    gc({ type: "minor" });
  });
}

/** The first run, then the median of the next ones (the code warmed up, as in a session). */
function timeRuns(label: string, runs: number, run: () => unknown): void {
  settle();
  const times: number[] = [];
  for (let i = 0; i < runs; i++) {
    const start = performance.now();
    run();
    times.push(performance.now() - start);
  }
  const rest = times.slice(1).sort((a, b) => a - b);
  const median = rest[rest.length >> 1] ?? times[0];
  console.log(`${label}: first ${times[0].toFixed(1)} ms, then median ${median.toFixed(1)} ms`);
}

it("measures", async () => {
  const doc = bigDocument(1 << 20);
  const fresh = (selection?: EditorSelection) =>
    EditorState.create({ doc, selection: selection ?? EditorSelection.single(0, doc.length), extensions: [editorMarkdown()] });

  // Each state is made before its timing starts: making one splits the text into lines, which an
  // open editor has long done.
  const budgeted = fresh();
  time("parseWithBudget alone, whole document", () => parseWithBudget(budgeted));
  // The budget may stop the parse above short of a long document's end: the whole parse beside it.
  const whole = fresh();
  time("parse to the end, no budget", () => ensureSyntaxTree(whole, doc.length));
  const unparsed = fresh();
  const copy = time("plainTextOf, whole document (own parse)", () => plainTextOf(unparsed, "plain"));
  console.log(`  complete: ${copy?.complete}, ${copy?.text.length} characters`);
  const again = Array.from({ length: 4 }, () => fresh());
  const times = again.map((s) => {
    const start = performance.now();
    plainTextOf(s, "plain");
    return performance.now() - start;
  });
  console.log(`  then, each on a new state: ${times.map((t) => t.toFixed(1)).join(", ")} ms`);
  // In the editor most of the tree is there already: the conversion alone.
  const parsed = fresh();
  ensureSyntaxTree(parsed, doc.length);
  timeRuns("plainTextOf, whole document, tree parsed", 5, () => plainTextOf(parsed, "plain"));
  // One long table: each cell with markup is converted on its own.
  const rows = "| n | text |\n| --- | --- |\n" + Array.from({ length: 16000 }, (_, i) => `| ${i} | **cell** ${i} |`).join("\n");
  const table = EditorState.create({ doc: rows, selection: EditorSelection.single(0, rows.length), extensions: [editorMarkdown()] });
  ensureSyntaxTree(table, rows.length);
  timeRuns("plainTextOf, a table of 16,000 rows, tree parsed", 3, () => plainTextOf(table, "plain"));

  const query = new SearchQuery({ search: "the", literal: true });
  const state = fresh(EditorSelection.single(doc.length >> 1));
  const counted = time("find count of \"the\"", () => countMatches(state, query));
  time("indexOf loop", () => {
    const lower = doc.toLowerCase();
    let n = 0;
    for (let i = lower.indexOf("the"); i >= 0; i = lower.indexOf("the", i + 3)) n++;
    return n;
  });
  console.log(`  ${counted.total} matches`);
  const typed = state.update({ changes: { from: doc.length >> 1, insert: "the " } }).state;
  time("find count after typing in the middle", () => countMatches(typed, query));

  const list = orderedList(2000);
  const mid = list.indexOf("\n1001. ");
  const listState = EditorState.create({ doc: list, selection: EditorSelection.single(mid), extensions: [editorMarkdown()] });
  time("parse of the list", () => ensureSyntaxTree(listState, list.length));
  timeRuns("Tab on item 1000 of 2,000", 11, () => indentListItems(listState, "more"));
  timeRuns("Enter on item 1000 of 2,000", 11, () => continueContainers(listState, false));

  // Items of two lines: the second lines move with their items.
  const tall = orderedList(2000, "its second line");
  const tallState = EditorState.create({ doc: tall, selection: EditorSelection.single(tall.indexOf("\n1000. ") + 1), extensions: [editorMarkdown()] });
  ensureSyntaxTree(tallState, tall.length);
  timeRuns("Tab on item 1000 of 2,000 of two lines each", 11, () => indentListItems(tallState, "more"));

  // Every cell with markup, so each is converted from its row.
  for (const [cols, count] of [[200, 50], [400, 50], [30, 2000], [30, 4000]]) {
    const line = (cells: string[]) => `| ${cells.join(" | ")} |`;
    const each = Array.from({ length: cols }, (_, c) => c);
    const body = Array.from({ length: count }, (_, r) => line(each.map((c) => `**${r}** [${c}](u)`)));
    const text = [line(each.map((c) => `h${c}`)), line(each.map(() => "---")), ...body].join("\n");
    const wide = EditorState.create({ doc: text, selection: EditorSelection.single(0, text.length), extensions: [editorMarkdown()] });
    ensureSyntaxTree(wide, text.length);
    timeRuns(`plainTextOf, a table of ${count} rows of ${cols} cells (${text.length} characters)`, 3, () => plainTextOf(wide, "plain"));
  }
});
