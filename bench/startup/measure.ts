// Starts Quillory and the bare window N times each, alternating, and reports the median time
// from process start to the page's first contentful paint and the resident memory of each
// process tree (after the page has painted and settled for a second).
// Run through bench/startup/run (it provides Xvfb, a session bus and the bare window).
import { spawn, execFileSync } from "node:child_process";
import { readFileSync, mkdtempSync, rmSync, mkdirSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { startQuillory } from "../../e2e/harness";

const N = Number(process.env.N ?? 10);
const BARE = process.env.BARE_BIN ?? "";
const SETTLE_MS = 1000;

const clk = Number(execFileSync("getconf", ["CLK_TCK"]).toString().trim());
const btime = Number(/btime (\d+)/.exec(readFileSync("/proc/stat", "utf8"))![1]);
const startEpochMs = (pid: number) => {
  const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
  const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
  return (btime + Number(fields[19]) / clk) * 1000;
};
const children = (pid: number): number[] => {
  try {
    return readFileSync(`/proc/${pid}/task/${pid}/children`, "utf8").trim().split(/\s+/).filter(Boolean).map(Number);
  } catch {
    return [];
  }
};
const treeRssKb = (pid: number) => {
  let total = 0;
  const todo = [pid];
  while (todo.length) {
    const p = todo.pop()!;
    try {
      const m = /VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${p}/status`, "utf8"));
      if (m) total += Number(m[1]);
    } catch {}
    todo.push(...children(p));
  }
  return total;
};
const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));
const median = (xs: number[]) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};
const findPid = (name: string, parent: number) => children(parent).find((p) => {
  try {
    return readFileSync(`/proc/${p}/comm`, "utf8").trim() === name;
  } catch {
    return false;
  }
});

async function quillory() {
  const app = await startQuillory();
  try {
    await app.waitForBoot(30000);
    const fcp = await app.browser.waitUntil(
      () =>
        app.browser.execute(() => {
          // The first contentful paint where WebKit reports one, else the end of the load event.
          const e = performance.getEntriesByName("first-contentful-paint")[0];
          const n = performance.getEntriesByType("navigation")[0] as PerformanceNavigationTiming | undefined;
          if (e) return performance.timeOrigin + e.startTime;
          return n && n.loadEventEnd > 0 ? performance.timeOrigin + n.loadEventEnd : false;
        }),
      { timeout: 30000 },
    );
    // The driver's child is the program.
    const driverPid = Number(execFileSync("pgrep", ["-n", "WebKitWebDriver"]).toString().trim());
    const pid = findPid("quillory", driverPid);
    const ms = (fcp as number) - startEpochMs(pid!);
    await sleep(SETTLE_MS);
    return { ms, rss: treeRssKb(pid!) };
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
    const fcp = await new Promise<number>((resolve, reject) => {
      let out = "";
      const t = setTimeout(() => reject(new Error("the bare window did not paint")), 30000);
      child.stdout!.on("data", (b: Buffer) => {
        out += b;
        const m = /fcp ([\d.]+)/.exec(out);
        if (m) {
          clearTimeout(t);
          resolve(Number(m[1]));
        }
      });
    });
    const ms = fcp - startEpochMs(child.pid!);
    await sleep(SETTLE_MS);
    return { ms, rss: treeRssKb(child.pid!) };
  } finally {
    child.kill("SIGTERM");
    await new Promise((r) => child.once("exit", r));
    rmSync(root, { recursive: true, force: true });
  }
}

async function main() {
  const runs: Record<string, { ms: number; rss: number }[]> = { quillory: [], bare: [] };
  for (let i = 0; i < N; i++) {
    runs.bare.push(await bare());
    runs.quillory.push(await quillory());
    process.stderr.write(".");
  }
  process.stderr.write("\n");
  const report = (name: string) => {
    const ms = median(runs[name].map((r) => r.ms));
    const rss = median(runs[name].map((r) => r.rss)) / 1024;
    return { ms, rss };
  };
  const q = report("quillory");
  const b = report("bare");
  console.log(`runs: ${N} each`);
  console.log(`first content, median: quillory ${q.ms.toFixed(0)} ms, bare window ${b.ms.toFixed(0)} ms, ratio ${(q.ms / b.ms).toFixed(2)}`);
  console.log(`resident memory of the process tree, median: quillory ${q.rss.toFixed(1)} MiB, bare window ${b.rss.toFixed(1)} MiB, ratio ${(q.rss / b.rss).toFixed(2)}`);
}

main().then(
  () => process.exit(0),
  (e) => {
    console.error(e);
    process.exit(1);
  },
);
