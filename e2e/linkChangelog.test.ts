// A changelog of commit-link lines, opened in live mode from a running window: its lines draw far
// shorter than their source, and neither opening it at its end nor jumping through it makes
// CodeMirror's measure loop restart over and over or the text move by itself.
import { execFileSync } from "node:child_process";
import { writeFileSync } from "node:fs";
import path from "node:path";
import { afterEach, expect, it } from "vitest";
import { commentedReadme, linkChangelog } from "./changelogDocument";
import { makeDirs, startQuillory, waitForValue, type Quillory } from "./harness";
import { expectHoldsStill } from "./stillScreen";

let app: Quillory | null = null;
afterEach(async () => {
  await app?.stop();
  app?.cleanup();
  app = null;
});

const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));
type View = import("@codemirror/view").EditorView;
type Auto = { __qlAutomation: { runCommand(id: string, ctx: unknown): Promise<boolean>; editorState(): Promise<{ currentEditor(): { view: View } | null }> } };
type Watched = { __qlWarnings: string[] };

/** The window on a small note with the page's warnings kept, then the changelog opened from it (a fresh profile: at its end). */
async function openChangelog(text = linkChangelog()): Promise<Quillory> {
  const dirs = makeDirs();
  const first = path.join(dirs.home, "first.md");
  const doc = path.join(dirs.home, "CHANGELOG.md");
  writeFileSync(first, "# First\n");
  writeFileSync(doc, text);
  const a = (app = await startQuillory({ args: [first], dirs }));
  await a.waitForBoot(30000);
  await a.browser.execute(() => {
    const w = window as unknown as Watched;
    w.__qlWarnings = [];
    const warn = console.warn;
    console.warn = (...args: unknown[]) => {
      w.__qlWarnings.push(args.map(String).join(" "));
      warn.apply(console, args);
    };
  });
  // The window running: the note it was started on shown, before the changelog is opened from it.
  await waitForValue("the first note in the editor", () => a.browser.execute(() => document.querySelector("#root .cm-content")?.textContent ?? ""), (t) => t.includes("First"), 20000);
  await a.browser.execute(() => (window as unknown as Auto).__qlAutomation.runCommand("mode.live", {}));
  // What the screen shows before: a loaded machine may still show it after the changelog is drawn.
  execFileSync("import", ["-window", "root", path.join(dirs.home, "..", "before.png")]);
  await a.browser.execute((p: string) => void (window as unknown as Auto).__qlAutomation.runCommand("file.openPath", { path: p }), doc);
  return a;
}

/** Live mode drew the changelog: its links as their text. */
async function expectLinksDrawn(a: Quillory, least = 11): Promise<void> {
  const drawn = await waitForValue("the document's links drawn", () => a.browser.execute(() => document.querySelectorAll(".cm-content .ql-link").length), (n) => n >= least, 20000);
  expect(drawn).toBeGreaterThanOrEqual(least);
}

const measureWarnings = async (a: Quillory) =>
  ((await a.browser.execute(() => (window as unknown as Watched).__qlWarnings)) as string[]).filter((w) => /Measure loop restarted|Viewport failed to stabilize/.test(w));

it("opened at its end, it holds still once shown and the measure loop never gives up", async () => {
  const a = await openChangelog();
  try {
    await expectHoldsStill(a, 1000, path.join(a.dirs.home, "..", "before.png"));
  } catch (e) {
    // What the measure loop said meanwhile tells an unsettled loop from a late draw.
    (e as Error).message += `\nthe page's measure warnings: ${JSON.stringify(await measureWarnings(a))}`;
    throw e;
  }
  await expectLinksDrawn(a);
  expect(await measureWarnings(a)).toEqual([]);
}, 90000);

/** The line at the top of the view and where it is drawn, two frames after the view last scrolled. */
interface Top {
  from: number;
  top: number;
  scrollTop: number;
}

it.each<[string, () => string, number]>([
  ["the changelog", linkChangelog, 11],
  // Lines drawn as written where their source looks like images and links that hide.
  ["a README of commented-out badges and HTML blocks", () => commentedReadme(), 1],
])("%s, jumped through from its end to its start: each place holds still and the measure loop never gives up", async (_name, text, links) => {
  const a = await openChangelog(text());
  await expectLinksDrawn(a, links);
  const jumps = 12;
  const moved: string[] = [];
  for (let s = jumps; s >= 0; s--) {
    // Two frames after the jump: the line near the top of the view and where it is drawn.
    const after = (await a.browser.executeAsync(
      (s: number, n: number, done: (t: Top) => void) => {
        void (window as unknown as Auto).__qlAutomation.editorState().then(({ currentEditor }) => {
          const view = currentEditor()!.view;
          const sc = view.scrollDOM;
          sc.scrollTop = ((sc.scrollHeight - sc.clientHeight) * s) / n;
          requestAnimationFrame(() =>
            requestAnimationFrame(() => {
              const line = view.lineBlockAtHeight(sc.getBoundingClientRect().top + 40 - view.documentTop);
              done({ from: line.from, top: Math.round(view.coordsAtPos(line.from, 1)?.top ?? NaN), scrollTop: Math.round(sc.scrollTop) });
            }),
          );
        });
      },
      s,
      jumps,
    )) as Top;
    // Once the lines around it are measured, the same text is still at the same place.
    await sleep(700);
    const later = (await a.browser.executeAsync(
      (from: number, done: (t: Top) => void) => {
        void (window as unknown as Auto).__qlAutomation.editorState().then(({ currentEditor }) => {
          const view = currentEditor()!.view;
          requestAnimationFrame(() => done({ from, top: Math.round(view.coordsAtPos(from, 1)?.top ?? NaN), scrollTop: Math.round(view.scrollDOM.scrollTop) }));
        });
      },
      after.from,
    )) as Top;
    if (Math.abs(later.top - after.top) > 1) moved.push(`jump ${s}/${jumps}: line at ${after.from} drawn at ${after.top}, then at ${later.top} (scrolled ${after.scrollTop}, then ${later.scrollTop})`);
  }
  expect(moved).toEqual([]);
  expect(await measureWarnings(a)).toEqual([]);
}, 120000);

it("a README of commented-out badges and HTML blocks: its lines' estimated heights add up to what is drawn once all are measured", async () => {
  const a = await openChangelog(commentedReadme(16));
  await expectLinksDrawn(a, 1);
  // Drawn through from end to start, so that every line has been measured once.
  const heights = (await a.browser.executeAsync((done: (h: { estimated: number; drawn: number }) => void) => {
    void (window as unknown as Auto).__qlAutomation.editorState().then(async ({ currentEditor }) => {
      type Counted = { lines(doc: unknown, from: number, to: number, lineLength: number): { rows: number; extra: number } };
      const view = currentEditor()!.view as View & { viewState: { heightOracle: { lineHeight: number; lineLength: number; lineWrapping: boolean } } };
      const sc = view.scrollDOM;
      const frame = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
      for (let top = sc.scrollHeight; top > -sc.clientHeight; top -= sc.clientHeight) {
        sc.scrollTop = top;
        await frame();
      }
      await frame();
      const oracle = view.viewState.heightOracle;
      const counted = view.state.facet((view.constructor as unknown as { drawnText: Parameters<typeof view.state.facet>[0] }).drawnText) as Counted;
      const c = counted.lines(view.state.doc, 1, view.state.doc.lines, oracle.lineWrapping ? oracle.lineLength : 0);
      done({ estimated: Math.round(oracle.lineHeight * (c.rows + c.extra)), drawn: Math.round(view.contentHeight) });
    });
  })) as { estimated: number; drawn: number };
  // Counted as Markdown, the badges inside comments were a row each and drawn as three or four: the
  // estimate fell 44% short. What is left is where the browser breaks a long address (after "/"),
  // which a count of characters does not know: 15% here.
  expect(Math.abs(heights.estimated - heights.drawn) / heights.drawn, JSON.stringify(heights)).toBeLessThan(0.25);
}, 90000);
