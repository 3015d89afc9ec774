// Ctrl+P on a home of 10,000 notes: the time from the key to the first frame with rows (the first,
// cold open and later ones), and per key of a six-letter query the palette's filtering and the
// time from keydown to the next frame. Yardstick: the scorer alone over the same paths.
import { mkdirSync, writeFileSync } from "node:fs";
import path from "node:path";
import { makeDirs, startQuillory } from "../../e2e/harness";
import { fuzzyFilter } from "../../src/workspace/fuzzy";

const RUNS = Number(process.env.RUNS ?? 20);
const QUERY = "d42n07";

const pct = (xs: number[], p: number) => {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.floor((p / 100) * s.length))];
};
const fmt = (xs: number[]) => `p50 ${pct(xs, 50).toFixed(2)} ms, p95 ${pct(xs, 95).toFixed(2)} ms (n=${xs.length})`;

const dirs = makeDirs();
const home = path.join(dirs.home, "big");
const rels: string[] = [];
for (let d = 0; d < 1000; d++) {
  const dir = path.join(home, `dir${String(d).padStart(4, "0")}`);
  mkdirSync(dir, { recursive: true });
  for (let n = 0; n < 10; n++) {
    const name = `note-${String(d * 10 + n).padStart(5, "0")}.md`;
    writeFileSync(path.join(dir, name), `# ${name}\n`);
    rels.push(path.relative(home, path.join(dir, name)));
  }
}

const app = await startQuillory({ dirs, args: [home] });
try {
  await app.waitForBoot(30000);
  await app.browser.$("[data-ql-file-tree]").waitForDisplayed({ timeout: 30000 });
  const b = app.browser;
  // One recent file, so that an empty palette has a row to show.
  await b.executeAsync((p: string, done: (v: unknown) => void) => {
    const a = (window as unknown as { __qlAutomation: { runCommand(i: string, c: object): Promise<boolean> } }).__qlAutomation;
    void a.runCommand("file.openPath", { path: p }).then(done);
  }, path.join(home, "dir0000", "note-00000.md"));
  await b.pause(500);
  // The page times from the keydown to the first animation frame that shows a palette row.
  await b.execute(() => {
    const w = window as unknown as { __open: number[]; __keys: number[] };
    w.__open = [];
    w.__keys = [];
    window.addEventListener(
      "keydown",
      (e) => {
        const t0 = performance.now();
        const isOpen = e.ctrlKey && e.key.toLowerCase() === "p";
        if (isOpen) {
          const poll = () => {
            if (document.querySelector("[data-ql-palette-row]")) w.__open.push(performance.now() - t0);
            else requestAnimationFrame(poll);
          };
          requestAnimationFrame(poll);
        } else if (e.key.length === 1 && document.activeElement?.hasAttribute("data-ql-palette-input")) {
          requestAnimationFrame(() => w.__keys.push(performance.now() - t0));
        }
      },
      true,
    );
  });
  const paletteOpen = async () => (await b.execute(() => document.querySelector("[data-ql-palette-input]") !== null)) as boolean;
  const rowsShown = async () => (await b.execute(() => document.querySelectorAll("[data-ql-palette-row]").length)) as number;
  for (let run = 0; run < RUNS; run++) {
    await b.keys(["Control", "p"]);
    await b.waitUntil(async () => (await rowsShown()) > 0, { timeout: 10000, timeoutMsg: "no rows after Ctrl+P" });
    // Wait for the home's list before typing, so that each key filters all of it.
    if (run === 0) await b.pause(1500);
    for (const ch of QUERY) {
      await b.keys([ch]);
      await b.pause(30);
    }
    await b.waitUntil(async () => (await rowsShown()) > 0, { timeout: 10000, timeoutMsg: "no matches" });
    await b.keys(["Escape"]);
    await b.waitUntil(async () => !(await paletteOpen()), { timeout: 5000 });
    await b.pause(100);
  }
  const page = (await b.execute(() => {
    const w = window as unknown as { __open: number[]; __keys: number[] };
    const filter = performance.getEntriesByName("ql:palette-filter").map((e) => e.duration);
    return { open: w.__open, keys: w.__keys, filter };
  })) as { open: number[]; keys: number[]; filter: number[] };
  const matches = fuzzyFilter(rels, QUERY, (r) => r).length;
  const bare: number[] = [];
  for (let run = 0; run < RUNS; run++)
    for (let i = 1; i <= QUERY.length; i++) {
      const t0 = performance.now();
      fuzzyFilter(rels, QUERY.slice(0, i), (r) => r).slice(0, 50);
      bare.push(performance.now() - t0);
    }
  console.log(`home: ${rels.length} files in 1000 folders; query "${QUERY}" matches ${matches}`);
  console.log(`Ctrl+P to first frame with rows, first (cold) open: ${page.open[0]?.toFixed(2)} ms`);
  console.log(`Ctrl+P to first frame with rows, later opens: ${fmt(page.open.slice(1))}`);
  console.log(`palette filtering per key (in the page): ${fmt(page.filter)}`);
  console.log(`keydown to next frame per key: ${fmt(page.keys)}`);
  console.log(`yardstick, fuzzyFilter alone per key (node, same paths): ${fmt(bare)}`);
} finally {
  await app.stop();
  app.cleanup();
}
