// Each pathological document opened in a window of its own, at its end: the time from the read to
// the first frame that shows its text, the longest the page went without a frame in the 3 s after
// it, 20 keys typed at the end (keydown to the frame with the change, and the view's update and
// measure in it), and for the front matter the switch to reading mode (the command to the next
// frame). Run through bench/hostile-markdown/run.
import os from "node:os";
import { writeFileSync } from "node:fs";
import { installKeyProbe, latencySummary, takeKeyLatencies } from "../keyLatency";
import { startProgram, within } from "../editor-typing/windows";

const SHOW_S = Number(process.env.SHOW_S ?? 20);
const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));
type Auto = { __qlAutomation: { runCommand(id: string, ctx: unknown): Promise<boolean>; documents(): Promise<typeof import("../../src/documents")> } };

const DOCS: [string, string][] = [
  ["100,000 `>` on one line", ">".repeat(100_000) + " end\n"],
  ["100,000 `- ` on one line", "- ".repeat(100_000) + "end\n"],
  ["10,000 `> ` levels", "> ".repeat(10_000) + "end\n"],
  ["10,000 `- ` levels", "- ".repeat(10_000) + "end\n"],
  ["a 1 MB front matter value", "---\ntitle: " + "word ".repeat(200_000) + "\nshort: yes\n---\n\nThe body ends here.\n"],
  ["100,000 `[` on one line", "[".repeat(100_000) + " end\n"],
  ["20,000 `[a](b` on one line", "[a](b".repeat(20_000) + " end\n"],
  ["50,000 `![` on one line", "![".repeat(50_000) + " end\n"],
];

async function once(name: string, text: string): Promise<string> {
  const { app, big } = await startProgram("");
  try {
    writeFileSync(big, text);
    const load = os.loadavg()[0]!.toFixed(1);
    let shown: { frame: number; stall: number } | null = null;
    try {
      shown = (await within(
        "the text shown",
        () =>
          app.browser.executeAsync((path: string, done: (r: unknown) => void) => {
            const auto = (window as unknown as Auto).__qlAutomation;
            void auto.documents().then(({ useDocumentStore }) => {
              const stop = useDocumentStore.subscribe((s, prev) => {
                if (s.docVersion === prev.docVersion) return;
                stop();
                const readAt = performance.now();
                const check = () => {
                  const content = document.querySelector(".cm-content");
                  if (!content?.textContent?.includes("end") && !content?.textContent?.includes("The body ends")) return requestAnimationFrame(check);
                  const frame = performance.now() - readAt;
                  // The longest gap between frames over the next 3 s.
                  let last = performance.now();
                  let stall = 0;
                  const until = last + 3000;
                  const tick = () => {
                    const now = performance.now();
                    stall = Math.max(stall, now - last);
                    last = now;
                    if (now < until) requestAnimationFrame(tick);
                    else done({ frame, stall });
                  };
                  requestAnimationFrame(tick);
                };
                requestAnimationFrame(check);
              });
              void auto.runCommand("file.openPath", { path });
            });
          }, big),
        SHOW_S + 5,
      )) as { frame: number; stall: number };
    } catch {
      return `${name}: not shown within ${SHOW_S} s (load ${load})`;
    }
    await app.browser.execute(() => (document.querySelector(".cm-content") as HTMLElement).focus());
    await installKeyProbe(app.browser);
    // Where a key's time goes: the view's update (the new state and the redraw) and its measure
    // (layout read back), and how much of the line the editor's DOM holds.
    await app.browser.execute(() => {
      const content = document.querySelector(".cm-content") as HTMLElement & { cmTile: { root: { view: Record<string, (...a: unknown[]) => unknown> } } };
      const view = content.cmTile.root.view;
      const w = window as unknown as { __split: { update: number[]; measure: number[] } };
      w.__split = { update: [], measure: [] };
      for (const key of ["update", "measure"] as const) {
        const inner = view[key]!.bind(view);
        view[key] = (...a: unknown[]) => {
          const t0 = performance.now();
          try {
            return inner(...a);
          } finally {
            w.__split[key].push(performance.now() - t0);
          }
        };
      }
    });
    for (let i = 0; i < 20; i++) {
      await app.browser.keys("x");
      await sleep(50);
    }
    await sleep(300);
    const keys = latencySummary(await takeKeyLatencies(app.browser));
    const split = (await app.browser.execute(() => {
      const { update, measure } = (window as unknown as { __split: { update: number[]; measure: number[] } }).__split;
      const mid = (xs: number[]) => [...xs].sort((a, b) => a - b)[xs.length >> 1] ?? NaN;
      return `update p50 ${mid(update).toFixed(1)} ms, measure p50 ${mid(measure).toFixed(1)} ms, the DOM holds ${document.querySelector(".cm-content")!.textContent!.length} characters`;
    })) as string;
    let reading = "";
    if (text.startsWith("---")) {
      const ms = (await within("reading mode", () =>
        app.browser.executeAsync((done: (ms: number) => void) => {
          const t0 = performance.now();
          void (window as unknown as Auto).__qlAutomation.runCommand("mode.reading", {}).then(() =>
            requestAnimationFrame(() => requestAnimationFrame(() => done(performance.now() - t0))),
          );
        }),
      SHOW_S)) as number;
      reading = `; reading mode ${ms.toFixed(0)} ms`;
    }
    return `${name}: first text ${shown.frame.toFixed(0)} ms after the read, longest frame gap after it ${shown.stall.toFixed(0)} ms; keys ${keys} (${split})${reading} (load ${load})`;
  } finally {
    await app.stop();
    app.cleanup();
  }
}

console.log(`binary: ${process.env.QUILLORY_BIN}`);
// DOCS=0,1 runs only those documents.
const picked = process.env.DOCS ? process.env.DOCS.split(",").map((i) => DOCS[Number(i)]!) : DOCS;
for (const [name, text] of picked) console.log(await once(name, text));
