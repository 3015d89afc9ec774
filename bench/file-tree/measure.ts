// The file tree's cost in the real window, against the folder listing it waits for:
//  - entering a home of 10,000 notes until the tree's first rows are painted, and
//  - expanding its folder of 1,000 entries until those rows are painted,
// each beside the `home_list_dir` round trip of the same folder, measured in the same run.
// Run through bench/file-tree/run (it provides Xvfb, a session bus and openbox).
import { mkdirSync, writeFileSync } from "node:fs";
import path from "node:path";
import { makeDirs, startQuillory } from "../../e2e/harness";

const REPS = Number(process.env.REPS ?? 15);
const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));

function stats(xs: number[]) {
  const s = [...xs].sort((a, b) => a - b);
  const at = (q: number) => s[Math.min(s.length - 1, Math.ceil(q * s.length) - 1)];
  return { n: s.length, median: +at(0.5).toFixed(1), p95: +at(0.95).toFixed(1), max: +s[s.length - 1].toFixed(1) };
}

async function main() {
  const dirs = makeDirs();
  const home = path.join(dirs.home, "big-home");
  const other = path.join(dirs.home, "small-home");
  const big = path.join(home, "big");
  mkdirSync(big, { recursive: true });
  mkdirSync(other, { recursive: true });
  writeFileSync(path.join(other, "a.md"), "# A\n");
  for (let i = 0; i < 1000; i++) writeFileSync(path.join(big, `note-${String(i).padStart(4, "0")}.md`), `# ${i}\n`);
  for (let f = 0; f < 90; f++) {
    const dir = path.join(home, `folder-${String(f).padStart(2, "0")}`);
    mkdirSync(dir);
    for (let i = 0; i < 100; i++) writeFileSync(path.join(dir, `n-${i}.md`), `# ${f}/${i}\n`);
  }
  const app = await startQuillory({ dirs, args: [other] });
  try {
    await app.waitForBoot();
    await app.browser.waitUntil(() => app.browser.execute(() => !!document.querySelector("[data-ql-file-tree]")), {
      timeout: 30000,
      timeoutMsg: "the file tree did not show",
    });
    const enter: number[] = [];
    const enterList: number[] = [];
    const expand: number[] = [];
    const expandList: number[] = [];
    const plain: number[] = [];
    const collapse: number[] = [];
    const first: number[] = [];
    for (let rep = 0; rep < REPS; rep++) {
      // Back to the small home, so that entering the big one renders its tree anew.
      await app.browser.execute((p: string) => (window as any).__qlAutomation.runCommand("workspace.enter", { path: p }), other);
      await sleep(400);
      const r = (await app.browser.executeAsync(
        (root: string, bigDir: string, done: (v: unknown) => void) => {
          const q = (window as any).__QUILLORY__;
          const painted = () => new Promise<void>((res) => requestAnimationFrame(() => setTimeout(res, 0)));
          const rows = (dir: string) =>
            document.querySelectorAll(`[data-ql-tree-level="${CSS.escape(dir)}"] > [data-ql-tree-row]`).length;
          const waitRows = async (dir: string, n: number) => {
            while (rows(dir) < n) await new Promise((res) => requestAnimationFrame(res));
            await painted();
          };
          (async () => {
            let t0 = performance.now();
            await q.invoke("home_list_dir", { root, dir: root });
            const listRoot = performance.now() - t0;
            t0 = performance.now();
            void (window as any).__qlAutomation.runCommand("workspace.openFolder", { path: root });
            await waitRows(root, 91);
            const enterMs = performance.now() - t0;
            t0 = performance.now();
            await q.invoke("home_list_dir", { root, dir: bigDir });
            const listBig = performance.now() - t0;
            const row = document.querySelector<HTMLElement>(`[data-ql-tree-row="${CSS.escape(bigDir)}"]`)!;
            t0 = performance.now();
            row.click();
            // The rows that fill the panel first, then all thousand.
            await waitRows(bigDir, 30);
            const firstMs = performance.now() - t0;
            await waitRows(bigDir, 1000);
            const expandMs = performance.now() - t0;
            t0 = performance.now();
            row.click();
            while (rows(bigDir) > 0) await new Promise((res) => requestAnimationFrame(res));
            await painted();
            const collapseMs = performance.now() - t0;
            // The page's own floor: the same thousand rows made by hand in the tree, until painted.
            const tree = document.querySelector("[data-ql-file-tree]")!;
            const sample = tree.querySelector("[data-ql-tree-file]") as HTMLElement | null;
            t0 = performance.now();
            const box = document.createElement("div");
            for (let i = 0; i < 1000; i++) {
              const b = document.createElement("button");
              b.className = sample?.className ?? "";
              b.innerHTML = `<svg width="12" height="12"></svg><span class="min-w-0 truncate">note-${i}.md</span>`;
              box.appendChild(b);
            }
            tree.appendChild(box);
            await painted();
            const plainMs = performance.now() - t0;
            box.remove();
            done({ listRoot, enterMs, listBig, firstMs, expandMs, plainMs, collapseMs });
          })();
        },
        home,
        big,
      )) as { listRoot: number; enterMs: number; listBig: number; firstMs: number; expandMs: number; plainMs: number; collapseMs: number };
      // The first round also opens and scans the home; it is left out.
      if (rep === 0) continue;
      enter.push(r.enterMs);
      enterList.push(r.listRoot);
      expand.push(r.expandMs);
      expandList.push(r.listBig);
      plain.push(r.plainMs);
      collapse.push(r.collapseMs);
      first.push(r.firstMs);
    }
    const added = (a: number[], b: number[]) => a.map((v, i) => v - b[i]);
    console.log(
      JSON.stringify(
        {
          files: 10000,
          reps: enter.length,
          enterHome: { paintedRows: stats(enter), listing: stats(enterList), added: stats(added(enter, enterList)) },
          expandFolder1000FirstRows: { paintedRows: stats(first), added: stats(added(first, expandList)) },
          expandFolder1000: { paintedRows: stats(expand), listing: stats(expandList), added: stats(added(expand, expandList)) },
          plainRows1000: stats(plain),
          collapseFolder1000: stats(collapse),
        },
        null,
        2,
      ),
    );
  } finally {
    await app.stop();
    app.cleanup();
  }
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
