// Where the resident memory goes with a 1 MiB document open: every process of the program's tree
// (its own UI process, the web process, the network process) against MiniBrowser showing the
// bare CodeMirror page of bench/editor-typing, each without a document and with it, read 1.5 s
// after the document is drawn (the figure bench/editor-typing reports) and again once it settled.
// Run through bench/memory/run (it provides Xvfb and a session bus).
import os from "node:os";
import { programPids, type Browser } from "../../e2e/harness";
import { buildBarePage, openBarePage, startProgram, within } from "../editor-typing/windows";
import { benchDocument } from "../editor-typing/doc";
import { treeMemory, type ProcMemory } from "./procs";

const ROUNDS = Number(process.env.ROUNDS ?? 2);
// The most seconds to wait for the memory to settle after the document is drawn: the program
// keeps finding its blocks and collecting garbage for half a minute after opening a long document.
const SETTLE_S = Number(process.env.SETTLE_S ?? 120);
const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));
const started = Date.now();
const progress = (what: string) => console.error(`[${((Date.now() - started) / 1000).toFixed(0)} s] ${what}`);
const load = () => os.loadavg().map((l) => l.toFixed(1)).join(" ");


interface Automation {
  runCommand(id: string, ctx: unknown): Promise<boolean>;
}

/** A process's part in the tree: the tree's root is the UI process, the rest go by their names. */
const role = (p: ProcMemory, root: number) =>
  p.pid === root ? "ui" : p.name === "WebKitWebProces" ? "web" : p.name === "WebKitNetworkPr" ? "network" : p.name;

type Reading = Map<string, ProcMemory>;

function reading(root: number): Reading {
  const out: Reading = new Map();
  for (const p of treeMemory(root)) {
    const r = role(p, root);
    const had = out.get(r);
    // Several processes of one kind (e.g. two bubblewrap helpers) are added up.
    out.set(r, had ? { ...had, rss: had.rss + p.rss, anon: had.anon + p.anon, file: had.file + p.file, shmem: had.shmem + p.shmem, pss: had.pss + p.pss } : p);
  }
  return out;
}

/** The page's own view of its size: elements in the document and the editor's drawn lines. */
const pageCounts = (browser: Browser) =>
  within("counting the page", () =>
    browser.execute(() => ({ elements: document.getElementsByTagName("*").length, lines: document.querySelectorAll(".cm-line").length })),
  );

/** `at`: seconds after the document was drawn, where it is not the stage's name. */
type Stage = { reading: Reading; counts: { elements: number; lines: number }; at?: number };

/**
 * The tree's memory 1.5 s after the document was drawn, as bench/editor-typing reads it, and once
 * settled: read every 2 s until five readings in a row lie within 2 MiB (at most SETTLE_S seconds).
 */
async function readingsAfterOpening(pid: number, browser: Browser): Promise<Record<string, Stage>> {
  await sleep(1500);
  const early = { reading: reading(pid), counts: await pageCounts(browser) };
  const total = () => treeMemory(pid).reduce((sum, p) => sum + p.rss, 0);
  const recent: number[] = [];
  const start = Date.now();
  while (Date.now() - start < SETTLE_S * 1000) {
    await sleep(2000);
    recent.push(total());
    if (recent.length > 5) recent.shift();
    if (recent.length === 5 && Math.max(...recent) - Math.min(...recent) <= 2) break;
  }
  const settledAt = 1.5 + (Date.now() - start) / 1000;
  return { "1 MiB, 1.5 s": early, "1 MiB, settled": { reading: reading(pid), counts: await pageCounts(browser), at: settledAt } };
}

async function program(doc: string): Promise<Record<string, Stage>> {
  const { app, big } = await startProgram(doc);
  try {
    await sleep(1500);
    const pid = programPids(app.dirs.home)[0]!;
    const out: Record<string, Stage> = {};
    out["small.md"] = { reading: reading(pid), counts: await pageCounts(app.browser) };
    await within("opening the document", () =>
      app.browser.executeAsync(
        (p: string, marker: string, done: (r: unknown) => void) => {
          const auto = (window as unknown as { __qlAutomation: Automation }).__qlAutomation;
          void auto.runCommand("file.openPath", { path: p });
          const check = () => {
            if (document.querySelector(".cm-content")?.textContent?.includes(marker)) done(true);
            else requestAnimationFrame(check);
          };
          requestAnimationFrame(check);
        },
        big,
        // The document's last quote: its source shows live or not, where a table row's may not.
        "A quote with",
      ),
    );
    return { ...out, ...(await readingsAfterOpening(pid, app.browser)) };
  } finally {
    await within("stopping the program", () => app.stop(), 30).catch((e) => progress((e as Error).message));
    app.cleanup();
  }
}

async function bare(url: string, withDoc: boolean): Promise<Record<string, Stage>> {
  const mini = await openBarePage(withDoc ? url : url + "#empty");
  try {
    const pid = mini.pid();
    if (!withDoc) await sleep(1500);
    if (!withDoc) return { empty: { reading: reading(pid), counts: await pageCounts(mini.browser) } };
    // Shown at its end, where the program opens a document.
    await within("showing the end", () =>
      mini.browser.execute(() => {
        const w = window as unknown as { __select(a: number): boolean; __length(): number };
        return w.__select(w.__length());
      }),
    );
    return await readingsAfterOpening(pid, mini.browser);
  } finally {
    await mini.stop();
  }
}

const median = (xs: number[]) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2]! : (s[s.length / 2 - 1]! + s[s.length / 2]!) / 2;
};
const range = (xs: number[]) => `${median(xs).toFixed(1)} (${Math.min(...xs).toFixed(0)}–${Math.max(...xs).toFixed(0)})`;

function report(side: string, runs: Record<string, Stage>[]) {
  for (const stage of Object.keys(runs[0]!)) {
    const stages = runs.map((r) => r[stage]!);
    const roles = [...new Set(stages.flatMap((s) => [...s.reading.keys()]))];
    const total = (s: Stage) => [...s.reading.values()].reduce((sum, p) => sum + p.rss, 0);
    console.log(
      `${side}, ${stage}${stages[0]!.at === undefined ? "" : ` (at ${stages.map((s) => s.at!.toFixed(0)).join(", ")} s)`}: total RSS ${range(stages.map(total))} MiB; elements ${median(stages.map((s) => s.counts.elements))}, lines ${median(stages.map((s) => s.counts.lines))}`,
    );
    for (const r of roles) {
      const of = (f: keyof ProcMemory) => stages.map((s) => Number(s.reading.get(r)?.[f] ?? 0));
      console.log(
        `  ${r.padEnd(16)} rss ${range(of("rss")).padEnd(16)} anon ${range(of("anon")).padEnd(16)} file ${range(of("file")).padEnd(16)} shmem ${range(of("shmem")).padEnd(14)} pss ${range(of("pss"))}`,
      );
    }
  }
}

async function main() {
  const doc = benchDocument();
  console.log(`document: ${(doc.length / 1024).toFixed(0)} KiB; ${ROUNDS} rounds; load ${load()}`);
  const page = await buildBarePage();
  const runs = { program: [] as Record<string, Stage>[], bare: [] as Record<string, Stage>[] };
  try {
    for (let round = 1; round <= ROUNDS; round++) {
      runs.bare.push({ ...(await bare(page.url, false)), ...(await bare(page.url, true)) });
      runs.program.push(await program(doc));
      progress(`round ${round} done`);
    }
  } finally {
    page.remove();
  }
  console.log("MiB, median (min–max) over the rounds");
  report("bare page", runs.bare);
  report("program", runs.program);
  const at = (side: Record<string, Stage>[], stage: string) =>
    median(side.map((r) => [...r[stage]!.reading.values()].reduce((sum, p) => sum + p.rss, 0)));
  for (const stage of ["1 MiB, 1.5 s", "1 MiB, settled"]) {
    console.log(`ratio program / bare, ${stage}: ${(at(runs.program, stage) / at(runs.bare, stage)).toFixed(2)}`);
  }
  console.log(`document's own cost: program ${(at(runs.program, "1 MiB, 1.5 s") - at(runs.program, "small.md")).toFixed(1)} MiB, bare ${(at(runs.bare, "1 MiB, 1.5 s") - at(runs.bare, "empty")).toFixed(1)} MiB; load ${load()}`);
}

main().then(
  () => process.exit(0),
  (e) => {
    console.error(e);
    process.exit(1);
  },
);
