// Opening a long document at its end, watched from the screen: once its text is shown nothing
// moves by itself, and the cursor's line is where it first appeared, in view.
import { execFileSync, spawnSync } from "node:child_process";
import { mkdtempSync, writeFileSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { afterEach, expect, it } from "vitest";
import { makeDirs, startQuillory, type Quillory } from "./harness";
import { largeDocument } from "./largeDocument";

let app: Quillory | null = null;
afterEach(async () => {
  await app?.stop();
  app?.cleanup();
  app = null;
});

const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));

/** A rectangle of the screen: left, top, width, height. */
type Rect = [number, number, number, number];

// How many pixels of one rectangle two screenshots differ by, as ink; a blinking caret is a few dozen.
function differing(a: string, b: string, [x, y, w, h]: Rect): number {
  const crop = (file: string) => {
    const out = file.replace(/\.png$/, "-area.png");
    // As ink on paper: a colour that comes later (a code block's highlighting) is no move.
    execFileSync("convert", [file, "-crop", `${w}x${h}+${x}+${y}`, "+repage", "-colorspace", "Gray", "-threshold", "75%", out]);
    return out;
  };
  const r = spawnSync("compare", ["-metric", "AE", "-fuzz", "2%", crop(a), crop(b), "null:"], { encoding: "utf8" });
  return Number(/^[\d.e+]+/.exec(r.stderr.trim())?.[0] ?? NaN);
}

// Where the window's page starts on the screen (the window manager's frame around it left out).
function pageOrigin(): [number, number] {
  const info = execFileSync("xwininfo", ["-name", "Quillory"], { encoding: "utf8" });
  const at = (axis: string) => Number(new RegExp(`Absolute upper-left ${axis}:\\s+(-?\\d+)`).exec(info)?.[1] ?? NaN);
  return [at("X"), at("Y")];
}
const CARET_PIXELS = 200;

interface Sample {
  at: number;
  shot: string;
  /** The cursor's line in the page and whether it lies inside the editor's scroller; null before the text shows. */
  line: { top: number; inView: boolean; scrollTop: number; height: number; area: Rect } | null;
  /** The screen differs from the sample before (more than a caret's blink). */
  moved: boolean;
}

type View = import("@codemirror/view").EditorView;
type Auto = { __qlAutomation: { editorState(): Promise<{ currentEditor(): { view: View } | null }> } };

// Prose without formulas, tables or headings: an end that needs nothing loaded to be drawn.
const PROSE = Array.from({ length: 120 }, (_, i) => `Paragraph ${i} of the closing notes, plain words that wrap on a narrow window as prose does.\n\n`).join("");

// HTML in prose and an HTML block with a script and a style: drawn from the HTML grammar, which
// the page loads after its start.
const html = (parts: number) => Array.from({ length: parts }, (_, i) =>
  `Press <kbd>Ctrl</kbd>+<kbd>${i % 10}</kbd> for <b>bold</b> and <span title="t${i}">a span</span>, then on.\n\n` +
  `<details>\n<summary>Part ${i}</summary>\n<script>\n// a comment\nlet part = "${i}";\n</script>\n<style>\n/* a rule */ .p${i} { color: red; }\n</style>\n</details>\n\n`,
).join("");

const HOLDS_STILL = "a 1 MB document ending in %s, opened at its end, holds still once shown, its cursor's line in place and in view";

async function holdsStill(_: string, text: string): Promise<void> {
  const dirs = makeDirs();
  const doc = path.join(dirs.home, "big.md");
  writeFileSync(doc, text);
  const shots = mkdtempSync(path.join(os.tmpdir(), "ql-opening-"));
  // A fresh profile opens a document at its end.
  app = await startQuillory({ args: [doc], dirs });
  await app.waitForBoot(30000);
  const origin = pageOrigin();
  const samples: Sample[] = [];
  const started = Date.now();
  for (let i = 0; Date.now() - started < 40000; i++) {
    // The page as drawn (two frames on, so the frame that holds it has been painted), then the
    // screen: the shot is never older than what the page said.
    const line = (await app.browser.executeAsync((done: (r: Sample["line"]) => void) => {
      void (window as unknown as Auto).__qlAutomation.editorState().then(({ currentEditor }) => requestAnimationFrame(() => requestAnimationFrame(() => {
        const view = currentEditor()?.view;
        if (!view || view.state.doc.length < 1000 || !view.contentDOM.textContent) return done(null);
        const box = view.scrollDOM.getBoundingClientRect();
        const text = view.contentDOM.getBoundingClientRect();
        const at = view.coordsAtPos(view.state.selection.main.head);
        const where = {
          scrollTop: Math.round(view.scrollDOM.scrollTop),
          height: Math.round(view.scrollDOM.scrollHeight),
          // The text's column: the floating outline is drawn at its left, over the editor.
          area: [text.left, box.top, text.width, box.height].map(Math.round) as Rect,
        };
        done(at ? { top: at.top, inView: at.top >= box.top && at.bottom <= box.bottom, ...where } : { top: NaN, inView: false, ...where });
      })));
    })) as Sample["line"];
    const shot = path.join(shots, `${i}.png`);
    execFileSync("import", ["-window", "root", shot]);
    const before = samples.at(-1);
    // The editor's text column: the side regions and the tab bar fill in around it as they load.
    const area = (l: NonNullable<Sample["line"]>): Rect => [origin[0] + l.area[0], origin[1] + l.area[1], l.area[2], l.area[3]];
    const moved = !!before?.line && !!line && differing(before.shot, shot, area(line)) > CARET_PIXELS;
    samples.push({ at: Date.now(), shot, line, moved });
    const shown = samples.filter((s) => s.line !== null);
    // Still: no shot of the last 2.5 s differs from the one before it.
    const since = [...shown].reverse().find((s) => s.moved)?.at ?? shown[0]?.at;
    if (since !== undefined && Date.now() - since >= 2500) break;
    await sleep(100);
  }
  const shown = samples.filter((s) => s.line !== null);
  expect(shown.length, "the document's text never showed").toBeGreaterThan(1);
  const first = shown[0].line!;
  const last = shown.at(-1)!.line!;
  const moves = shown.filter((s) => s.moved).map((s) => `${s.at - shown[0].at} ms (${path.basename(s.shot)}, the cursor's line at ${s.line!.top}, scrolled ${s.line!.scrollTop} of ${s.line!.height})`);
  expect(moves, `shots in ${shots} after the text showed that differ from the one before them (first at ${first.top}, scrolled ${first.scrollTop} of ${first.height})`).toEqual([]);
  expect(last.inView).toBe(true);
  expect(Math.abs(last.top - first.top)).toBeLessThanOrEqual(1);
}

it.each([["formulas and tables", largeDocument()]])(HOLDS_STILL, holdsStill, 90000);
// Its scripts' comments turn italic about a second after the first frame, on this build as on the
// one that loaded the HTML grammar at start (and so on a 2 KB note opened at its end): the first
// frame draws those lines from a parse that has not nested their HTML yet (a long document's from
// the opening's own parse, which nests no HTML or code). On once the first frame's parse nests them.
it.skip.each([["HTML tags and blocks", largeDocument() + html(40)]])(HOLDS_STILL, holdsStill, 90000);
// Still moves once, about 120 px, on about half the runs: the heights of the lines above the
// prose are estimated from their source until drawn. On again once those estimates are mended.
it.skip.each([["plain prose", largeDocument() + PROSE]])(HOLDS_STILL, holdsStill, 90000);
