// Typing latency and opening time of a 1 MiB document in the real window, against a bare
// CodeMirror view (Markdown language only) in WebKitGTK's MiniBrowser, driven the same way:
// WebDriver key presses, each timed from its keydown's time stamp to the animation frame after
// the editor redrew. Also the resident memory of both process trees with the document open.
// Run through bench/editor-typing/run (it provides Xvfb and a session bus).
import os from "node:os";
import { logFile, programPids, type Browser } from "../../e2e/harness";
import { treeRssMiB } from "../memory/procs";
import { BARE_FEATURES, buildBarePage, openBarePage, startProgram, within } from "./windows";
import { benchDocument, FIRST_LINE } from "./doc";

const KEYS = Number(process.env.KEYS ?? 500);
// Time allowed for the keys at one place: a slow editor gives fewer keys there, not a hung run.
const PLACE_S = Number(process.env.PLACE_S ?? 45);
// The program's editor mode while typing (the document opens in live mode, the default).
const MODE = process.env.MODE ?? "live";
const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));
const started = Date.now();
const progress = (what: string) => console.error(`[${((Date.now() - started) / 1000).toFixed(0)} s] ${what}`);

// What the page's automation handle offers a benchmark.
interface Automation {
  runCommand(id: string, ctx: unknown): Promise<boolean>;
  documents(): Promise<typeof import("../../src/documents")>;
  editorState(): Promise<typeof import("../../src/editor/core/state")>;
}

/** Waits until `probe` (how far the page's editor has parsed, and its text's length) says the whole text, and says how long that took. */
async function parsedToEnd(probe: () => Promise<unknown>, limitS = 60): Promise<string> {
  const t0 = Date.now();
  for (;;) {
    const [treeLen, length] = (await probe()) as [number, number];
    if (treeLen >= length) return `parsed to its end ${((Date.now() - t0) / 1000).toFixed(1)} s after its memory reading`;
    if (Date.now() - t0 > limitS * 1000) return `parsed to ${treeLen} of ${length} after ${limitS} s more`;
    await sleep(250);
  }
}

function quantile(xs: number[], q: number): number {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.ceil(q * s.length) - 1)] ?? NaN;
}
const summary = (xs: number[]) =>
  `p50 ${quantile(xs, 0.5).toFixed(1)} ms, p95 ${quantile(xs, 0.95).toFixed(1)} ms, max ${Math.max(...xs).toFixed(1)} ms (${xs.length} keys)`;

/** Records, for every key, keydown time stamp → the frame after the editor's DOM changed. */
async function installProbe(browser: Browser): Promise<void> {
  await browser.execute(() => {
    const w = window as unknown as { __lat: number[]; __upd: number[] };
    w.__lat = [];
    w.__upd = [];
    window.addEventListener(
      "keydown",
      () => {
        // The page's clock when the keydown reaches it (the event's own stamp is taken in another process).
        const t0 = performance.now();
        const content = document.querySelector(".cm-content")!;
        const mo = new MutationObserver(() => {
          mo.disconnect();
          w.__upd.push(performance.now() - t0);
          requestAnimationFrame(() => w.__lat.push(performance.now() - t0));
        });
        mo.observe(content, { subtree: true, childList: true, characterData: true });
      },
      true,
    );
  });
}

interface Typing {
  /** keydown → the frame after the redraw */
  __lat: number[];
  /** keydown → the editor's DOM changed */
  __upd: number[];
  /** keys sent */
  sent?: number;
}

async function typeAt(
  browser: Browser,
  select: (anchor: number) => Promise<unknown>,
  anchor: number,
  place: string,
): Promise<Typing> {
  await within(`selecting the ${place}`, () => select(anchor));
  await sleep(300);
  await within(`clearing the probe`, () =>
    browser.execute(() => {
      Object.assign(window, { __lat: [], __upd: [] });
    }),
  );
  const until = Date.now() + PLACE_S * 1000;
  let sent = 0;
  let failed = "";
  while (sent < KEYS && Date.now() < until) {
    const key = sent % 10 === 9 ? " " : "x";
    try {
      await within(`key ${sent + 1} at the ${place}`, () => browser.keys(key));
    } catch (e) {
      // The driver now and then refuses a key action on a busy page ("unknown error"): the place ends
      // with the keys it got rather than the whole run.
      failed = ` (the driver failed key ${sent + 1}: ${String((e as Error).message).split("\n")[0]})`;
      break;
    }
    sent++;
  }
  await sleep(300);
  const got = await within(`reading the ${place}'s latencies`, () =>
    browser.execute(() => {
      const w = window as unknown as Typing;
      return { __lat: w.__lat, __upd: w.__upd };
    }),
  );
  progress(`${sent} keys at the ${place}${failed || (sent < KEYS ? ` (stopped at the ${PLACE_S} s limit)` : "")}`);
  return { ...got, sent };
}

async function typingRuns(browser: Browser, length: number, select: (anchor: number) => Promise<unknown>) {
  await within("installing the key probe", () => installProbe(browser));
  const out: Record<string, Typing> = {};
  // The keys typed at a place moved the text after it on: the later places follow it.
  let typed = 0;
  for (const [name, at] of [["start", FIRST_LINE.length], ["middle", Math.floor(length / 2)], ["end", length]] as const) {
    out[name] = await typeAt(browser, select, at + typed, name);
    typed += out[name].sent ?? 0;
  }
  return out;
}

async function quillory(doc: string) {
  const { app, big } = await startProgram(doc);
  try {
    progress("program up; opening the document");
    // Opening: the store's switch (the read answered) → the first frame that shows the text.
    const firstFrame = (await within("opening the document", () => app.browser.executeAsync(
      (path: string, marker: string, done: (r: unknown) => void) => {
        const auto = (window as unknown as { __qlAutomation: Automation }).__qlAutomation;
        void auto.documents().then(({ useDocumentStore }) => {
          const stop = useDocumentStore.subscribe((s, prev) => {
            if (s.docVersion === prev.docVersion) return;
            stop();
            const readAt = performance.now();
            const check = () => {
              if (document.querySelector(".cm-content")?.textContent?.includes(marker)) done(performance.now() - readAt);
              else requestAnimationFrame(check);
            };
            requestAnimationFrame(check);
          });
          void auto.runCommand("file.openPath", { path });
        });
      },
      big,
      // The document opens at its end, so the text drawn first is its last quote. (A table row's
      // source is no marker: drawn live at once, it never shows and the wait never ended.)
      "A quote with",
    ))) as number;
    progress(`opened: first frame ${firstFrame.toFixed(0)} ms after the read`);
    await sleep(1500);
    const pid = programPids(app.dirs.home)[0]!;
    const rss = treeRssMiB(pid);
    const select = (anchor: number) =>
      app.browser.execute(async (a: number) => {
        const { currentEditor } = await (window as unknown as { __qlAutomation: Automation }).__qlAutomation.editorState();
        const view = currentEditor()!.view;
        view.dispatch({ selection: { anchor: Math.min(a, view.state.doc.length) }, scrollIntoView: true });
        view.focus();
        return true;
      }, anchor);
    await within(`switching to ${MODE} mode`, () =>
      app.browser.execute(async (mode: string) => {
        const { currentEditor } = await (window as unknown as { __qlAutomation: Automation }).__qlAutomation.editorState();
        currentEditor()!.setMode(mode as "live");
      }, MODE),
    );
    // Typing at the start re-parses what the tree holds: both editors type with the whole text parsed.
    const parsed = await within("waiting for the whole parse", () =>
      parsedToEnd(() =>
        app.browser.execute(async () => {
          const { currentEditor } = await (window as unknown as { __qlAutomation: Automation }).__qlAutomation.editorState();
          const state = currentEditor()!.view.state as unknown as { values: unknown[]; doc: { length: number } };
          // The language field's parse, found by its shape as the profile finds it.
          const field = state.values.find((x) => typeof (x as { context?: { treeLen?: unknown } } | null)?.context?.treeLen === "number");
          return [(field as { context: { treeLen: number } } | undefined)?.context.treeLen ?? -1, state.doc.length];
        }),
      ),
    60 + 5);
    progress(`program ${parsed}`);
    const idle = await app.browser.execute(() => typeof requestIdleCallback === "function");
    const typing = await typingRuns(app.browser, doc.length, select);
    // A fence's code drawn in its language's colours: the fence languages loaded and nest.
    const nested = await within("looking at fenced code", () => app.browser.execute(async () => {
      const { currentEditor } = await (window as unknown as { __qlAutomation: Automation }).__qlAutomation.editorState();
      const view = currentEditor()!.view;
      view.dispatch({ selection: { anchor: view.state.doc.toString().lastIndexOf("const value") }, scrollIntoView: true });
      // The parse reaches the fence in its own time on a busy machine.
      for (let waited = 0; waited < 10000; waited += 250) {
        await new Promise((r) => setTimeout(r, 250));
        const line = [...view.contentDOM.querySelectorAll(".cm-line")].find((l) => l.textContent?.startsWith("const value"));
        if (line && line.querySelectorAll("span[class]").length > 1) return true;
      }
      return false;
    }));
    return { firstFrame, rss, typing, nested, parsed, idle };
  } finally {
    // A page that stopped answering still has its processes ended by the harness.
    await within("stopping the program", () => app.stop(), 30).catch((e) => progress((e as Error).message));
    // A page that lost its editor mid-run shows here as an ended web process.
    for (const line of logFile(app).split("\n")) if (line.includes("web process ended")) console.log(`program log: ${line}`);
    app.cleanup();
  }
}

async function bare(doc: string) {
  const page = await buildBarePage();
  const mini = await openBarePage(page.url).catch((e) => {
    page.remove();
    throw e;
  });
  const browser = mini.browser;
  try {
    const firstFrame = await browser.execute(() => (window as unknown as { __firstFrameMs: number }).__firstFrameMs);
    const length = await browser.execute(() => (window as unknown as { __length(): number }).__length());
    if (length !== doc.length) throw new Error("the bare page holds another document");
    const select = (anchor: number) => browser.execute((a: number) => (window as unknown as { __select(a: number): boolean }).__select(a), anchor);
    // The program shows a document it opens at its end, which needs the whole text parsed; so
    // must the yardstick before its memory is compared.
    await within("showing the bare page's end", () => select(length));
    await sleep(1500);
    const rss = treeRssMiB(mini.pid());
    // Shown at its end, the page is still parsing to there. A key re-parses what the tree holds, so
    // typing on a part-parsed tree is cheaper than on the program's whole one: both wait for the end.
    const parsed = await within("waiting for the bare page's whole parse", () =>
      parsedToEnd(() =>
        browser.execute(() => {
          const state = (window as unknown as { __view: { state: { values: unknown[]; doc: { length: number } } } }).__view.state;
          const field = state.values.find((x) => typeof (x as { context?: { treeLen?: unknown } } | null)?.context?.treeLen === "number");
          return [(field as { context: { treeLen: number } } | undefined)?.context.treeLen ?? -1, state.doc.length];
        }),
      ),
    60 + 5);
    progress(`bare page ${parsed}`);
    const idle = await browser.execute(() => typeof requestIdleCallback === "function");
    const typing = await typingRuns(browser, doc.length, select);
    return { firstFrame, rss, typing, parsed, idle };
  } finally {
    await mini.stop();
    page.remove();
  }
}

async function main() {
  const doc = benchDocument();
  console.log(`document: ${(doc.length / 1024).toFixed(0)} KiB, ${doc.split("\n").length} lines; ${KEYS} keys at each place, ${MODE} mode; load ${os.loadavg().map((l) => l.toFixed(1)).join(" ")}`);
  const b = await bare(doc);
  progress("bare page done");
  const q = await quillory(doc);
  for (const place of ["start", "middle", "end"]) {
    console.log(`typing at the ${place}: quillory to the frame ${summary(q.typing[place]!.__lat)}; to the redraw ${summary(q.typing[place]!.__upd)}`);
    console.log(`typing at the ${place}: bare     to the frame ${summary(b.typing[place]!.__lat)}; to the redraw ${summary(b.typing[place]!.__upd)}`);
  }
  console.log(`opening: first frame with the text ${q.firstFrame.toFixed(0)} ms after the read answered (bare view: ${b.firstFrame.toFixed(0)} ms from creating it)`);
  console.log(`fenced code in its language's colours: ${q.nested ? "yes" : "no"}; load ${os.loadavg().map((l) => l.toFixed(1)).join(" ")}`);
  console.log(`before typing: quillory ${q.parsed}, bare page ${b.parsed}`);
  // CodeMirror's background parse runs in idle periods where the page has idle callbacks, else on a timer.
  console.log(`idle callbacks: quillory ${q.idle ? "yes" : "no"}, bare page ${b.idle ? "yes" : "no"}${BARE_FEATURES ? ` (MiniBrowser --features=${BARE_FEATURES})` : ""}`);
  console.log(`resident memory with the document open: quillory ${q.rss.toFixed(1)} MiB, bare ${b.rss.toFixed(1)} MiB, ratio ${(q.rss / b.rss).toFixed(2)}`);
}

main().then(
  () => process.exit(0),
  (e) => {
    console.error(e);
    process.exit(1);
  },
);
