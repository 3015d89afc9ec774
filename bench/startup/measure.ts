// Starts Quillory on a small note and the bare window N times each, alternating, and reports the
// median time from process start to the page's first contentful paint, to the note drawn in the
// page's first frame (before the editor loads), to the editor's first frame that shows the note's
// text (the bare window's first content is its text), the page's start-up marks,
// and the resident memory of each process tree (after the page has painted and settled a second).
// Run through bench/startup/run (it provides Xvfb, a session bus and the bare window).
import { spawn, execFileSync } from "node:child_process";
import { readFileSync, mkdtempSync, rmSync, mkdirSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { launchOnNote } from "./launched";

const N = Number(process.env.N ?? 10);
const BARE = process.env.BARE_BIN ?? "";
const SETTLE_MS = 1000;

const clk = Number(execFileSync("getconf", ["CLK_TCK"]).toString().trim());
// A process's start in epoch ms, to a clock tick: its start since boot against the uptime now
// (the boot time /proc/stat gives is whole seconds, up to a second off for every process alike).
const startEpochMs = (pid: number) => {
  const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
  const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
  const uptime = Number(readFileSync("/proc/uptime", "utf8").split(" ")[0]);
  return Date.now() - (uptime - Number(fields[19]) / clk) * 1000;
};
const children = (pid: number): number[] => {
  try {
    return readFileSync(`/proc/${pid}/task/${pid}/children`, "utf8").trim().split(/\s+/).filter(Boolean).map(Number);
  } catch {
    return [];
  }
};
// The resident memory of a process tree, KiB: in all, and by process name, split into anonymous
// (heaps), file-backed (libraries, the program's own file) and shared memory.
type Part = { rss: number; anon: number; file: number; shmem: number };
const treeMemory = (pid: number): { rss: number; parts: Record<string, Part> } => {
  const parts: Record<string, Part> = {};
  let rss = 0;
  const todo = [pid];
  while (todo.length) {
    const p = todo.pop()!;
    try {
      const roll = readFileSync(`/proc/${p}/smaps_rollup`, "utf8");
      const kb = (key: string) => Number(new RegExp(`^${key}:\\s+(\\d+)`, "m").exec(roll)?.[1] ?? 0);
      const name = readFileSync(`/proc/${p}/comm`, "utf8").trim();
      const part = (parts[name] ??= { rss: 0, anon: 0, file: 0, shmem: 0 });
      const shmem = kb("Shmem");
      part.rss += kb("Rss");
      part.anon += kb("Anonymous");
      part.shmem += shmem;
      part.file += kb("Rss") - kb("Anonymous") - shmem;
      rss += kb("Rss");
    } catch {}
    todo.push(...children(p));
  }
  return { rss, parts };
};
const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));
const median = (xs: number[]) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

const MARKS = ["html-parsed", "main-start", "react-render-called", "app-mounted", "content-visible", "editor-ready"];

type QuilloryRun = { ms: number; text: number; note: number | null; rss: number; parts: Record<string, Part>; marks: Record<string, number> };

async function quillory(bin?: string): Promise<QuilloryRun> {
  const { app, pid: programPid } = await launchOnNote(bin);
  try {
    const at = (await app.browser.waitUntil(
      () =>
        app.browser.execute((marks: string[]) => {
          const w = window as unknown as { __qlFirstText?: number; __qlFirstNote?: { drawnAt: number } };
          // The first contentful paint where WebKit reports one, else the end of the load event.
          const e = performance.getEntriesByName("first-contentful-paint")[0];
          const n = performance.getEntriesByType("navigation")[0] as PerformanceNavigationTiming | undefined;
          const fcp = e ? e.startTime : n && n.loadEventEnd > 0 ? n.loadEventEnd : undefined;
          if (fcp === undefined || w.__qlFirstText === undefined) return false;
          if (!document.querySelector(".cm-content")?.textContent?.includes("Groceries")) return false;
          const page: Record<string, number> = {};
          for (const m of marks) {
            const t = performance.getEntriesByName("ql:" + m)[0]?.startTime;
            if (t !== undefined) page[m] = performance.timeOrigin + t;
          }
          const note = w.__qlFirstNote ? performance.timeOrigin + w.__qlFirstNote.drawnAt : null;
          return { fcp: performance.timeOrigin + fcp, text: performance.timeOrigin + w.__qlFirstText, note, origin: performance.timeOrigin, page };
        }, MARKS),
      { timeout: 30000, interval: 100 },
    )) as { fcp: number; text: number; note: number | null; origin: number; page: Record<string, number> };
    const pid = programPid();
    const start = startEpochMs(pid!);
    await sleep(SETTLE_MS);
    const marks: Record<string, number> = { "page-origin": at.origin - start };
    for (const [k, v] of Object.entries(at.page)) marks[k] = v - start;
    return { ms: at.fcp - start, text: at.text - start, note: at.note === null ? null : at.note - start, ...treeMemory(pid!), marks };
  } finally {
    await app.stop();
    app.cleanup();
  }
}

async function bare() {
  const root = mkdtempSync(path.join(os.tmpdir(), "quillory-bench-"));
  for (const d of ["home", "data", "cache", "config"]) mkdirSync(path.join(root, d));
  const child = spawn(BARE, [], {
    env: { ...process.env, HOME: path.join(root, "home"), XDG_DATA_HOME: path.join(root, "data"),
           XDG_CACHE_HOME: path.join(root, "cache"), XDG_CONFIG_HOME: path.join(root, "config") },
    stdio: ["ignore", "pipe", "ignore"],
  });
  try {
    const [fcp, origin] = await new Promise<[number, number]>((resolve, reject) => {
      let out = "";
      const t = setTimeout(() => reject(new Error("the bare window did not paint")), 30000);
      child.stdout!.on("data", (b: Buffer) => {
        out += b;
        const m = /fcp ([\d.]+) ([\d.]+)/.exec(out);
        if (m) {
          clearTimeout(t);
          resolve([Number(m[1]), Number(m[2])]);
        }
      });
    });
    const start = startEpochMs(child.pid!);
    await sleep(SETTLE_MS);
    return { ms: fcp - start, origin: origin - start, ...treeMemory(child.pid!) };
  } finally {
    child.kill("SIGTERM");
    await new Promise((r) => child.once("exit", r));
    // Its web processes may still be writing their caches as it ends: a folder left behind is no failure.
    try {
      rmSync(root, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
    } catch {
      // a temporary folder left behind
    }
  }
}

// BEFORE_BIN names a second build of the program (the one before a change), started in turn.
const BEFORE = process.env.BEFORE_BIN;

async function main() {
  const runs: Record<string, QuilloryRun[]> = { quillory: [], before: [] };
  const bares: { ms: number; origin: number; rss: number; parts: Record<string, Part> }[] = [];
  const loads: number[] = [];
  for (let i = 0; i < N; i++) {
    loads.push(os.loadavg()[0]!);
    bares.push(await bare());
    runs.quillory.push(await quillory());
    if (BEFORE) runs.before.push(await quillory(BEFORE));
    process.stderr.write(".");
  }
  process.stderr.write("\n");
  const b = { ms: median(bares.map((r) => r.ms)), rss: median(bares.map((r) => r.rss)) / 1024 };
  console.log(`runs: ${N} each; load average (1 min) ${Math.min(...loads).toFixed(1)}–${Math.max(...loads).toFixed(1)}, median ${median(loads).toFixed(1)}`);
  console.log(`bare window: first content, median ${b.ms.toFixed(0)} ms (page origin ${median(bares.map((r) => r.origin)).toFixed(0)}); resident memory ${b.rss.toFixed(1)} MiB`);
  for (const [name, rs] of Object.entries(runs)) {
    if (rs.length === 0) continue;
    const label = name === "before" ? `before (${BEFORE})` : "quillory";
    const ms = median(rs.map((r) => r.ms));
    const text = median(rs.map((r) => r.text));
    const rss = median(rs.map((r) => r.rss)) / 1024;
    console.log(`${label}: first content, median ${ms.toFixed(0)} ms (${(ms / b.ms).toFixed(2)}× bare)`);
    const notes = rs.map((r) => r.note).filter((n): n is number => n !== null);
    if (notes.length > 0) {
      const note = median(notes);
      console.log(`${label}: the note drawn in the page's first frame (${notes.length} of ${rs.length} runs), median ${note.toFixed(0)} ms (${(note / b.ms).toFixed(2)}× bare)`);
    }
    console.log(`${label}: the editor's first frame with the document's text, median ${text.toFixed(0)} ms (${(text / b.ms).toFixed(2)}× bare); each: ${rs.map((r) => r.text.toFixed(0)).join(" ")}`);
    console.log(`${label}: the document's text after the page's time origin, median ${median(rs.map((r) => r.text - r.marks["page-origin"])).toFixed(0)} ms`);
    console.log(`${label}: resident memory, median ${rss.toFixed(1)} MiB (${(rss / b.rss).toFixed(2)}× bare)`);
    const names = [...new Set(rs.flatMap((r) => Object.keys(r.marks)))];
    console.log(`${label}: page marks since process start, median: ` + names.map((m) => `${m}=${median(rs.map((r) => r.marks[m]).filter((v) => v !== undefined)).toFixed(0)}`).join(" ") + ` text=${text.toFixed(0)}`);
  }
  console.log(`bare window each: ${bares.map((r) => r.ms.toFixed(0)).join(" ")}`);
  // Where the memory lives: each process's median, MiB.
  const mib = (kb: number) => (kb / 1024).toFixed(1);
  const breakdown = (label: string, rs: { parts: Record<string, Part> }[]) => {
    const names = [...new Set(rs.flatMap((r) => Object.keys(r.parts)))];
    const of = (n: string, k: keyof Part) => median(rs.map((r) => r.parts[n]?.[k] ?? 0));
    console.log(`${label}, resident memory by process (MiB, median): ` + names.map((n) => `${n} ${mib(of(n, "rss"))} (anonymous ${mib(of(n, "anon"))}, file ${mib(of(n, "file"))}, shared ${mib(of(n, "shmem"))})`).join("; "));
  };
  breakdown("bare window", bares);
  for (const [name, rs] of Object.entries(runs)) if (rs.length) breakdown(name === "before" ? "before" : "quillory", rs);
}

main().then(
  () => process.exit(0),
  (e) => {
    console.error(e);
    process.exit(1);
  },
);
