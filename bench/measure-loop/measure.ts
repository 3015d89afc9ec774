// Run through bench/measure-loop/run. One program opens every document in turn, as a user reading
// one after another does; the page's console.warn is watched from inside the page.
import { readdirSync } from "node:fs";
import path from "node:path";
import { startQuillory } from "../../e2e/harness";

const dir = process.env.DOCS!;
const steps = Number(process.env.STEPS ?? 12);
const wheel = process.env.WHEEL === "1";
const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));

/** One pass of the view's measure loop. */
interface Pass {
  /** The view's update flags the pass found: 2 heights, 4 viewport, 8 viewport moved. */
  changed: number;
  viewport: [number, number];
  scrollTop: number;
  docHeight: number;
  /** Measure requests waiting after the pass. */
  requests: number;
  /** The content's width and the oracle's line length and line height after the pass. */
  width: number;
  lineLength: number;
  lineHeight: number;
  /** Heights of the lines around the viewport's top after the pass, by position. */
  around: [number, number][];
}
interface Warning {
  text: string;
  passes: Pass[];
}
/** A line's height as estimated before it was drawn, as drawn, and its source. */
type Misestimate = [number, number, string];

type View = import("@codemirror/view").EditorView;
type Auto = { __qlAutomation: { runCommand(id: string, ctx: unknown): Promise<boolean>; editorState(): Promise<{ currentEditor(): { view: View } | null }> } };

const files = readdirSync(dir)
  .filter((f) => f.endsWith(".md"))
  .sort()
  .map((f) => path.join(dir, f));
const app = await startQuillory({ args: [files[0]] });
await app.waitForBoot(30000);
await app.browser.execute(() => {
  const w = window as unknown as { __qlWarnings: string[] };
  w.__qlWarnings = [];
  const warn = console.warn;
  console.warn = (...args: unknown[]) => {
    w.__qlWarnings.push(String(args[0]));
    warn.apply(console, args);
  };
});

// Wraps the current view's measure loop (once per view): its passes, and the lines whose first
// drawn height differs from the height estimated for them.
const watch = () =>
  app.browser.executeAsync((done: () => void) => {
    type Internal = View & {
      measure(flush?: boolean): void;
      __qlWatched?: boolean;
      measureRequests: unknown[];
      viewState: {
        measure(): number;
        viewport: { from: number; to: number };
        heightMap: { height: number };
        heightOracle: { lineLength: number; lineHeight: number };
        lineBlockAt(pos: number): { from: number; to: number; height: number };
      };
    };
    const w = window as unknown as Auto & { __qlWarnings: string[]; __qlLoops: { text: string; passes: Pass[] }[]; __qlMisestimates: Misestimate[] };
    w.__qlLoops ??= [];
    w.__qlMisestimates ??= [];
    void w.__qlAutomation.editorState().then(({ currentEditor }) => {
      const view = currentEditor()?.view as Internal | undefined;
      if (!view || view.__qlWatched) return done();
      view.__qlWatched = true;
      let passes: Pass[] = [];
      // A new document gets a view state of its own: each is wrapped when it first measures.
      const wrap = (vs: Internal["viewState"] & { __qlWatched?: boolean }) => {
        if (vs.__qlWatched) return;
        vs.__qlWatched = true;
        const measureState = vs.measure.bind(vs);
        vs.measure = () => {
          const doc = view.state.doc;
          const drawn = [vs.viewport.from, vs.viewport.to];
          const estimated: [number, number][] = [];
          for (let pos = drawn[0]; pos <= drawn[1] && pos <= doc.length; ) {
            const b = vs.lineBlockAt(pos);
            estimated.push([b.from, b.height]);
            pos = b.to + 1;
          }
          const changed = measureState();
          // Heights of the drawn lines the pass before had not measured yet.
          if (passes.length > 0) {
            for (const [from, h] of estimated) {
              const b = vs.lineBlockAt(from);
              if (b.from === from && Math.abs(b.height - h) > 4) w.__qlMisestimates.push([Math.round(h), Math.round(b.height), doc.sliceString(b.from, Math.min(b.to, b.from + 100))]);
            }
          }
          const around: [number, number][] = [];
          for (let pos = Math.max(0, doc.lineAt(vs.viewport.from).from - 600); pos < Math.min(doc.length, vs.viewport.from + 300); ) {
            const b = vs.lineBlockAt(pos);
            around.push([b.from, Math.round(b.height)]);
            pos = b.to + 1;
          }
          passes.push({ changed, viewport: [vs.viewport.from, vs.viewport.to], scrollTop: Math.round(view.scrollDOM.scrollTop), docHeight: Math.round(vs.heightMap.height), requests: view.measureRequests.length, width: view.contentDOM.clientWidth, lineLength: Math.round(vs.heightOracle.lineLength * 10) / 10, lineHeight: vs.heightOracle.lineHeight, around });
          return changed;
        };
      };
      const measureView = view.measure.bind(view);
      view.measure = (flush?: boolean) => {
        passes = [];
        wrap(view.viewState);
        const seen = w.__qlWarnings.length;
        measureView(flush);
        for (const text of w.__qlWarnings.slice(seen)) w.__qlLoops.push({ text, passes });
      };
      done();
    });
  });

const rows: { file: string; warnings: Warning[]; misestimates: Misestimate[] }[] = [];
for (const file of files) {
  await app.browser.execute((p: string) => void (window as unknown as Auto).__qlAutomation.runCommand("file.openPath", { path: p }), file);
  await sleep(800);
  await app.browser.execute(() => void (window as unknown as Auto).__qlAutomation.runCommand("mode.live", {}));
  await sleep(200);
  await watch();
  if (wheel) {
    // Wheel-sized steps, as reading does, until the end (or 400 steps).
    for (let i = 0; i < 400; i++) {
      const atEnd = await app.browser.execute(() => {
        const s = document.querySelector(".cm-scroller")!;
        s.scrollTop += 120;
        return s.scrollTop + s.clientHeight >= s.scrollHeight - 1;
      });
      await sleep(30);
      if (atEnd) break;
    }
  } else {
    for (let s = 0; s <= steps; s++) {
      await app.browser.execute(
        (s: number, n: number) => {
          const sc = document.querySelector(".cm-scroller")!;
          sc.scrollTop = ((sc.scrollHeight - sc.clientHeight) * s) / n;
        },
        s,
        steps,
      );
      await sleep(150);
    }
  }
  await sleep(300);
  const got = (await app.browser.execute(() => {
    const w = window as unknown as { __qlWarnings: string[]; __qlLoops: Warning[]; __qlMisestimates: Misestimate[] };
    w.__qlWarnings.splice(0);
    return { warnings: w.__qlLoops.splice(0), misestimates: w.__qlMisestimates.splice(0) };
  })) as { warnings: Warning[]; misestimates: Misestimate[] };
  rows.push({ file, ...got });
  console.log(`${String(got.warnings.length).padStart(3)}  ${path.basename(file)}`);
}
await app.stop();
app.cleanup();

const warned = rows.filter((r) => r.warnings.length);
console.log(`\n${warned.reduce((n, r) => n + r.warnings.length, 0)} warnings on ${warned.length} of ${rows.length} documents`);
for (const r of warned.slice(0, 5)) {
  console.log(`\n${path.basename(r.file)}:`);
  for (const w of r.warnings.slice(0, 2)) {
    console.log(`  ${w.text}`);
    for (const p of w.passes) console.log(`    changed ${p.changed}, viewport ${p.viewport.join("-")}, scrollTop ${p.scrollTop}, height ${p.docHeight}, requests ${p.requests}, width ${p.width}, line length ${p.lineLength}, line height ${p.lineHeight}\n      heights above: ${p.around.map(([f, h]) => `${f}:${h}`).join(" ")}`);
  }
  // What the estimates got most wrong, as source construct: lines with links, inline code, headings.
  const kind = (t: string) => (t.startsWith("#") ? "heading" : t.includes("](") ? "link" : t.includes("`") ? "code" : "other");
  const byKind = new Map<string, [number, number]>();
  for (const [est, drawn, text] of r.misestimates) {
    const k = byKind.get(kind(text)) ?? [0, 0];
    byKind.set(kind(text), [k[0] + 1, k[1] + est - drawn]);
  }
  console.log(`  estimated minus drawn height, by line: ${[...byKind].map(([k, [n, px]]) => `${k} ${n} lines ${px} px`).join(", ")}`);
  // The lines themselves, most wrong first, each once.
  const seen = new Set<string>();
  for (const [est, drawn, text] of [...r.misestimates].sort((a, b) => Math.abs(b[0] - b[1]) - Math.abs(a[0] - a[1]))) {
    if (seen.has(text) || seen.size >= 8) continue;
    seen.add(text);
    console.log(`    estimated ${est}, drawn ${drawn}: ${JSON.stringify(text.slice(0, 90))}`);
  }
}
