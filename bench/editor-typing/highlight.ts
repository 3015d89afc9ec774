// The highlighter's cost alone, in node, run by hand: node_modules/.bin/jiti bench/editor-typing/highlight.ts
// Styles 3,000 characters at the start, middle and end of the benchmark's document, fully parsed, with
// CodeMirror's walk and with the editor's own.
import { EditorState } from "@codemirror/state";
import { ensureSyntaxTree } from "@codemirror/language";
import { highlightTree } from "@lezer/highlight";
import { highlightRange } from "../../src/editor/core/highlight";
import { editorMarkdown } from "../../src/editor/syntax/markdown";
import { liveHighlight } from "../../src/editor/core/theme";
import { benchDocument } from "./doc";

const doc = benchDocument();
const state = EditorState.create({ doc, extensions: [editorMarkdown()] });
const tree = ensureSyntaxTree(state, doc.length, 1e9)!;
const walks = { codemirror: highlightTree, own: highlightRange };
for (const [name, walk] of Object.entries(walks)) {
  const row: string[] = [];
  for (const [place, at] of [["start", 0], ["middle", doc.length >> 1], ["end", doc.length - 3000]] as const) {
    const times: number[] = [];
    for (let i = 0; i < 200; i++) {
      const t0 = performance.now();
      walk(tree, liveHighlight, () => {}, at, at + 3000);
      times.push(performance.now() - t0);
    }
    times.sort((a, b) => a - b);
    row.push(`${place} ${times[100]!.toFixed(3)} ms`);
  }
  console.log(`${name.padEnd(10)} ${row.join(", ")}`);
}
