// Keys other than plain typing in long documents, in the real window, one fresh program per case:
// the keys are pressed as soon as the document is shown, while the document's own parse may not
// have reached the cursor. Per case: key-to-frame p50/p95 and the longest, the longest frame gap
// and the longest wait for a trivial script. Run through bench/big-doc/run (KEYS=1; QUIET_MS=3000
// leaves the page alone that long before the keys).
import { installFrameGapProbe, installKeyProbe, latencySummary, takeFrameGap, takeKeyLatencies } from "../keyLatency";
import { apiReference, DENSE_LINES, longHeadings, longTable, type DenseKind } from "../../e2e/largeDocument";
import { within } from "../editor-typing/windows";
import { openNote, runCases, watched } from "./window";

const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));
type Auto = { __qlAutomation: { editorState(): Promise<{ currentEditor(): { view: any; getDoc(): string; setMode(m: string): void } | null }> } };

interface Case {
  name: string;
  text: string;
  /** The cursor's place: the end of the first line that starts with this text, or the end. */
  at?: string;
  keys: (string | string[])[];
  /** The mode the keys are typed in (live without it); the mode switches are timed too. */
  mode?: "source";
}

// Bold on and off, a new list item, indented and out again, and its marker taken back.
const LIST_KEYS: (string | string[])[] = [["Control", "b"], ["Control", "b"], "Enter", "Tab", ["Shift", "Tab"], "Backspace", "Backspace"];
const formulas = "# Formulas\n\n" + "$a$ ".repeat(2000) + "\n\nAfter.\n";

const CASES: Case[] = [
  ...(process.env.SIZES_MB ?? "2").split(/\s+/).filter(Boolean).map((mb) => ({
    name: `an API reference of ${mb} MB, keys in a list at its end`,
    text: apiReference(Number(mb) * 1_000_000) + "- the last item",
    keys: [...LIST_KEYS, ...LIST_KEYS, ...LIST_KEYS],
  })),
  { name: "2,000 inline formulas on one line, typing at its end", text: formulas, at: "$a$", keys: Array(20).fill("x") },
  ...(Object.keys(DENSE_LINES) as DenseKind[]).map((k) => ({
    name: `a line dense with marks (${k}), typing at its end`,
    text: "# Dense\n\nDense: " + DENSE_LINES[k].trimEnd() + "\n\nAfter.\n",
    at: "Dense:",
    keys: Array(20).fill("x"),
  })),
  { name: "100 headings of 10,000 characters, typing at the end of the 50th in source mode", text: longHeadings(), at: "# 49 ", keys: Array(20).fill("x"), mode: "source" as const },
  { name: "a table of 250 rows, keys on the line after it", text: longTable(250), at: "After the table.", keys: Array(20).fill("x") },
  { name: "a table of 10,000 rows, keys in a row in its middle", text: longTable(10_000), at: "| 5000 |", keys: Array(20).fill("x") },
  { name: "one plain line of 1 MB, typing at its end", text: "# One line\n\n" + "word ".repeat(200_000) + "\n\nAfter.\n", at: "word", keys: Array(20).fill("x") },
  { name: "100,000 thematic breaks, keys at the end", text: "# Rules\n\n" + "---\n".repeat(100_000) + "after", keys: [...Array(10).fill("x"), "Enter", "Backspace", ["Control", "b"]] },
  { name: "a lazy quote of 50,000 lines, keys at its end", text: "> quote\n" + "lazy line\n".repeat(50_000) + "last", keys: [...Array(10).fill("x"), "Enter", "Backspace", ["Control", "b"]] },
];

/**
 * Where a key's time goes: an insert at the cursor dispatched by script, the script's own time
 * (the editor's update and its writes to the page) and the time to the frame after it (style,
 * layout and paint); medians of 10.
 */
async function split(a: Awaited<ReturnType<typeof openNote>>): Promise<string> {
  const r = await a.browser.executeAsync((done: (r: number[]) => void) => {
    void (window as unknown as Auto).__qlAutomation.editorState().then(async (m) => {
      const view = m.currentEditor()!.view;
      const script: number[] = [];
      const frame: number[] = [];
      for (let i = 0; i < 10; i++) {
        await new Promise((r) => setTimeout(r, 100));
        const head = view.state.selection.main.head;
        const t0 = performance.now();
        view.dispatch({ changes: { from: head, insert: "y" }, selection: { anchor: head + 1 }, userEvent: "input.type" });
        const t1 = performance.now();
        await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
        script.push(t1 - t0);
        frame.push(performance.now() - t1);
      }
      const median = (v: number[]) => v.sort((x, y) => x - y)[5]!;
      done([median(script), median(frame)]);
    });
  });
  return `; a key by script: its script ${r[0]!.toFixed(1)} ms, then ${r[1]!.toFixed(1)} ms to the frame after`;
}

/** Four switches of mode, there and back twice, each timed from the call to the frame after it. */
async function switches(a: Awaited<ReturnType<typeof openNote>>, mode: string): Promise<string> {
  const r = await a.browser.executeAsync((mode: string, done: (r: number[]) => void) => {
    void (window as unknown as Auto).__qlAutomation.editorState().then(async (m) => {
      const editor = m.currentEditor()!;
      const other = mode === "live" ? "source" : "live";
      const out: number[] = [];
      for (const to of [other, mode, other, mode]) {
        await new Promise((r) => setTimeout(r, 300));
        const t0 = performance.now();
        editor.setMode(to);
        await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
        out.push(performance.now() - t0);
      }
      done(out);
    });
  }, mode);
  return `; mode switches ${r.map((x) => x.toFixed(0)).join(", ")} ms`;
}

async function once(c: Case): Promise<string> {
  const a = await openNote(c.text);
  try {
    await a.browser.executeAsync((at: string | null, mode: string, done: () => void) => {
      void (window as unknown as Auto).__qlAutomation.editorState().then((m) => {
        m.currentEditor()!.setMode(mode);
        const view = m.currentEditor()!.view;
        const doc: string = view.state.doc.toString();
        const start = at === null ? doc.length : doc.indexOf("\n" + at) + 1;
        const pos = at === null ? start : view.state.doc.lineAt(start).to;
        view.dispatch({ selection: { anchor: pos }, scrollIntoView: true });
        view.focus();
        requestAnimationFrame(() => setTimeout(done, 0));
      });
    }, c.at ?? null, c.mode ?? "live");
    await installKeyProbe(a.browser);
    await installFrameGapProbe(a.browser);
    // QUIET_MS=n: the page left alone that long first, its longest frame gap then reported apart.
    const quiet = Number(process.env.QUIET_MS ?? 0);
    let before = "";
    if (quiet) {
      await sleep(quiet);
      before = `; longest frame gap in the ${quiet} ms before the keys ${(await takeFrameGap(a.browser)).toFixed(0)} ms`;
    }
    const { ping } = await watched(a, async () => {
      for (const k of c.keys) {
        await within("a key", () => a.browser.keys(k), 300);
        await sleep(100);
      }
      await sleep(1000);
    });
    const keys = latencySummary(await takeKeyLatencies(a.browser));
    const gap = await takeFrameGap(a.browser);
    return `${c.name}: keys ${keys}; longest frame gap ${gap.toFixed(0)} ms; longest script wait ${ping} ms${before}${await split(a)}${await switches(a, c.mode ?? "live")}`;
  } finally {
    await a.stop();
    a.cleanup();
  }
}

await runCases(CASES, once);
