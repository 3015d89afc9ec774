// Watching the screen while a document opens: shots of the editor's text column until it has been
// still for 2.5 s, and what they say of the cursor's line.
import { execFileSync, spawnSync } from "node:child_process";
import { mkdtempSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { expect } from "vitest";
import type { Quillory } from "./harness";

const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));

/** A rectangle of the screen: left, top, width, height. */
type Rect = [number, number, number, number];

// One rectangle of a screenshot as ink on paper: a colour that comes later (a code block's
// highlighting) is no move.
function crop(file: string, [x, y, w, h]: Rect): string {
  const out = file.replace(/\.png$/, "-area.png");
  execFileSync("convert", [file, "-crop", `${w}x${h}+${x}+${y}`, "+repage", "-colorspace", "Gray", "-threshold", "75%", out]);
  return out;
}

// How many pixels of one rectangle two screenshots differ by, as ink; a blinking caret is a few dozen.
function differing(a: string, b: string, area: Rect): number {
  const r = spawnSync("compare", ["-metric", "AE", "-fuzz", "2%", crop(a, area), crop(b, area), "null:"], { encoding: "utf8" });
  return Number(/^[\d.e+]+/.exec(r.stderr.trim())?.[0] ?? NaN);
}

// Whether the rectangle holds any ink at all. A loaded machine can put the page's frame on the
// screen well after the page drew it: until then the screen shows an older, empty frame. An even
// rectangle's deviation comes out as rounding noise (1e-8), not 0; one pixel of ink in a window's
// width of top bar is above 1e-3.
function inked(file: string, area: Rect): boolean {
  return Number(execFileSync("convert", [crop(file, area), "-format", "%[fx:standard_deviation]", "info:"], { encoding: "utf8" })) > 1e-4;
}

// Where the window's page starts on the screen (the window manager's frame around it left out).
function pageOrigin(): [number, number] {
  const info = execFileSync("xwininfo", ["-name", "Quillory"], { encoding: "utf8" });
  const at = (axis: string) => Number(new RegExp(`Absolute upper-left ${axis}:\\s+(-?\\d+)`).exec(info)?.[1] ?? NaN);
  return [at("X"), at("Y")];
}
const CARET_PIXELS = 200;
const TOP_BAR_PIXELS = 40;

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

/**
 * Samples the screen from now until it has been still for 2.5 s, and asserts that from the first
 * frame showing a document of at least `minLength` characters nothing moved and the cursor's line
 * stayed where it first showed, in view. `previous`: a shot of the document shown before, which a
 * lagging screen may still show after the page has drawn this one. `watch`: "text", the editor's
 * text column alone; "window", the whole window (top bar, tab bar, regions and their panels) from
 * the editor's own first frame on, once the launched note's first-frame drawing has gone.
 */
export async function expectHoldsStill(app: Quillory, minLength = 1000, previous?: string, watch: "text" | "window" = "text"): Promise<void> {
  const shots = mkdtempSync(path.join(os.tmpdir(), "ql-opening-"));
  const origin = pageOrigin();
  const samples: Sample[] = [];
  const started = Date.now();
  for (let i = 0; Date.now() - started < 40000; i++) {
    // The page as drawn (two frames on, so the frame that holds it has been painted), then the
    // screen: the shot is never older than what the page said.
    let line = (await app.browser.executeAsync((minLength: number, whole: boolean, done: (r: Sample["line"]) => void) => {
      void (window as unknown as Auto).__qlAutomation.editorState().then(({ currentEditor }) => requestAnimationFrame(() => requestAnimationFrame(() => {
        const view = currentEditor()?.view;
        if (!view || view.state.doc.length < minLength || !view.contentDOM.textContent) return done(null);
        // The first-frame drawing lies over the whole window until the editor's frame is drawn.
        if (whole && document.getElementById("ql-first-note-view")) return done(null);
        const box = view.scrollDOM.getBoundingClientRect();
        const text = view.contentDOM.getBoundingClientRect();
        const at = view.coordsAtPos(view.state.selection.main.head);
        const where = {
          scrollTop: Math.round(view.scrollDOM.scrollTop),
          height: Math.round(view.scrollDOM.scrollHeight),
          // The text's column (the floating outline is drawn at its left, over the editor), or the window.
          area: (whole ? [0, 0, innerWidth, innerHeight] : [text.left, box.top, text.width, box.height]).map(Math.round) as Rect,
        };
        done(at ? { top: at.top, inView: at.top >= box.top && at.bottom <= box.bottom, ...where } : { top: NaN, inView: false, ...where });
      })));
    }, minLength, watch === "window")) as Sample["line"];
    const shot = path.join(shots, `${i}.png`);
    execFileSync("import", ["-window", "root", shot]);
    const before = samples.at(-1);
    const area = (l: NonNullable<Sample["line"]>): Rect => [origin[0] + l.area[0], origin[1] + l.area[1], l.area[2], l.area[3]];
    // The text has shown once the screen has it too.
    if (line && !samples.some((s) => s.line !== null)) {
      // The window's own frame has its top bar's controls, which the first-frame drawing covers,
      // and the text below them, which the frame drawn before the editor lacks.
      const a = area(line);
      const inkedAt: Rect[] = watch === "window" ? [[a[0], a[1], a[2], TOP_BAR_PIXELS], [a[0], a[1] + TOP_BAR_PIXELS, a[2], a[3] - TOP_BAR_PIXELS]] : [a];
      const fresh = inkedAt.every((r) => inked(shot, r)) && (!previous || differing(previous, shot, a) > CARET_PIXELS);
      if (!fresh) line = null;
    }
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
  if (watch === "window") {
    // The page's own account, whatever the screen's pace: the frame the text first showed in held
    // the tabs, panels and outline the window shows now.
    const frames = await app.browser.execute(() => {
      const w = window as unknown as { __qlFirstTextFrame?: unknown; __qlAutomation: { frameSummary(): unknown } };
      return { first: w.__qlFirstTextFrame ?? null, now: w.__qlAutomation.frameSummary() };
    });
    expect(frames.first, "the frame the text first showed in").toEqual(frames.now);
  }
}
