// The page's boot split by module, run by hand through bench/startup/profile: starts the program
// built with profile.config.ts (every module's top-level code between two time stamps) on a small
// note N times under the driver and reports, as medians over the runs: the page's marks and the
// first frame with the note's text (ms since the page's time origin), the main thread's idle time
// and the frames begun between them, each start-up chunk (its modules' span and own evaluation),
// the modules and packages whose top-level code took longest, and with PROFILE_EXTENSIONS=1 the
// editor's plugins and fields. (Resource timing lists no request of the program's own scheme.)
import { readFileSync, writeFileSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { makeDirs, startQuillory } from "../../e2e/harness";

const N = Number(process.env.N ?? 10);
const BIN = process.env.PROFILE_BIN!;
const CHUNKS: Record<string, { modules: Record<string, number> }> = JSON.parse(readFileSync(process.env.PROFILE_CHUNKS!, "utf8"));
const TOP = Number(process.env.TOP ?? 40);
const NOTE = "# Groceries\n\nMilk, eggs, and the bread from the corner shop.\n\n- [ ] apples\n- [x] coffee\n";

const chunkOf = new Map<string, string>();
for (const [file, c] of Object.entries(CHUNKS)) for (const m of Object.keys(c.modules)) chunkOf.set(m, path.basename(file));
const packageOf = (m: string) => {
  if (m.startsWith("src/") || m.startsWith("vendor/")) return m.split("/").slice(0, 2).join("/");
  return m.split("/").slice(0, m.startsWith("@") ? 2 : 1).join("/");
};

const median = (xs: number[]) => {
  const s = [...xs].sort((a, b) => a - b);
  if (s.length === 0) return NaN;
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

interface Seen {
  stamps: [string, number][];
  marks: Record<string, number>;
  text: number;
  beats: number[];
  extensions: [string, string, number, number][];
  frames: number[];
}

async function once(): Promise<Seen> {
  const dirs = makeDirs();
  const note = path.join(dirs.home, "groceries.md");
  writeFileSync(note, NOTE);
  const app = await startQuillory({ dirs, args: [note], bin: BIN });
  try {
    await app.waitForBoot(30000);
    return (await app.browser.waitUntil(
      () =>
        app.browser.execute(() => {
          const w = window as unknown as { __qlFirstText?: number; __qlModules?: [string, number][] };
          if (w.__qlFirstText === undefined) return false;
          const marks: Record<string, number> = {};
          for (const e of performance.getEntriesByType("mark")) if (e.name.startsWith("ql:")) marks[e.name.slice(3)] ??= e.startTime;
          return { stamps: w.__qlModules ?? [], marks, text: w.__qlFirstText, beats: (window as unknown as { __qlBeats?: number[] }).__qlBeats ?? [],
            extensions: (window as unknown as { __qlExtensions?: [string, string, number, number][] }).__qlExtensions ?? [],
            frames: (window as unknown as { __qlFrames?: number[] }).__qlFrames ?? [] };
        }),
      { timeout: 30000, interval: 100 },
    )) as Seen;
  } finally {
    await app.stop();
    app.cleanup();
  }
}

/** Each module's own time (its top-level code less the modules it started inside it), its start. */
function selfTimes(stamps: [string, number][], until: number): Map<string, { self: number; at: number }> {
  const out = new Map<string, { self: number; at: number }>();
  const stack: { name: string; at: number; inner: number }[] = [];
  for (const [tag, t] of stamps) {
    if (t > until) break;
    const name = tag.slice(1);
    if (tag[0] === "<") {
      stack.push({ name, at: t, inner: 0 });
      continue;
    }
    const top = stack.pop();
    if (!top || top.name !== name) continue;
    const span = t - top.at;
    out.set(name, { self: span - top.inner, at: top.at });
    if (stack.length) stack[stack.length - 1].inner += span;
  }
  return out;
}

async function main() {
  const runs: Seen[] = [];
  const loads: number[] = [];
  for (let i = 0; i < N; i++) {
    loads.push(os.loadavg()[0]!);
    runs.push(await once());
    process.stderr.write(".");
  }
  process.stderr.write("\n");
  console.log(`runs: ${N}; load average (1 min) ${Math.min(...loads).toFixed(1)}–${Math.max(...loads).toFixed(1)}, median ${median(loads).toFixed(1)}`);
  const marks = [...new Set(runs.flatMap((r) => Object.keys(r.marks)))];
  const timeline = marks.map((m) => [m, median(runs.map((r) => r.marks[m]).filter((v) => v !== undefined))] as const);
  timeline.push(["first-text", median(runs.map((r) => r.text))]);
  console.log("page marks, ms since the page's time origin: " + [...timeline].sort((a, b) => a[1] - b[1]).map(([m, t]) => `${m}=${t.toFixed(0)}`).join(" "));

  // The main thread's idle time between each mark and the next: the span less the gaps between
  // beats of BUSY_GAP_MS or more (the clock counts whole milliseconds).
  const BUSY_GAP_MS = 2;
  const phases = [...timeline].sort((a, b) => a[1] - b[1]).map(([m]) => m);
  const idle = phases.map((m, i) => {
    const prev = i === 0 ? null : phases[i - 1];
    return median(
      runs.map((r) => {
        const at = (name: string | null) => (name === null ? 0 : name === "first-text" ? r.text : (r.marks[name] ?? NaN));
        const from = at(prev), to = at(m);
        const inside = r.beats.filter((b) => b >= from && b <= to);
        if (inside.length === 0) return 0;
        let busy = inside[0] - from + (to - inside[inside.length - 1]);
        for (let k = 1; k < inside.length; k++) if (inside[k] - inside[k - 1] >= BUSY_GAP_MS) busy += inside[k] - inside[k - 1];
        return Math.max(0, to - from - busy);
      }),
    );
  });
  console.log("main thread idle before each mark (since the one before), ms: " + phases.map((m, i) => `${m}=${idle[i].toFixed(0)}`).join(" "));
  const drawn = phases.map((m, i) => {
    const prev = i === 0 ? null : phases[i - 1];
    return median(
      runs.map((r) => {
        const at = (name: string | null) => (name === null ? 0 : name === "first-text" ? r.text : (r.marks[name] ?? NaN));
        return r.frames.filter((f) => f > at(prev) && f < at(m)).length;
      }),
    );
  });
  console.log("frames begun before each mark (since the one before), before the text's: " + phases.map((m, i) => `${m}=${drawn[i]}`).join(" "));
  // Only what ran before the first frame with the text.
  const perRun = runs.map((r) => selfTimes(r.stamps, r.text));
  const names = [...new Set(perRun.flatMap((m) => [...m.keys()]))];
  const selfOf = (name: string) => median(perRun.map((m) => m.get(name)?.self ?? 0));
  const total = median(perRun.map((m) => [...m.values()].reduce((s, v) => s + v.self, 0)));
  console.log(`modules evaluated before the text: ${names.length}; their own top-level code, median total ${total.toFixed(0)} ms`);

  const chunks = [...new Set(names.map((n) => chunkOf.get(n) ?? "?"))];
  console.log("chunk: first module began · last module ended · own code of its modules, ms since the time origin");
  for (const c of chunks) {
    const mods = names.filter((n) => (chunkOf.get(n) ?? "?") === c);
    const began = median(perRun.map((m) => Math.min(...mods.map((n) => m.get(n)?.at ?? Infinity))));
    // Evaluated before the text in fewer than half the runs.
    if (!Number.isFinite(began)) continue;
    const ended = median(runs.map((r) => {
      let last = -Infinity;
      for (const [tag, t] of r.stamps) if (tag[0] === ">" && t <= r.text && mods.includes(tag.slice(1))) last = Math.max(last, t);
      return last;
    }));
    const own = median(perRun.map((m) => mods.reduce((s, n) => s + (m.get(n)?.self ?? 0), 0)));
    console.log(`  ${c.padEnd(32)} ${began.toFixed(0).padStart(5)} · ${ended.toFixed(0).padStart(5)} · ${own.toFixed(1).padStart(6)}  (${mods.length} modules)`);
  }

  const byPackage = new Map<string, number>();
  for (const m of perRun) {
    const sums = new Map<string, number>();
    for (const [n, v] of m) sums.set(packageOf(n), (sums.get(packageOf(n)) ?? 0) + v.self);
    for (const [p, v] of sums) byPackage.set(p, (byPackage.get(p) ?? 0) + v / perRun.length);
  }
  console.log(`packages and source folders by their modules' own time (mean ms):`);
  for (const [p, v] of [...byPackage].sort((a, b) => b[1] - a[1]).slice(0, TOP)) console.log(`  ${v.toFixed(1).padStart(6)}  ${p}`);
  if (runs.some((r) => r.extensions.length)) {
    // Built with PROFILE_EXTENSIONS=1: the editor's plugins and fields, mean own ms a run.
    const sums = new Map<string, number>();
    for (const r of runs)
      for (const [kind, name, own, at] of r.extensions) if (at <= r.text) sums.set(kind + " · " + name, (sums.get(kind + " · " + name) ?? 0) + own / runs.length);
    const total = [...sums.values()].reduce((a, b) => a + b, 0);
    console.log(`editor plugins, fields and measures before the text, mean own ms a run (total ${total.toFixed(0)}):`);
    for (const [k, v] of [...sums].sort((a, b) => b[1] - a[1]).slice(0, TOP)) console.log(`  ${v.toFixed(1).padStart(6)}  ${k}`);
  }
  console.log(`modules by their own time (median ms), with their chunk:`);
  for (const n of names.sort((a, b) => selfOf(b) - selfOf(a)).slice(0, TOP))
    console.log(`  ${selfOf(n).toFixed(1).padStart(6)}  ${n}  [${chunkOf.get(n) ?? "?"}]`);
}

main().then(
  () => process.exit(0),
  (e) => {
    console.error(e);
    process.exit(1);
  },
);
