// The heading-index rows of the editor-model benchmarks, shared by the Node
// run (run.mjs) and the run in WebKit's own engine (webkit.mjs).
import { EditorState, Text } from "@codemirror/state";
import { headingIndexOf } from "../../src/editor/syntax/headingIndex";
import { buildHeadingIndex } from "../../src/editor/syntax/headings";

export type Timer = (label: string, runs: number, fn: () => void) => void;

/** A timer that logs the median, mean and least of its runs after one warm-up run. */
export function timer(log: (line: string) => void): Timer {
  return (label, runs, fn) => {
    fn();
    const samples: number[] = [];
    for (let i = 0; i < runs; i++) {
      const t0 = performance.now();
      fn();
      samples.push(performance.now() - t0);
    }
    samples.sort((a, b) => a - b);
    const median = samples[Math.floor(samples.length / 2)];
    const mean = samples.reduce((a, b) => a + b, 0) / samples.length;
    log(
      `${label.padEnd(48)} median ${median.toFixed(2)} ms  mean ${mean.toFixed(2)} ms  min ${samples[0].toFixed(2)} ms  (${runs} runs)`,
    );
  };
}

/** A 1 MB document: front matter, then sections with headings, lists, fences and tables. */
export function benchDocument(): string {
  const section = (i: number) =>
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
  return parts.join("");
}

export function headingRows(time: Timer, doc: string): void {
  // Different texts in turn, so the one-entry memo never answers; each is
  // built by join, flat like the editor's document text.
  const variants = Array.from({ length: 4 }, (_, i) => [doc, "x".repeat(i + 1)].join(""));
  let n = 0;
  time("buildHeadingIndex (1 MB)", 40, () => {
    if (buildHeadingIndex(variants[n++ % variants.length]).length === 0) throw new Error("no headings");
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
  time("buildHeadingIndex (1 MB, same text)", 40, () => buildHeadingIndex(doc));
  let state = EditorState.create({ doc });
  time("headingIndexOf after a keystroke (1 MB)", 40, () => {
    state = state.update({ changes: { from: state.doc.length, insert: "x" } }).state;
    headingIndexOf(state);
  });
  // Typing near the top moves every heading after it.
  const top = state.doc.line(7).from;
  time("headingIndexOf, keystroke near the top (1 MB)", 40, () => {
    state = state.update({ changes: { from: top, insert: "x" } }).state;
    headingIndexOf(state);
  });
  // Typing in a heading changes the headings: a full scan of the document.
  const inHeading = state.doc.line(5).to;
  time("headingIndexOf, keystroke in a heading (1 MB)", 40, () => {
    state = state.update({ changes: { from: inHeading, insert: "x" } }).state;
    headingIndexOf(state);
  });
  // Documents that share nothing with one indexed before.
  const fresh = Array.from({ length: 41 }, () => EditorState.create({ doc: Text.of(doc.split("\n")) }));
  let f = 0;
  time("headingIndexOf, new document (1 MB)", 40, () => {
    if (headingIndexOf(fresh[f++]).length === 0) throw new Error("no headings");
  });
  // A changelog: a few texts under many versions, so most anchors need the
  // duplicate tables.
  const changelog = Array.from({ length: 2000 }, (_, i) => `## v1.${i}\n\n### Added\n\n- a\n\n### Fixed\n\n- b\n`).join("\n");
  const logs = Array.from({ length: 4 }, (_, i) => [changelog, "x".repeat(i + 1)].join(""));
  time("buildHeadingIndex (changelog, 6000 headings)", 40, () => buildHeadingIndex(logs[n++ % logs.length]));
}
