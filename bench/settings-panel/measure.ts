// Click on the settings button to the first painted frame in which the panel's theme buttons are
// enabled (the settings copy has been read): first opening after start and warm openings.
// Targets: p95 300 ms first, 100 ms warm. Run through bench/settings-panel/run.
import { makeDirs, startQuillory, type Quillory } from "../../e2e/harness";

const REPS = Number(process.env.REPS ?? 10);
const WARM = Number(process.env.WARM ?? 30);
// How long the freshly started program is left to finish its start-up before the first click.
const SETTLE = Number(process.env.SETTLE ?? 1500);
const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));

function stats(xs: number[]) {
  const s = [...xs].sort((a, b) => a - b);
  const at = (q: number) => s[Math.min(s.length - 1, Math.ceil(q * s.length) - 1)];
  return { n: s.length, median: at(0.5).toFixed(1), p95: at(0.95).toFixed(1), max: s[s.length - 1].toFixed(1) };
}

// Runs in the page: clicks the button and waits for a frame that shows the enabled copy.
async function clickToEnabled(app: Quillory): Promise<{ shown: number; enabled: number }> {
  return (await app.browser.executeAsync((done: (r: { shown: number; enabled: number }) => void) => {
    const ready = () => {
      const b = document.querySelector<HTMLButtonElement>('[data-ql-setting="theme"] button');
      return !!b && !b.disabled;
    };
    const t0 = performance.now();
    let shown = -1;
    document.querySelector<HTMLButtonElement>('button[aria-label="Settings"]')!.click();
    const frame = () =>
      requestAnimationFrame(() => {
        if (shown < 0 && document.querySelector("[data-ql-settings]")) shown = performance.now() - t0;
        if (ready()) done({ shown, enabled: performance.now() - t0 });
        else frame();
      });
    frame();
  })) as { shown: number; enabled: number };
}

async function closePanel(app: Quillory) {
  await app.browser.execute(() =>
    document.querySelector<HTMLButtonElement>('[data-ql-settings] button[aria-label="Close"]')!.click(),
  );
  await app.browser.waitUntil(async () => !(await app.browser.execute(() => !!document.querySelector("[data-ql-settings]"))));
}

async function main() {
  const dirs = makeDirs();
  const first: number[] = [];
  const firstShown: number[] = [];
  const warm: number[] = [];
  let app = await startQuillory({ dirs });
  try {
    for (let r = 0; r < REPS; r++) {
      if (r > 0) app = await app.restart();
      await app.waitForBoot();
      await sleep(SETTLE);
      const t = await clickToEnabled(app);
      first.push(t.enabled);
      firstShown.push(t.shown);
      await closePanel(app);
    }
    for (let i = 0; i < WARM; i++) {
      await sleep(50);
      warm.push((await clickToEnabled(app)).enabled);
      await closePanel(app);
    }
    console.log("first opening, click to enabled copy (ms):", stats(first), "target p95 300");
    console.log("  of which to the panel's first frame (ms):", stats(firstShown));
    console.log("warm opening, click to enabled copy (ms):", stats(warm), "target p95 100");
  } finally {
    await app.stop();
    app.cleanup();
  }
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
