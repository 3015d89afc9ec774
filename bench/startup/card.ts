// The first start with the what's-new card against a start without it: when the content shows
// (the "ql:content-visible" mark) and how long after that the card is on screen, over N starts
// of each, alternating; and whether the card and feedback code stay out of the entry chunk.
// Run by hand:
//   xvfb-run -a dbus-run-session -- env QUILLORY_BIN=build/bin/quillory DIST=build/dist N=10 node_modules/.bin/jiti bench/startup/card.ts
import { readdirSync, readFileSync } from "node:fs";
import path from "node:path";
import { startQuillory } from "../../e2e/harness";

const N = Number(process.env.N ?? 10);
const DIST = process.env.DIST ?? "build/dist";

// In the page: the content-visible mark, and the page time at which the card first shows.
async function measure(withCard: boolean): Promise<{ visible: number; card: number | null }> {
  const app = await startQuillory({ whatsNew: withCard });
  try {
    await app.waitForBoot();
    return (await app.browser.executeAsync((want: boolean, done: (r: unknown) => void) => {
      let card: number | null = document.querySelector("[data-ql-whats-new]") ? performance.now() : null;
      const seen = new MutationObserver(() => {
        if (card === null && document.querySelector("[data-ql-whats-new]")) card = performance.now();
      });
      seen.observe(document.body, { childList: true, subtree: true });
      const poll = () => {
        const visible = performance.getEntriesByName("ql:content-visible")[0]?.startTime;
        if (visible !== undefined && (!want || card !== null)) {
          seen.disconnect();
          done({ visible, card });
        } else setTimeout(poll, 10);
      };
      poll();
    }, withCard)) as { visible: number; card: number | null };
  } finally {
    await app.stop();
    app.cleanup();
  }
}

const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const plain: number[] = [];
const carded: number[] = [];
const cardAfter: number[] = [];
for (let i = 0; i < N; i++) {
  plain.push((await measure(false)).visible);
  const m = await measure(true);
  carded.push(m.visible);
  cardAfter.push(m.card! - m.visible);
}

const assets = path.join(DIST, "assets");
const entry = /src="\/assets\/([^"]+\.js)"/.exec(readFileSync(path.join(DIST, "index.html"), "utf8"))![1];
const holding = (mark: string) =>
  readdirSync(assets).filter((f) => f.endsWith(".js") && readFileSync(path.join(assets, f), "utf8").includes(mark));

console.log(`binary: ${process.env.QUILLORY_BIN ?? "build/bin/quillory"}; starts of each: ${N}`);
console.log(`content-visible without the card: median ${median(plain).toFixed(1)} ms`);
console.log(`content-visible with the card:    median ${median(carded).toFixed(1)} ms`);
console.log(`card on screen after content-visible: median ${median(cardAfter).toFixed(1)} ms (max ${Math.max(...cardAfter).toFixed(1)}; target 100)`);
for (const mark of ["data-ql-whats-new", "data-ql-feedback-send"]) {
  const files = holding(mark);
  console.log(`${mark}: in ${files.join(", ")}${files.includes(entry) ? " — IN THE ENTRY CHUNK" : " (not the entry chunk)"}`);
}
