// The benchmarks' program with a note: started, and the note's whole text in its editor.
import { writeFileSync } from "node:fs";
import path from "node:path";
import { makeDirs, startQuillory, type Quillory } from "../../e2e/harness";
import { within } from "../editor-typing/windows";

const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));
type Auto = { __qlAutomation: { editorState(): Promise<{ currentEditor(): { getDoc(): string } | null }> } };

/** A fresh program opened on `text`, once its editor holds all of it. */
export async function openNote(text: string): Promise<Quillory> {
  const dirs = makeDirs();
  const note = path.join(dirs.home, "note.md");
  writeFileSync(note, text);
  const a = await startQuillory({ args: [note], dirs });
  try {
    await a.waitForBoot(120_000);
    await a.browser.setTimeout({ script: 300_000 });
    await a.browser.waitUntil(
      async () =>
        (await a.browser.executeAsync((done: (n: number) => void) => {
          void (window as unknown as Auto).__qlAutomation.editorState().then((m) => done(m.currentEditor()?.getDoc().length ?? 0));
        })) === text.length,
      { timeout: 120_000, interval: 50 },
    );
    return a;
  } catch (e) {
    await a.stop();
    a.cleanup();
    throw e;
  }
}

/** Runs `work` while a trivial script is asked for every 50 ms; how long it took and the longest wait for one. */
export async function watched(a: Quillory, work: () => Promise<unknown>): Promise<{ ms: number; ping: number }> {
  let done = false;
  let ping = 0;
  const pinger = (async () => {
    while (!done) {
      const t0 = Date.now();
      await within("a trivial script", () => a.browser.execute(() => 1), 300);
      ping = Math.max(ping, Date.now() - t0);
      await sleep(50);
    }
  })();
  const t0 = Date.now();
  await work();
  const ms = Date.now() - t0;
  done = true;
  await pinger;
  return { ms, ping };
}

/** Runs each case picked by CASES (indices; all without it) and prints its line. */
export async function runCases<C extends { name: string }>(cases: C[], once: (c: C) => Promise<string>): Promise<void> {
  console.log(`binary: ${process.env.QUILLORY_BIN}`);
  const picked = process.env.CASES ? process.env.CASES.split(",").map((i) => cases[Number(i)]!) : cases;
  for (const c of picked) console.log(await once(c).catch((e: Error) => `${c.name}: ${e.message.split("\n")[0]}`));
}
