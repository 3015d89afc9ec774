// The first start with the what's-new card against a start without it: when the content shows
// (the "ql:content-visible" mark) and how long after that the card is in the page and then drawn
// (the first animation frame after it is in the page), over N starts of each, alternating; and
// whether the card and feedback code stay out of the entry chunk.
// Run by hand:
//   xvfb-run -a dbus-run-session -- env QUILLORY_BIN=build/bin/quillory DIST=build/dist N=10 node_modules/.bin/jiti bench/startup/card.ts
import { readdirSync, readFileSync } from "node:fs";
import path from "node:path";
import { startQuillory } from "../../e2e/harness";

const N = Number(process.env.N ?? 10);
const DIST = process.env.DIST ?? "build/dist";

// In the page: the content-visible mark, and the page time at which the card first shows.
// `late`: the card was already in the page when the probe started, so its times are upper bounds.
type Sample = { visible: number; editor: number; card: number | null; drawn: number | null; late: boolean };

async function measure(withCard: boolean): Promise<Sample> {
  const app = await startQuillory({ whatsNew: withCard });
  try {
    await app.waitForBoot();
    return (await app.browser.executeAsync((want: boolean, done: (r: unknown) => void) => {
      let card: number | null = null;
      let drawn: number | null = null;
      let late = false;
      const found = () => {
        card = performance.now();
        requestAnimationFrame(() => (drawn = performance.now()));
      };
      if (document.querySelector("[data-ql-whats-new]")) {
        late = true;
        found();
      }
      const seen = new MutationObserver(() => {
        if (card === null && document.querySelector("[data-ql-whats-new]")) found();
      });
      seen.observe(document.body, { childList: true, subtree: true });
      const poll = () => {
        const visible = performance.getEntriesByName("ql:content-visible")[0]?.startTime;
        const editor = performance.getEntriesByName("ql:editor-ready")[0]?.startTime;
        if (visible !== undefined && editor !== undefined && (!want || drawn !== null)) {
          seen.disconnect();
          done({ visible, editor, card, drawn, late });
        } else setTimeout(poll, 10);
      };
      poll();
    }, withCard)) as Sample;
  } finally {
    await app.stop();
    app.cleanup();
  }
}

const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const plain: number[] = [];
const editorPlain: number[] = [];
const editorCarded: number[] = [];
const carded: number[] = [];
const cardAfter: number[] = [];
const drawnAfter: number[] = [];
let late = 0;
for (let i = 0; i < N; i++) {
  const p = await measure(false);
  plain.push(p.visible);
  editorPlain.push(p.editor - p.visible);
  const m = await measure(true);
  editorCarded.push(m.editor - m.visible);
  carded.push(m.visible);
  cardAfter.push(m.card! - m.visible);
  drawnAfter.push(m.drawn! - m.visible);
  if (m.late) late++;
}

const assets = path.join(DIST, "assets");
const entry = /src="\/assets\/([^"]+\.js)"/.exec(readFileSync(path.join(DIST, "index.html"), "utf8"))![1];
const holding = (mark: string) =>
  readdirSync(assets).filter((f) => f.endsWith(".js") && readFileSync(path.join(assets, f), "utf8").includes(mark));

console.log(`binary: ${process.env.QUILLORY_BIN ?? "build/bin/quillory"}; starts of each: ${N}`);
console.log(`content-visible without the card: median ${median(plain).toFixed(1)} ms`);
console.log(`content-visible with the card:    median ${median(carded).toFixed(1)} ms`);
console.log(`editor ready after content-visible: median ${median(editorPlain).toFixed(1)} ms without the card, ${median(editorCarded).toFixed(1)} ms with it`);
console.log(`card in the page after content-visible: median ${median(cardAfter).toFixed(1)} ms (max ${Math.max(...cardAfter).toFixed(1)})`);
console.log(`card drawn after content-visible:      median ${median(drawnAfter).toFixed(1)} ms (max ${Math.max(...drawnAfter).toFixed(1)}; target 100)`);
if (late > 0) console.log(`${late} of ${N} cards were in the page before the probe started: those times are upper bounds`);
console.log(`load: ${readFileSync("/proc/loadavg", "utf8").split(" ").slice(0, 3).join(" ")}`);
for (const mark of ["data-ql-whats-new", "data-ql-feedback-send"]) {
  const files = holding(mark);
  console.log(`${mark}: in ${files.join(", ")}${files.includes(entry) ? " — IN THE ENTRY CHUNK" : " (not the entry chunk)"}`);
}
