// Click on the settings button to the first painted frame in which the panel's theme buttons are
// enabled (the settings copy has been read): first opening after start and warm openings.
// Targets: p95 300 ms first, 100 ms warm. Run through bench/settings-panel/run.
import { makeDirs, startQuillory, type Quillory } from "../../e2e/harness";

const REPS = Number(process.env.REPS ?? 10);
const WARM = Number(process.env.WARM ?? 30);
const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));

function stats(xs: number[]) {
  const s = [...xs].sort((a, b) => a - b);
  const at = (q: number) => s[Math.min(s.length - 1, Math.ceil(q * s.length) - 1)];
  return { n: s.length, median: at(0.5).toFixed(1), p95: at(0.95).toFixed(1), max: s[s.length - 1].toFixed(1) };
}

// Runs in the page: clicks the button and waits for a frame that shows the enabled copy.
async function clickToEnabled(app: Quillory): Promise<number> {
  return (await app.browser.executeAsync((done: (ms: number) => void) => {
    const ready = () => {
      const b = document.querySelector<HTMLButtonElement>('[data-ql-setting="theme"] button');
      return !!b && !b.disabled;
    };
    const t0 = performance.now();
    document.querySelector<HTMLButtonElement>('button[aria-label="Settings"]')!.click();
    const frame = () =>
      requestAnimationFrame(() => {
        if (ready()) done(performance.now() - t0);
        else frame();
      });
    frame();
  })) as number;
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
  const warm: number[] = [];
  let app = await startQuillory({ dirs });
  try {
    for (let r = 0; r < REPS; r++) {
      if (r > 0) app = await app.restart();
      await app.waitForBoot();
      await sleep(1500);
      first.push(await clickToEnabled(app));
      await closePanel(app);
    }
    for (let i = 0; i < WARM; i++) {
      await sleep(50);
      warm.push(await clickToEnabled(app));
      await closePanel(app);
    }
    console.log("first opening, click to enabled copy (ms):", stats(first), "target p95 300");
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
