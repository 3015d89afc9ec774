// Where the opening of the typing benchmark's document goes, run by hand: PROFILE=opening
// bench/editor-typing/run (BUILD=build, RUNS=1, SHOW_MS=0.5). Opens the document as measure.ts
// does and prints a time line from the read answering: every timed step (openingSteps.ts) of
// SHOW_MS or more, exclusive of the steps it called, up to the first frame that shows the text
// and through the second after it, then each step's total before and after that frame. Build
// the bundle unminified (`npx vite build --minify false`) to read the names.
import os from "node:os";
import { benchDocument } from "./doc";
import { installOpeningSteps } from "./openingSteps";
import { startProgram, within } from "./windows";

const RUNS = Number(process.env.RUNS ?? 1);
const SHOW_MS = Number(process.env.SHOW_MS ?? 0.5);
const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));
type Mark = [at: number, ms: number, name: string, depth: number];
type Auto = {
  __qlAutomation: {
    runCommand(id: string, ctx: unknown): Promise<boolean>;
    documents(): Promise<typeof import("../../src/documents")>;
    editorState(): Promise<typeof import("../../src/editor/core/state")>;
  };
};

async function once(doc: string, run: number) {
  const { app, big } = await startProgram(doc);
  try {
    await app.browser.execute(async (src: string) => {
      const { currentEditor } = await (window as unknown as Auto).__qlAutomation.editorState();
      (0, eval)(`(${src})`)(currentEditor()!.view);
    }, installOpeningSteps.toString());
    const load = os.loadavg()[0]!.toFixed(1);
    const frame = (await within("opening the document", () =>
      app.browser.executeAsync(
        (path: string, marker: string, done: (r: unknown) => void) => {
          const auto = (window as unknown as Auto).__qlAutomation;
          const rec = (window as unknown as { __open: { readAt: number; frame: number } }).__open;
          void auto.documents().then(({ useDocumentStore }) => {
            const stop = useDocumentStore.subscribe((s, prev) => {
              if (s.docVersion === prev.docVersion) return;
              stop();
              rec.readAt = performance.now();
              const mark = (name: string) => (rec as unknown as { marks: unknown[] }).marks.push([performance.now() - rec.readAt, 0, name, 0]);
              // Where the read's own task (with its microtasks: the store's switch, the render) ends.
              setTimeout(() => mark("the first task after the read's"), 0);
              const check = () => {
                const content = document.querySelector(".cm-content");
                if (content?.textContent?.includes(marker)) {
                  // What the first frame shows, to hold against the settled view.
                  const lines = [...content.querySelectorAll(".cm-line")].map((l) => (l as HTMLElement).innerText);
                  const scroller = document.querySelector(".cm-scroller")!;
                  const caret = document.querySelector(".cm-cursor")?.getBoundingClientRect();
                  Object.assign(rec, { shown: { lines, top: scroller.scrollTop, caret: caret ? caret.top : null } });
                  done((rec.frame = performance.now() - rec.readAt));
                }
                else requestAnimationFrame(check);
              };
              requestAnimationFrame(check);
            });
            void auto.runCommand("file.openPath", { path });
          });
        },
        big,
        "A quote with",
      ),
    )) as number;
    await sleep(1800);
    const marks = (await app.browser.execute(() => (window as unknown as { __open: { marks: Mark[] } }).__open.marks)) as Mark[];
    const settled = (await app.browser.execute(() => {
      const rec = (window as unknown as { __open: { shown: { lines: string[]; top: number; caret: number | null } } }).__open;
      const content = document.querySelector(".cm-content")!;
      const lines = [...content.querySelectorAll(".cm-line")].map((l) => (l as HTMLElement).innerText);
      const caret = document.querySelector(".cm-cursor")?.getBoundingClientRect();
      const scroller = document.querySelector(".cm-scroller")!;
      const first = rec.shown;
      // The lines both show, from the end: the view opens at the end.
      const n = Math.min(first.lines.length, lines.length);
      const differ = [];
      for (let i = 1; i <= n; i++) if (first.lines[first.lines.length - i] !== lines[lines.length - i]) differ.push([first.lines[first.lines.length - i], lines[lines.length - i]]);
      return { differ: differ.slice(0, 5), firstLines: first.lines.length, lines: lines.length, top: [first.top, scroller.scrollTop], caret: [first.caret, caret ? caret.top : null] };
    })) as { differ: string[][]; firstLines: number; lines: number; top: number[]; caret: (number | null)[] };
    console.log(`  first frame against the settled view: ${settled.firstLines} and ${settled.lines} lines, ${settled.differ.length} of the last differ ${JSON.stringify(settled.differ)}; scroll top ${settled.top.join(" → ")}; caret top ${settled.caret.join(" → ")}`);
    marks.sort((a, b) => a[0] - b[0]);
    console.log(`run ${run}: first frame with the text ${frame.toFixed(0)} ms after the read; load ${load}`);
    const before = new Map<string, [number, number]>();
    const after = new Map<string, [number, number]>();
    let shownAfter = false;
    for (const [at, ms, name, depth] of marks) {
      const into = at < frame ? before : after;
      const key = name.replace(/ \(whole [\d.]+\)$/, "");
      const e = into.get(key) ?? [0, 0];
      e[0]++;
      e[1] += ms;
      into.set(key, e);
      if (at >= frame && !shownAfter) {
        console.log(`  ---- ${frame.toFixed(1)} first frame with the text`);
        shownAfter = true;
      }
      if (ms >= SHOW_MS || ms === 0) console.log(`  ${at.toFixed(1).padStart(7)} ${ms.toFixed(1).padStart(6)} ${"  ".repeat(depth)}${name}`);
    }
    for (const [what, m] of [["before the first frame", before], ["in the 1.5 s after it", after]] as const) {
      const total = [...m.values()].reduce((s, [, ms]) => s + ms, 0);
      console.log(`  steps ${what}: ${total.toFixed(0)} ms timed`);
      for (const [name, [n, ms]] of [...m].sort((a, b) => b[1][1] - a[1][1]).slice(0, 25)) {
        console.log(`    ${ms.toFixed(1).padStart(7)} ms ${String(n).padStart(4)}x ${name}`);
      }
    }
  } finally {
    await app.stop();
    app.cleanup();
  }
}

async function main() {
  const doc = benchDocument();
  for (let i = 1; i <= RUNS; i++) await once(doc, i);
}

main().then(() => process.exit(0), (e) => (console.error(e), process.exit(1)));
