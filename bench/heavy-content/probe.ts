// One case of measure.ts with each key's time split into the view's update and its measure.
import { writeFileSync } from "node:fs";
import path from "node:path";
import { makeDirs, startQuillory } from "../../e2e/harness";

const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));
const terms = (n: number) => "x+".repeat(n - 1) + "y";
const text = process.env.PARAS
  ? `# Formulas\n\n${Array.from({ length: 200 }, () => Array.from({ length: 10 }, () => `$${terms(20)}$`).join(" ")).join("\n\n")}\n\nend\n`
  : `# Formulas\n\n${Array.from({ length: 2000 }, () => `$${terms(20)}$`).join(" ")}\n\nend\n`;
const dirs = makeDirs();
const note = path.join(dirs.home, "note.md");
writeFileSync(note, text);
const app = await startQuillory({ args: [note], dirs });
try {
  await app.waitForBoot(60000);
  await sleep(5000);
  await app.browser.execute(() => {
    const content = document.querySelector(".cm-content") as HTMLElement & { cmTile: { root: { view: Record<string, (...a: unknown[]) => unknown> } } };
    content.focus();
    window.getSelection()!.selectAllChildren(content);
    window.getSelection()!.collapseToEnd();
    const view = content.cmTile.root.view;
    const w = window as unknown as { __split: Record<string, number[]> };
    w.__split = { update: [], measure: [], layout: [] };
    for (const key of ["update", "measure"] as const) {
      const inner = view[key]!.bind(view);
      view[key] = (...a: unknown[]) => {
        const t0 = performance.now();
        try {
          return inner(...a);
        } finally {
          w.__split[key]!.push(performance.now() - t0);
        }
      };
    }
  });
  for (let i = 0; i < 10; i++) {
    await app.browser.keys("x");
    await sleep(100);
  }
  await sleep(500);
  console.log(
    await app.browser.execute(() => {
      const w = window as unknown as { __split: Record<string, number[]> };
      const mid = (xs: number[]) => [...xs].sort((a, b) => a - b)[xs.length >> 1] ?? NaN;
      return `update p50 ${mid(w.__split.update!).toFixed(1)} ms (${w.__split.update!.length}), measure p50 ${mid(w.__split.measure!).toFixed(1)} ms (${w.__split.measure!.length}), math in DOM ${document.querySelectorAll(".cm-content math").length}`;
    }),
  );
} finally {
  await app.stop();
  app.cleanup();
}
