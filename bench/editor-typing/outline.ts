// The outline's refresh in the real window while typing in a heading line, run by hand:
// BUILD=build bench/editor-typing/outline (KEYS=40 per place, MODE=source|live, SIDEBAR=1 shows the
// outline panel). Types one key at a time into the first heading, one in the middle and the last one
// of the typing benchmark's document, each key followed by a pause longer than the outline's refresh
// delay, and prints p50/p95/max of the refresh task (the outline plugin's timer callback: finding the
// headings and publishing them to the outline's views).
import os from "node:os";
import { buildHeadingIndex } from "../../src/editor/syntax/headings";
import { OUTLINE_REFRESH_MS } from "../../src/editor/core/outline";
import { benchDocument } from "./doc";
import { openBig, startProgram } from "./windows";

const KEYS = Number(process.env.KEYS ?? 40);
const MODE = process.env.MODE ?? "source";
const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));
type Auto = { __qlAutomation: { editorState(): Promise<typeof import("../../src/editor/core/state")> } };

function summary(ms: number[]): string {
  const s = [...ms].sort((a, b) => a - b);
  const at = (p: number) => s[Math.min(s.length - 1, Math.floor(p * s.length))] ?? NaN;
  return `p50 ${at(0.5).toFixed(1)} ms, p95 ${at(0.95).toFixed(1)} ms, max ${(s[s.length - 1] ?? NaN).toFixed(1)} ms (${s.length} refreshes)`;
}

const doc = benchDocument();
const index = buildHeadingIndex(doc);
const { app, big } = await startProgram(doc);
const { browser } = app;
try {
  // Timer callbacks that publish the outline are timed where they run.
  await browser.execute(() => {
    const w = window as unknown as { __refresh: number[] };
    w.__refresh = [];
    const set = window.setTimeout.bind(window);
    (window as unknown as { setTimeout: unknown }).setTimeout = (fn: unknown, ms?: number, ...rest: unknown[]) => {
      if (typeof fn !== "function" || !/publish\(\)/.test(String(fn))) return set(fn as TimerHandler, ms, ...rest);
      return set(() => {
        const t0 = performance.now();
        (fn as () => void)();
        w.__refresh.push(performance.now() - t0);
      }, ms);
    };
  });
  await openBig(browser, big);
  await browser.execute(async (mode: string) => {
    const { currentEditor } = await (window as unknown as Auto).__qlAutomation.editorState();
    currentEditor()!.setMode(mode as "live");
  }, MODE);
  console.log(`document: ${(doc.length / 1024).toFixed(0)} KiB, ${index.length} headings; ${KEYS} keys per place, ${MODE} mode`);
  let shift = 0;
  for (const [place, h] of [["start", index[0]!], ["middle", index[index.length >> 1]!], ["end", index[index.length - 1]!]] as const) {
    // Each place's heading line ends one character before its body; keys typed earlier moved it.
    const at = h.bodyFrom - 1 + shift;
    await browser.execute(async (x: number) => {
      const { currentEditor } = await (window as unknown as Auto).__qlAutomation.editorState();
      const view = currentEditor()!.view;
      view.dispatch({ selection: { anchor: x }, scrollIntoView: true });
      view.focus();
    }, at);
    await sleep(500);
    await browser.execute(() => void ((window as unknown as { __refresh: number[] }).__refresh = []));
    for (let i = 0; i < KEYS; i++) {
      await browser.keys("x");
      await sleep(OUTLINE_REFRESH_MS + 120);
    }
    shift += KEYS;
    const got = await browser.execute(() => (window as unknown as { __refresh: number[] }).__refresh);
    console.log(`typing at the ${place}: outline refresh ${summary(got)}; load ${os.loadavg()[0]!.toFixed(1)}`);
  }
} finally {
  await app.stop();
  app.cleanup();
}
