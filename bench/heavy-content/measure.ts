// Each case opened in a window of its own: the longest a trivial script waited for the page while
// the note was drawn (sampled every 100 ms for WATCH_S), the longest gap between frames in that time,
// then 20 keys typed at the note's end (keydown to the frame with the change) and the process tree's
// largest resident memory. Run through bench/heavy-content/run.
import { writeFileSync } from "node:fs";
import path from "node:path";
import { installFrameGapProbe, installKeyProbe, latencySummary, takeFrameGap, takeKeyLatencies } from "../keyLatency";
import { makeDirs, programPids, startQuillory } from "../../e2e/harness";
import { animatedGif, blackPng } from "../../e2e/heavyImages";
import { treeRssMiB } from "../memory/procs";
import { within } from "../editor-typing/windows";

const WATCH_S = Number(process.env.WATCH_S ?? 15);
const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));
const terms = (n: number) => "x+".repeat(n - 1) + "y";

const CASES: [string, string, Record<string, Buffer>][] = [
  ["a display formula of 5,000 terms", `# Formula\n\n$$\n${terms(5000)}\n$$\n\nend\n`, {}],
  ["a display formula of 50,000 terms", `# Formula\n\n$$\n${terms(50000)}\n$$\n\nend\n`, {}],
  ["2,000 inline formulas of 20 terms", `# Formulas\n\n${Array.from({ length: 2000 }, () => `$${terms(20)}$`).join(" ")}\n\nend\n`, {}],
  ["a 20,000 × 20,000 PNG", "# Image\n\n![big](big.png)\n\nend\n", { "big.png": blackPng(20000, 20000) }],
  ["a 4,000 × 3,000 PNG (a photograph's size)", "# Image\n\n![photo](photo.png)\n\nend\n", { "photo.png": blackPng(4000, 3000) }],
  ["a 7,000 × 7,000 PNG (under the budget)", "# Image\n\n![big](big.png)\n\nend\n", { "big.png": blackPng(7000, 7000) }],
  // Other shapes of the same class.
  ["a plain note (the yardstick)", "# Note\n\nSome text.\n\nend\n", {}],
  ["fractions nested 1,000 deep", `$$\n${"\\frac{".repeat(1000)}1${"}{2}".repeat(1000)}\n$$\n\nend\n`, {}],
  ["an array of 5,000 cells", `$$\n\\begin{array}{${"c".repeat(50)}}${Array.from({ length: 100 }, () => Array(50).fill("a").join("&")).join("\\\\")}\\end{array}\n$$\n\nend\n`, {}],
  ["2,000 inline formulas in 200 paragraphs", `# Formulas\n\n${Array.from({ length: 200 }, () => Array.from({ length: 10 }, () => `$${terms(20)}$`).join(" ")).join("\n\n")}\n\nend\n`, {}],
  ["a 100,000 × 1 PNG strip", "# Image\n\n![strip](strip.png)\n\nend\n", { "strip.png": blackPng(100000, 1) }],
  ["an SVG of 100,000 × 100,000 with a huge viewBox", "# Image\n\n![svg](big.svg)\n\nend\n", { "big.svg": Buffer.from(`<svg xmlns="http://www.w3.org/2000/svg" width="100000" height="100000" viewBox="0 0 1e9 1e9"><rect width="1e9" height="1e9" fill="teal"/><circle cx="5e8" cy="5e8" r="4e8" fill="orange"/></svg>`) }],
  ["an animated GIF of 500 frames of 400 × 400", "# Image\n\n![anim](anim.gif)\n\nend\n", { "anim.gif": animatedGif(400, 400, 500) }],
];

async function once(name: string, text: string, files: Record<string, Buffer>): Promise<string> {
  const dirs = makeDirs();
  for (const [f, bytes] of Object.entries(files)) writeFileSync(path.join(dirs.home, f), bytes);
  const note = path.join(dirs.home, "note.md");
  writeFileSync(note, text);
  const app = await startQuillory({ args: [note], dirs });
  try {
    await app.waitForBoot(60000);
    await installFrameGapProbe(app.browser);
    let ping = 0;
    let rss = 0;
    const pid = programPids(dirs.home)[0];
    for (const end = Date.now() + WATCH_S * 1000; Date.now() < end; ) {
      const t0 = Date.now();
      try {
        await within("a trivial script", () => app.browser.execute(() => 1), 120);
      } catch {
        return `${name}: the page did not answer a trivial script for ${((Date.now() - t0) / 1000).toFixed(0)} s; largest tree RSS ${rss.toFixed(0)} MiB`;
      }
      ping = Math.max(ping, Date.now() - t0);
      if (pid) rss = Math.max(rss, treeRssMiB(pid));
      await sleep(100);
    }
    const gap = await takeFrameGap(app.browser);
    await app.browser.execute(() => {
      const content = document.querySelector(".cm-content") as HTMLElement;
      content.focus();
      const sel = window.getSelection()!;
      sel.selectAllChildren(content);
      sel.collapseToEnd();
    });
    await installKeyProbe(app.browser);
    for (let i = 0; i < 20; i++) {
      await within("a key", () => app.browser.keys("x"), 300);
      await sleep(50);
      if (pid) rss = Math.max(rss, treeRssMiB(pid));
    }
    await sleep(300);
    const keys = latencySummary(await takeKeyLatencies(app.browser));
    return `${name}: longest script wait ${ping} ms, longest frame gap ${gap.toFixed(0)} ms over ${WATCH_S} s; keys ${keys}; largest tree RSS ${rss.toFixed(0)} MiB`;
  } finally {
    await app.stop();
    app.cleanup();
  }
}

console.log(`binary: ${process.env.QUILLORY_BIN}`);
const picked = process.env.CASES ? process.env.CASES.split(",").map((i) => CASES[Number(i)]!) : CASES;
for (const [name, text, files] of picked) console.log(await once(name, text, files).catch((e: Error) => `${name}: ${e.message.split("\n")[0]}`));
