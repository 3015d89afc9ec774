// Link completion over a large home, run by hand:
//   JITI_JSX=1 node_modules/.bin/jiti bench/link-completion/run.ts
// "[[" queries typed one key at a time over 10,000 home paths: the whole completion source
// (query parsing, ranking, option texts) against a bare fuzzyFilter of the same paths.
import { CompletionContext, type CompletionResult } from "@codemirror/autocomplete";
import { EditorState } from "@codemirror/state";
import { linkCompletionSource } from "../../src/editor/live/linksCompletion";
import { fuzzyFilter } from "../../src/workspace/fuzzy";

const WORDS = ["notes", "daily", "project", "meeting", "draft", "ideas", "journal", "recipes", "travel", "reading"];
const files: string[] = [];
for (let i = 0; i < 10000; i++) {
  const a = WORDS[i % 10];
  const b = WORDS[Math.floor(i / 10) % 10];
  files.push(`${a}/${b}-${Math.floor(i / 100)}/${WORDS[(i * 7) % 10]} ${i}.md`);
}

const QUERIES = ["meeting", "drjou", "travel 42", "zzz", "ideas/reading"];
const source = linkCompletionSource({ docDir: "/home/notes", getFolder: () => "/home", listFiles: async () => files });

async function perKey(query: string, run: (q: string) => Promise<unknown> | unknown): Promise<number[]> {
  const times: number[] = [];
  for (let n = 1; n <= query.length; n++) {
    const q = query.slice(0, n);
    const t0 = performance.now();
    await run(q);
    times.push(performance.now() - t0);
  }
  return times;
}

const stats = (xs: number[]) => {
  const s = [...xs].sort((a, b) => a - b);
  return { mean: xs.reduce((a, b) => a + b, 0) / xs.length, p95: s[Math.floor(s.length * 0.95)], max: s[s.length - 1] };
};

async function measure(label: string, run: (q: string) => Promise<unknown> | unknown) {
  for (const q of QUERIES) await perKey(q, run); // warm-up
  const all: number[] = [];
  for (let r = 0; r < 5; r++) for (const q of QUERIES) all.push(...(await perKey(q, run)));
  const s = stats(all);
  console.log(`${label.padEnd(22)} mean ${s.mean.toFixed(2)} ms  p95 ${s.p95.toFixed(2)} ms  max ${s.max.toFixed(2)} ms  (${all.length} keys)`);
}

await measure("link completion", async (q) => {
  const doc = "[[" + q;
  const state = EditorState.create({ doc, selection: { anchor: doc.length } });
  const r = (await source(new CompletionContext(state, doc.length, false))) as CompletionResult | null;
  return r?.options.length;
});
await measure("bare fuzzyFilter", (q) => fuzzyFilter(files, q, (p) => p).length);
