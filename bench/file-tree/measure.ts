// The file tree's cost in the real window, against the folder listing it waits for:
//  - entering a home of 10,000 notes until the rows that fill the panel are painted, and
//  - expanding its folder of 1,000 entries until its rows fill the panel,
// each beside the `home_list_dir` round trip of the same folder, measured in the same run; then
// a jump to the folder's last row and collapsing it.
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
    const entered: number[] = [];
    const toggled: number[] = [];
    const scroll: number[] = [];
    const collapse: number[] = [];
    for (let rep = 0; rep < REPS; rep++) {
      // Back to the small home, so that entering the big one renders its tree anew.
      await app.browser.execute((p: string) => (window as any).__qlAutomation.runCommand("workspace.enter", { path: p }), other);
      await sleep(400);
      const r = (await app.browser.executeAsync(
        (root: string, bigDir: string, done: (v: unknown) => void) => {
          const q = (window as any).__QUILLORY__;
          const frame = () => new Promise((res) => requestAnimationFrame(res));
          const painted = () => new Promise<void>((res) => requestAnimationFrame(() => setTimeout(res, 0)));
          const panel = () => document.querySelector("[data-ql-file-tree]")!.closest("[data-ql-panel-scroll]") as HTMLElement;
          const rowsOf = (dir: string) =>
            [...document.querySelectorAll<HTMLElement>("[data-ql-tree-row]")].filter((el) => {
              const p = el.getAttribute("data-ql-tree-row")!;
              return p.slice(0, p.lastIndexOf("/")) === dir;
            });
          // The folder's rows are drawn down to the panel's bottom edge (or all of them, when fewer).
          const filled = (dir: string, total: number) => {
            const rows = rowsOf(dir);
            if (rows.length >= total) return true;
            if (rows.length === 0) return false;
            const bottom = panel().getBoundingClientRect().bottom;
            const h = rows[0].getBoundingClientRect().height;
            return rows.some((el) => el.getBoundingClientRect().bottom >= bottom - h);
          };
          const waitFilled = async (dir: string, total: number) => {
            while (!filled(dir, total)) await frame();
            await painted();
          };
          (async () => {
            let t0 = performance.now();
            await q.invoke("home_list_dir", { root, dir: root });
            const listRoot = performance.now() - t0;
            t0 = performance.now();
            void (window as any).__qlAutomation.runCommand("workspace.openFolder", { path: root });
            // The panel's head names the home once the store has entered it; the tree lists from then on.
            const name = root.slice(root.lastIndexOf("/") + 1);
            while (!document.querySelector("[data-ql-files-panel]")?.textContent?.includes(name)) await frame();
            const enteredMs = performance.now() - t0;
            await waitFilled(root, 91);
            const enterMs = performance.now() - t0;
            t0 = performance.now();
            await q.invoke("home_list_dir", { root, dir: bigDir });
            const listBig = performance.now() - t0;
            const row = document.querySelector<HTMLElement>(`[data-ql-tree-row="${CSS.escape(bigDir)}"]`)!;
            t0 = performance.now();
            row.click();
            while (document.querySelector(`[data-ql-tree-row="${CSS.escape(bigDir)}"]`)?.getAttribute("aria-expanded") !== "true") await frame();
            const toggledMs = performance.now() - t0;
            await waitFilled(bigDir, 1000);
            const expandMs = performance.now() - t0;
            // A jump to the folder's last row (folders follow it), until that row is painted.
            const last = `${bigDir}/note-0999.md`;
            const h = row.getBoundingClientRect().height;
            const lastBottom = row.getBoundingClientRect().top - panel().getBoundingClientRect().top + panel().scrollTop + 1001 * h;
            t0 = performance.now();
            panel().scrollTop = lastBottom - panel().clientHeight;
            while (!document.querySelector(`[data-ql-tree-row="${CSS.escape(last)}"]`)) await frame();
            await painted();
            const scrollMs = performance.now() - t0;
            // Back up to the folder's row, which was scrolled away and is drawn anew.
            panel().scrollTop = 0;
            const rowOf = () => document.querySelector<HTMLElement>(`[data-ql-tree-row="${CSS.escape(bigDir)}"]`);
            while (!rowOf()) await frame();
            await painted();
            const again = rowOf()!;
            t0 = performance.now();
            again.click();
            while (rowsOf(bigDir).length > 0) await frame();
            await painted();
            const collapseMs = performance.now() - t0;
            done({ listRoot, enterMs, enteredMs, listBig, expandMs, toggledMs, scrollMs, collapseMs });
          })();
        },
        home,
        big,
      )) as {
        listRoot: number;
        enterMs: number;
        enteredMs: number;
        listBig: number;
        expandMs: number;
        toggledMs: number;
        scrollMs: number;
        collapseMs: number;
      };
      // The first round also opens and scans the home; it is left out.
      if (rep === 0) continue;
      enter.push(r.enterMs);
      enterList.push(r.listRoot);
      expand.push(r.expandMs);
      expandList.push(r.listBig);
      entered.push(r.enteredMs);
      toggled.push(r.toggledMs);
      scroll.push(r.scrollMs);
      collapse.push(r.collapseMs);
    }
    const added = (a: number[], b: number[]) => a.map((v, i) => v - b[i]);
    console.log(
      JSON.stringify(
        {
          files: 10000,
          reps: enter.length,
          // `treeAdded`: from the store's change (the head renamed, the folder's chevron turned) to
          // the painted rows, less the listing the tree waits for.
          enterHome: {
            paintedRows: stats(enter),
            listing: stats(enterList),
            added: stats(added(enter, enterList)),
            storeEntered: stats(entered),
            treeAdded: stats(added(added(enter, entered), enterList)),
          },
          expandFolder1000: {
            paintedRows: stats(expand),
            listing: stats(expandList),
            added: stats(added(expand, expandList)),
            storeToggled: stats(toggled),
            treeAdded: stats(added(added(expand, toggled), expandList)),
          },
          scrollToFolderEnd: stats(scroll),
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
