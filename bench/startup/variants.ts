// The web process's memory for builds of the program that differ in one thing, run by hand:
// VARIANTS="name=/path/to/quillory,name=..." N=5 under Xvfb and a session bus, e.g.
//   xvfb-run -a -s "-screen 0 1280x1024x24" dbus-run-session -- node_modules/.bin/jiti bench/startup/variants.ts
// Each build is started in turn on the small note of the start-up benchmark; once the note is
// shown and the page has settled SETTLE_MS, the web process's anonymous memory (its heaps) and
// resident memory are read from /proc/<pid>/smaps_rollup. Medians per build, and the difference of
// each from the first.
import { readFileSync } from "node:fs";
import { launchOnNote } from "./launched";
import { children } from "../memory/procs";

const N = Number(process.env.N ?? 5);
const SETTLE_MS = Number(process.env.SETTLE_MS ?? 3000);
const VARIANTS = (process.env.VARIANTS ?? "").split(",").filter(Boolean).map((v) => v.split("=") as [string, string]);
const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));
const median = (xs: number[]) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};
const comm = (pid: number) => readFileSync(`/proc/${pid}/comm`, "utf8").trim();

/** MiB of the web process under `root`: anonymous and resident. */
function webMemory(root: number): { anon: number; rss: number } {
  const todo = [root];
  while (todo.length) {
    const p = todo.pop()!;
    if (comm(p) === "WebKitWebProces") {
      const roll = readFileSync(`/proc/${p}/smaps_rollup`, "utf8");
      const mib = (key: string) => Number(new RegExp(`^${key}:\\s+(\\d+)`, "m").exec(roll)?.[1] ?? 0) / 1024;
      return { anon: mib("Anonymous"), rss: mib("Rss") };
    }
    todo.push(...children(p));
  }
  throw new Error("no web process");
}

async function once(bin: string): Promise<{ anon: number; rss: number }> {
  const { app, pid } = await launchOnNote(bin);
  try {
    await app.browser.waitUntil(() => app.browser.execute(() => !!document.querySelector(".cm-content")?.textContent?.includes("Groceries")), {
      timeout: 30000,
    });
    await sleep(SETTLE_MS);
    return webMemory(pid()!);
  } finally {
    await app.stop();
    app.cleanup();
  }
}

const seen = new Map<string, { anon: number; rss: number }[]>(VARIANTS.map(([name]) => [name, []]));
for (let i = 0; i < N; i++) {
  for (const [name, bin] of VARIANTS) seen.get(name)!.push(await once(bin));
  process.stderr.write(".");
}
process.stderr.write("\n");
const first = VARIANTS[0]?.[0];
const base = first ? median(seen.get(first)!.map((r) => r.anon)) : 0;
for (const [name, runs] of seen) {
  const anon = median(runs.map((r) => r.anon));
  const rss = median(runs.map((r) => r.rss));
  console.log(`${name}: web process anonymous ${anon.toFixed(1)} MiB (${anon >= base ? "+" : ""}${(anon - base).toFixed(1)} against ${first}), resident ${rss.toFixed(1)} MiB; runs ${N}`);
}
