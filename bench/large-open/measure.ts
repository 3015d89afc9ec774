// Run through bench/large-open/run. One fresh program per size, so memory does not carry over.
import { mkdirSync, statSync, writeFileSync } from "node:fs";
import path from "node:path";
import { largeDocument } from "../../e2e/largeDocument";
import { programPids, startQuillory } from "../../e2e/harness";
import { treeRssMiB } from "../memory/procs";

const sizes = (process.env.SIZES_MB ?? "10 20 25 32").split(/\s+/).filter(Boolean).map(Number);
const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));

type Auto = { __qlAutomation: { runCommand(id: string, ctx: unknown): Promise<boolean>; editorState(): Promise<{ currentEditor(): { getDoc(): string } | null }> } };

for (const mb of sizes) {
  const first = await startQuillory({ args: [] });
  const dir = path.join(first.dirs.home, "notes");
  mkdirSync(dir, { recursive: true });
  writeFileSync(path.join(dir, "a.md"), "small\n");
  const file = path.join(dir, `doc-${mb}.md`);
  const text = largeDocument(mb * 1_000_000);
  writeFileSync(file, text);
  await first.stop();
  const a = await first.restart({ args: [path.join(dir, "a.md")] });
  try {
    await a.waitForBoot();
    await a.browser.setTimeout({ script: 600_000 });
    await a.browser.waitUntil(async () => (await a.browser.execute(() => document.querySelector(".cm-content")?.textContent ?? "")) === "small", { timeout: 30000 });
    const [pid] = programPids(a.dirs.home);
    const idle = treeRssMiB(pid);
    const t0 = Date.now();
    await a.browser.execute((p: string) => void (window as unknown as Auto).__qlAutomation.runCommand("file.openPath", { path: p }), file);
    let opened = -1;
    let refused = "";
    for (const deadline = Date.now() + 300_000; Date.now() < deadline; ) {
      const state = (await a.browser.executeAsync((done: (r: unknown) => void) => {
        const notices = [...document.querySelectorAll("[data-ql-banner=toast]")].map((n) => n.textContent ?? "");
        void (window as unknown as Auto).__qlAutomation.editorState().then((m) => done({ len: m.currentEditor()?.getDoc().length ?? 0, notices }));
      })) as { len: number; notices: string[] };
      if (state.len === text.length) {
        opened = Date.now() - t0;
        break;
      }
      const notice = state.notices.find((n) => n.includes("not opened"));
      if (notice) {
        refused = notice;
        break;
      }
      await sleep(50);
    }
    if (opened < 0) {
      console.log(`${mb} MB: ${refused ? "refused: " + refused : "not shown within 300 s"}`);
      continue;
    }
    await sleep(2000);
    const shown = treeRssMiB(pid);
    const s0 = Date.now();
    await a.browser.$(".cm-content").click();
    await a.browser.keys(["Control", "Home"]);
    await a.browser.keys(["Q"]);
    while (statSync(file).size !== text.length + 1 && Date.now() - s0 < 120_000) await sleep(50);
    const saved = Date.now() - s0;
    await a.browser.execute(() => void (window as unknown as Auto).__qlAutomation.runCommand("mode.reading", {}));
    await sleep(10_000);
    const reading = treeRssMiB(pid);
    console.log(
      `${mb} MB: open ${(opened / 1000).toFixed(1)} s, first key saved ${(saved / 1000).toFixed(1)} s, ` +
        `memory idle ${idle.toFixed(0)} MiB, shown ${shown.toFixed(0)} MiB, reading mode ${reading.toFixed(0)} MiB`,
    );
  } finally {
    await a.stop();
    a.cleanup();
  }
}
