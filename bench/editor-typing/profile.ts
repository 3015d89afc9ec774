// Where a key's time goes in the program, run by hand: PROFILE_KEYS=40 bench/editor-typing/profile
// (BUILD=build, MODE=source|live; also `PROFILE=1 bench/editor-typing/run`). Opens the typing
// benchmark's document as measure.ts does, types at the start, middle and end, and prints per
// place the time per key of each step (steps.ts: each state field and computed facet, each view
// plugin, the update listeners and the host's callbacks, the parse, the view's own update, DOM
// update and measure, layout reads forced outside the measure), the key's span split at the
// input event, the DOM change and the next two frames, and every task of 8 ms or more.
// BARE=0 leaves out the same split of the bare page; DOC=formulas types in a line of 2,000 formulas, DOC=table in and after a table of 10,000 rows, DOC=codes|strong|cjk in a line dense with those marks, DOC=headings in 100 headings of 10,000 characters; SIDEBAR=1 shows the outline panel. Build the bundle unminified (`npx vite build --minify false ...`) to read the steps' names.
import { execFileSync } from "node:child_process";
import os from "node:os";
import { quantile } from "../keyLatency";
import { DENSE_LINES, longHeadings, longTable, type DenseKind } from "../../e2e/largeDocument";
import { benchDocument, FIRST_LINE } from "./doc";
import { installSteps } from "./steps";
import { buildBarePage, openBarePage, openBig, startProgram } from "./windows";

const KEYS = Number(process.env.PROFILE_KEYS ?? 40);
const MODE = process.env.MODE ?? "source";
// Steps under this many ms per key are left out of the listing.
const SHOW_MS = Number(process.env.SHOW_MS ?? 0.1);
// DETAIL=1 also times the view's and the range sets' own methods.
const DETAIL = process.env.DETAIL === "1";
const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));
type Auto = { __qlAutomation: { runCommand(id: string, ctx: unknown): Promise<boolean>; editorState(): Promise<typeof import("../../src/editor/core/state")> } };
type Entry = [number, number, number];


type Browser = Awaited<ReturnType<typeof startProgram>>["app"]["browser"];

/** Types at the three places and prints each one's split. */
async function profilePlaces(browser: Browser, who: string, length: number, select: (anchor: number) => Promise<unknown>) {
  // The keys typed at a place moved the text after it on: the later places follow it.
  let typed = 0;
  for (const [place, at] of [["start", FIRST_LINE.length], ["middle", length >> 1], ["end", length]] as const) {
    await select(at + typed);
    typed += KEYS;
    await sleep(300);
    await browser.execute(() => void Object.assign(window, { __prof: {}, __tasks: [], __phases: [] }));
    const t0 = Date.now();
    for (let i = 0; i < KEYS; i++) await browser.keys(i % 10 === 9 ? " " : "x");
    const secs = (Date.now() - t0) / 1000;
    await sleep(300);
    const { prof, tasks, phases, info } = await browser.execute(() => {
      const w = window as unknown as { __prof: Record<string, Entry>; __tasks: string[]; __phases: number[][]; __viewInfo(): string };
      return { prof: w.__prof, tasks: w.__tasks, phases: w.__phases, info: w.__viewInfo() };
    });
    console.log(`${who} at the ${place}: ${KEYS} keys in ${secs.toFixed(1)} s, load ${os.loadavg()[0]!.toFixed(1)}; ${info}`);
    console.log(`  step: calls, ms per key, longest ms`);
    let total = 0;
    for (const [name, [n, sum, max]] of Object.entries(prof).sort((a, b) => b[1][1] - a[1][1])) {
      if (!name.startsWith("task:") && !name.startsWith("whole:")) total += sum;
      if (sum / KEYS >= SHOW_MS) console.log(`  ${name}: ${n}, ${(sum / KEYS).toFixed(2)}, ${max.toFixed(1)}`);
    }
    console.log(`  all steps (the tasks and whole updates that hold them left out): ${(total / KEYS).toFixed(1)} ms per key`);
    const names = ["keydown → input event", "keydown → DOM changed", "keydown → next frame", "keydown → frame after", "the next frame's style and layout"];
    names.forEach((name, i) => {
      const xs = phases.map((p) => (i === 4 ? p[5]! - p[3]! : p[i + 1]!)).filter((x) => Number.isFinite(x));
      console.log(`  ${name}: p50 ${quantile(xs, 0.5).toFixed(1)}, p95 ${quantile(xs, 0.95).toFixed(1)} ms (${xs.length} keys)`);
    });
    const counts = new Map<string, number[]>();
    for (const t of tasks) {
      const m = /^(.*) (\d+) ms$/.exec(t)!;
      (counts.get(m[1]!) ?? counts.set(m[1]!, []).get(m[1]!)!).push(Number(m[2]));
    }
    for (const [name, ds] of counts) console.log(`  task ${name}: ${ds.length}x, total ${ds.reduce((a, b) => a + b, 0)} ms, longest ${Math.max(...ds)}`);
  }
}

async function bare(doc: string) {
  const page = await buildBarePage(false);
  const mini = await openBarePage(page.url).catch((e) => {
    page.remove();
    throw e;
  });
  const { browser } = mini;
  try {
    const select = (a: number) => browser.execute((x: number) => (window as unknown as { __select(a: number): boolean }).__select(x), a);
    // The page starts with the benchmark's document; another one replaces it.
    await browser.execute((d: string) => {
      const v = (window as unknown as { __view: { state: { doc: { length: number; toString(): string } }; dispatch(s: object): void } }).__view;
      if (v.state.doc.toString() !== d) v.dispatch({ changes: { from: 0, to: v.state.doc.length, insert: d } });
    }, doc);
    // Parsed to its end first, as the program's view is after opening the document there.
    await select(doc.length);
    await sleep(1500);
    await browser.execute(
      (src: string, detail: boolean) => (0, eval)(`(${src})`)((window as unknown as { __view: unknown }).__view, detail),
      installSteps.toString(),
      DETAIL,
    );
    await profilePlaces(browser, "bare", doc.length, select);
  } finally {
    await mini.stop();
    page.remove();
  }
}

async function program(doc: string) {
  const { app, big } = await startProgram(doc);
  const { browser } = app;
  try {
    await openBig(browser, big);
    await browser.execute(async (mode: string, src: string, detail: boolean) => {
      const { currentEditor } = await (window as unknown as Auto).__qlAutomation.editorState();
      currentEditor()!.setMode(mode as "live");
      // The installer's own text, so it runs in the page as it is written.
      (0, eval)(`(${src})`)(currentEditor()!.view, detail);
    }, MODE, installSteps.toString(), DETAIL);
    const select = (a: number) =>
      browser.execute(async (x: number) => {
        const { currentEditor } = await (window as unknown as Auto).__qlAutomation.editorState();
        const view = currentEditor()!.view;
        view.dispatch({ selection: { anchor: Math.min(x, view.state.doc.length) }, scrollIntoView: true });
        view.focus();
      }, a);
    await profilePlaces(browser, `quillory (${MODE})`, doc.length, select);
    // SHOT=file.png: the window as the keys left it.
    if (process.env.SHOT) execFileSync("import", ["-window", "root", process.env.SHOT]);
  } finally {
    await app.stop();
    app.cleanup();
  }
}

async function main() {
  // DOC=formulas: one line of 2,000 inline formulas after the heading; DOC=table: a table of 10,000 rows.
  const doc =
    process.env.DOC === "formulas"
      ? `${FIRST_LINE}\n\nA quote with formulas: ${"$a$ ".repeat(2000)}`
      : process.env.DOC === "table"
        ? `${FIRST_LINE}\n\n${longTable(10_000)}\nA quote with the end.`
        : process.env.DOC === "headings"
          ? `${FIRST_LINE}\n\n${longHeadings()}\nA quote with the end.`
          : process.env.DOC && process.env.DOC in DENSE_LINES
            ? `${FIRST_LINE}\n\n${DENSE_LINES[process.env.DOC as DenseKind].trimEnd()}\n\nA quote with the end.`
            : benchDocument();
  if (process.env.BARE !== "0") await bare(doc);
  await program(doc);
}

main().then(() => process.exit(0), (e) => (console.error(e), process.exit(1)));
