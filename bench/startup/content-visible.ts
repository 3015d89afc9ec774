// How long after the page's start its content shows: the "ql:content-visible" mark of N starts
// of one build, median and spread. Run by hand for two builds to compare them:
//   xvfb-run -a dbus-run-session -- env QUILLORY_BIN=build/bin/quillory N=10 node_modules/.bin/jiti bench/startup/content-visible.ts
import { mkdirSync, writeFileSync } from "node:fs";
import path from "node:path";
import { makeDirs, startQuillory } from "../../e2e/harness";

const N = Number(process.env.N ?? 10);

async function once(): Promise<{ visible: number; mounted: number }> {
  const dirs = makeDirs();
  const home = path.join(dirs.home, "notes");
  mkdirSync(home, { recursive: true });
  writeFileSync(path.join(home, "a.md"), "# A\n\nText.\n");
  const app = await startQuillory({ dirs, args: [home] });
  try {
    await app.waitForBoot();
    let marks: { visible: number; mounted: number } | null = null;
    for (const deadline = Date.now() + 20000; !marks && Date.now() < deadline; ) {
      marks = (await app.browser.execute(() => {
        const at = (n: string) => performance.getEntriesByName("ql:" + n)[0]?.startTime;
        const visible = at("content-visible");
        return visible === undefined ? null : { visible, mounted: at("app-mounted") ?? NaN };
      })) as { visible: number; mounted: number } | null;
      if (!marks) await new Promise((r) => setTimeout(r, 50));
    }
    if (!marks) throw new Error("content never became visible");
    return marks;
  } finally {
    await app.stop();
    app.cleanup();
  }
}

const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

const visible: number[] = [];
const afterMount: number[] = [];
for (let i = 0; i < N; i++) {
  const m = await once();
  visible.push(m.visible);
  afterMount.push(m.visible - m.mounted);
}
console.log(`binary: ${process.env.QUILLORY_BIN ?? "build/bin/quillory"}; runs: ${N}`);
console.log(`content-visible since page start, median ${median(visible).toFixed(1)} ms (min ${Math.min(...visible).toFixed(1)}, max ${Math.max(...visible).toFixed(1)})`);
console.log(`content-visible after app-mounted, median ${median(afterMount).toFixed(1)} ms`);
