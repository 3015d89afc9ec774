// From the screen alone, as a user sees it: the bare window and Quillory launched on a small
// note, N times each in turn, neither under the WebKit driver (its session set-up would hold
// Quillory's navigation back). A watcher (screen.c) counts the screen's dark pixels every few ms
// from the program's start. Reported, medians: the first content (the first ink at all), the
// first frame with the note's text (the first ink in the editor's text area, below the top bar and
// right of the side region; the bare window's only ink is its text), and when the screen last
// changed (settled), and the resident memory of each process tree then. Run through
// bench/startup/run, which builds both helpers.
import { execFileSync } from "node:child_process";
import { rmSync, writeFileSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { envFor, makeDirs, markVersionSeen } from "../../e2e/harness";

const N = Number(process.env.N ?? 10);
const WATCH = process.env.SCREEN_BIN!;
const BARE = process.env.BARE_BIN!;
const BINS: [string, string][] = [["quillory", process.env.QUILLORY_BIN!]];
if (process.env.BEFORE_BIN) BINS.push(["before", process.env.BEFORE_BIN]);
const SETTLE_MS = 2500;
const NOTE = "# Groceries\n\nMilk, eggs, and the bread from the corner shop.\n\n- [ ] apples\n- [x] coffee\n";
// Window `main` is 1100×760, centred on the 1280×1024 screen; the note's first lines show here.
const TEXT_AREA = `${90 + 150},${132 + 45},${1100 - 150},255`;

interface Seen {
  first: number;
  text: number;
  settled: number;
  /** Resident memory once settled, KiB: the tree's and each process name's. */
  rss: number;
  parts: Record<string, { rss: number; anon: number; file: number }>;
}

function watch(cmd: string[], region: string, env: Record<string, string>): Seen {
  const out = execFileSync(WATCH, [String(SETTLE_MS), "20000", ...cmd], {
    env: { ...env, REGION: region },
    encoding: "utf8",
  });
  const lines = out.trim().split("\n").filter(Boolean);
  const changes = lines
    .filter((l) => !l.startsWith("mem "))
    .map((l) => l.split(" ").map(Number) as [number, number, number]);
  const parts: Seen["parts"] = {};
  let rss = 0;
  for (const l of lines.filter((l) => l.startsWith("mem "))) {
    const [, name, r, anon, file] = l.split(" ");
    const part = (parts[name!] ??= { rss: 0, anon: 0, file: 0 });
    part.rss += Number(r);
    part.anon += Number(anon);
    part.file += Number(file);
    rss += Number(r);
  }
  const first = changes.find(([, ink]) => ink > 0)?.[0] ?? NaN;
  const text = changes.find(([, , inArea]) => inArea > 0)?.[0] ?? NaN;
  return { first, text, settled: changes.at(-1)?.[0] ?? NaN, rss, parts };
}

// The medians of each process's memory over the runs, MiB.
function memoryLine(rs: Seen[]): string {
  const names = [...new Set(rs.flatMap((r) => Object.keys(r.parts)))];
  const mib = (xs: number[]) => (median(xs) / 1024).toFixed(1);
  return names
    .map((n) => {
      const of = (k: "rss" | "anon" | "file") => mib(rs.map((r) => r.parts[n]?.[k] ?? 0));
      return `${n} ${of("rss")} (anonymous ${of("anon")}, file ${of("file")})`;
    })
    .join("; ");
}

function fresh(): { env: Record<string, string>; note: string; root: string } {
  const dirs = makeDirs();
  markVersionSeen(dirs.config);
  const note = path.join(dirs.home, "groceries.md");
  writeFileSync(note, NOTE);
  // As the tests start the program, but not driven: no automation hook.
  const env = envFor(dirs);
  delete env.QUILLORY_AUTOMATION;
  return { env, note, root: dirs.root };
}

// The program's web processes may still be writing their caches as it ends.
const remove = (root: string) => {
  try {
    rmSync(root, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
  } catch {
    // a temporary folder left behind
  }
};

const median = (xs: number[]) => {
  const s = xs.filter((x) => !Number.isNaN(x)).sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

const runs: Record<string, Seen[]> = { bare: [] };
for (const [name] of BINS) runs[name] = [];
const loads: number[] = [];
for (let i = 0; i < N; i++) {
  loads.push(os.loadavg()[0]!);
  {
    const f = fresh();
    runs.bare.push(watch([BARE], "0,0,10000,10000", f.env));
    remove(f.root);
  }
  for (const [name, bin] of BINS) {
    const f = fresh();
    runs[name].push(watch([bin, f.note], TEXT_AREA, f.env));
    remove(f.root);
  }
  process.stderr.write(".");
}
process.stderr.write("\n");
const bare = { first: median(runs.bare.map((r) => r.first)), settled: median(runs.bare.map((r) => r.settled)) };
console.log(`runs: ${N} each; load average (1 min) ${Math.min(...loads).toFixed(1)}–${Math.max(...loads).toFixed(1)}, median ${median(loads).toFixed(1)}`);
console.log(`bare window, from the screen: first content (its text) ${bare.first.toFixed(0)} ms, settled ${bare.settled.toFixed(0)} ms; each: ${runs.bare.map((r) => r.first.toFixed(0)).join(" ")}`);
const bareRss = median(runs.bare.map((r) => r.rss));
// Neither program driven, both read once the screen has been still for SETTLE_MS.
console.log(`bare window, resident memory once settled (not driven), median ${(bareRss / 1024).toFixed(1)} MiB: ${memoryLine(runs.bare)}`);
for (const [name, bin] of BINS) {
  const rs = runs[name];
  const m = (k: "first" | "text" | "settled") => median(rs.map((r) => r[k]));
  const x = (v: number) => `${v.toFixed(0)} ms (${(v / bare.first).toFixed(2)}× bare)`;
  console.log(`${name} (${bin}), from the screen: first content ${x(m("first"))}, the note's text ${x(m("text"))}, settled ${m("settled").toFixed(0)} ms`);
  console.log(`  the note's text, each: ${rs.map((r) => r.text.toFixed(0)).join(" ")}`);
  const rss = median(rs.map((r) => r.rss));
  console.log(`  resident memory once settled (not driven), median ${(rss / 1024).toFixed(1)} MiB (${(rss / bareRss).toFixed(2)}× bare): ${memoryLine(rs)}`);
}
