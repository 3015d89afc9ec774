// Run through bench/quit-flush/run. One fresh program per run; the paste is a real Ctrl+V of the X clipboard.
import { execFileSync, spawn } from "node:child_process";
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import path from "node:path";
import { largeDocument } from "../../e2e/largeDocument";
import { logFile, programPids, startQuillory, until } from "../../e2e/harness";

const sizes = (process.env.SIZES_MB ?? "1 5 20").split(/\s+/).filter(Boolean).map(Number);
const runs = Number(process.env.RUNS ?? 5);
const START = "start\n";

type Auto = { __qlAutomation: { documents(): Promise<{ useDocumentStore: { getState(): { currentDoc: { length: number } } } }> } };

for (const mb of sizes) {
  const text = largeDocument(mb * 1_000_000).slice(0, mb * 1_000_000);
  const times: number[] = [];
  let lost = 0;
  let late = 0;
  for (let run = 0; run < runs; run++) {
    const first = await startQuillory({ args: [] });
    const dir = path.join(first.dirs.home, "notes");
    mkdirSync(dir, { recursive: true });
    const file = path.join(dir, "a.md");
    writeFileSync(file, START);
    await first.stop();
    const a = await first.restart({ args: [file] });
    const clip = path.join(a.dirs.root, "clip.txt");
    writeFileSync(clip, text);
    const env = { ...process.env, DISPLAY: a.env.DISPLAY ?? process.env.DISPLAY };
    const owner = spawn("xclip", ["-selection", "clipboard", "-i", "-quiet", clip], { stdio: "ignore", env });
    try {
      await a.waitForBoot();
      await a.browser.setTimeout({ script: 120_000 });
      await a.browser.waitUntil(async () => (await a.browser.execute(() => document.querySelector(".cm-content")?.textContent ?? "")) !== "", { timeout: 30000 });
      await until(() => {
        try {
          return execFileSync("xclip", ["-selection", "clipboard", "-o", "-t", "TARGETS"], { env, timeout: 3000 }).length > 0;
        } catch {
          return false;
        }
      }, "the clipboard");
      await a.browser.$(".cm-content").click();
      await a.browser.keys(["Control", "End"]);
      await a.browser.keys(["Control", "v"]);
      const want = START.length + text.length;
      for (;;) {
        const len = (await a.browser.executeAsync((done: (n: number) => void) => {
          void (window as unknown as Auto).__qlAutomation.documents().then((d) => done(d.useDocumentStore.getState().currentDoc.length));
        })) as number;
        if (len === want) break;
      }
      const [pid] = programPids(a.dirs.home);
      const t0 = Date.now();
      process.kill(pid, "SIGTERM");
      await until(() => programPids(a.dirs.home).length === 0, "the program ended", 60000);
      times.push(Date.now() - t0);
      if (!readFileSync(file).equals(Buffer.from(START + text))) lost++;
      if (logFile(a).includes("did not finish in time")) late++;
    } finally {
      owner.kill();
      await a.stop();
      a.cleanup();
    }
  }
  times.sort((x, y) => x - y);
  const p50 = times[Math.floor((times.length - 1) / 2)];
  console.log(`${mb} MB: quit p50 ${p50} ms, max ${times[times.length - 1]} ms; runs that lost text ${lost}/${runs}; past the bound ${late}/${runs}`);
}
