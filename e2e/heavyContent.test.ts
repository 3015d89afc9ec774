// Formulas, images and tables too heavy for the page's thread, in the real window: they stay source
// or become a sized placeholder with the reason (an image under the budget is decoded off that
// thread), in live and reading modes and in the image viewer, and the page answers a script all the
// while, also through the mode switches of a long reference. Shots in the light and dark themes.
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { afterEach, expect, it } from "vitest";
import { makeDirs, pressKeys, startQuillory, until, waitForValue, type Quillory } from "./harness";
import { animatedGif, blackPng, jpegHeader, truncated } from "./heavyImages";
import { apiReference, DENSE_LINES, longTable, type DenseKind } from "./largeDocument";

let app: Quillory | null = null;
afterEach(async () => {
  await app?.stop();
  app?.cleanup();
  app = null;
});

const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));
const terms = (n: number) => "x+".repeat(n - 1) + "y";
type Auto = { __qlAutomation: { runCommand(id: string, ctx: unknown): Promise<boolean> } };

async function open(text: string, files: Record<string, Buffer>, settings?: Record<string, unknown>): Promise<Quillory> {
  const dirs = makeDirs();
  if (settings) {
    mkdirSync(path.join(dirs.config, "com.vantor.quillory"), { recursive: true });
    writeFileSync(path.join(dirs.config, "com.vantor.quillory", "settings.json"), JSON.stringify(settings));
  }
  for (const [name, bytes] of Object.entries(files)) writeFileSync(path.join(dirs.home, name), bytes);
  const note = path.join(dirs.home, "note.md");
  writeFileSync(note, text);
  const a = await startQuillory({ args: [note], dirs });
  await a.waitForBoot();
  return a;
}

// A page that stalls on a formula or an image does not answer for seconds to minutes; one that
// works answers in milliseconds. The bound sits far from both.
const ANSWER_MS = 2000;
const SHOWN_MS = 45000;

/**
 * Waits for `read` to satisfy `ok` while asking the page for a trivial script every 100 ms; each
 * answer must come within `answerMs`. Goes on asking for `watchMs` at least: an image is drawn
 * after it is found shown.
 */
async function whileAnswering<T>(a: Quillory, what: string, read: () => Promise<T>, ok: (v: T) => boolean, timeoutMs = 20000, answerMs = ANSWER_MS, watchMs = 0): Promise<T> {
  const deadline = Date.now() + timeoutMs;
  const watched = Date.now() + watchMs;
  for (;;) {
    const answered = await Promise.race([a.browser.execute(() => 1).then(() => true), sleep(answerMs).then(() => false)]);
    if (!answered) throw new Error(`the page did not answer a trivial script within ${answerMs} ms while waiting for ${what}`);
    const v = await read();
    if (ok(v) && Date.now() >= watched) return v;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}; last ${JSON.stringify(v)}`);
    await sleep(100);
  }
}

const shown = (a: Quillory) =>
  a.browser.execute(() => {
    const content = document.querySelector(".cm-content") ?? document.createElement("div");
    return {
      // A block's mark is drawn once per line.
      marks: [...new Set([...content.querySelectorAll("[data-ql-render-failed]")].map((m) => m.getAttribute("data-tip") ?? ""))],
      math: content.querySelectorAll("math").length,
      placeholders: [...content.querySelectorAll(".ql-image-too-large")].map((p) => [p.getAttribute("data-ql-image-size"), p.textContent]),
      // Loaded and painted (an image waits hidden until decoded).
      images: [...content.querySelectorAll("img.ql-image")].filter((i) => (i as HTMLImageElement).complete && (i as HTMLImageElement).naturalWidth > 0 && getComputedStyle(i).visibility === "visible").length,
      tables: content.querySelectorAll(".ql-table").length,
      // A table's source line in view.
      tableSource: [...content.querySelectorAll(".cm-line")].some((l) => /^\|.*\|$/.test(l.textContent ?? "")),
    };
  });
type Shown = Awaited<ReturnType<typeof shown>>;

const small = blackPng(40, 20);
// The first parse of a table of 10,000 rows is one step of the parser, about half a second on an
// idle machine and a few on a loaded one; drawn, the table held the page 20 s.
const PARSED_TABLE_MS = 6000;

/** Name, note, files beside it, what must show, the answer bound and how long the page is watched at least (ms). */
const CASES: [string, string, Record<string, Buffer>, (s: Shown) => boolean, number?, number?][] = [
  [
    "a display formula of 50,000 terms",
    `$$\n${terms(50_000)}\n$$\n\n$$\na+b\n$$\n`,
    {},
    (s) => s.math === 1 && s.marks.length === 1 && s.marks[0] === "Couldn't render: Formula too long to typeset: 99,999 characters, 4,000 at most",
  ],
  [
    // Under the length of a line left unformatted, so that the formula's own bound speaks.
    "an inline formula of 10,000 terms",
    `Before $${terms(10_000)}$ and $a+b$ after.\n`,
    {},
    (s) => s.math === 1 && s.marks.length === 1 && s.marks[0]!.startsWith("Couldn't render: Formula too long"),
  ],
  [
    "fractions nested 1,000 deep",
    `$$\n${"\\frac{".repeat(1000)}1${"}{2}".repeat(1000)}\n$$\n\n$a$\n`,
    {},
    (s) => s.math === 1 && s.marks.length === 1 && /too long|too deeply/.test(s.marks[0]!),
  ],
  [
    "a macro that expands 300 times",
    `$$\n\\def\\a{${"x+".repeat(1500)}}${"\\a".repeat(300)}\n$$\n\n$a$\n`,
    {},
    (s) => s.math === 1 && s.marks.length === 1 && s.marks[0]!.includes("macros expand too far"),
  ],
  [
    "a 20,000 × 20,000 PNG",
    "![big](big.png)\n\n![small](small.png)\n",
    { "big.png": blackPng(20000, 20000), "small.png": small },
    (s) => s.images === 1 && s.placeholders.length === 1 && s.placeholders[0]![0] === "20000x20000" && s.placeholders[0]![1]!.includes("big.png, 20,000 × 20,000 pixels"),
  ],
  [
    "a 7,000 × 7,000 PNG, under the budget",
    "![big](big.png)\n\n![small](small.png)\n",
    { "big.png": blackPng(7000, 7000), "small.png": small },
    (s) => s.images === 2 && s.placeholders.length === 0,
    ANSWER_MS,
    8000,
  ],
  [
    "a JPEG whose header declares 30,000 × 30,000",
    "![big](big.jpg)\n\n![small](small.png)\n",
    { "big.jpg": jpegHeader(30000, 30000), "small.png": small },
    (s) => s.images === 1 && s.placeholders.length === 1 && s.placeholders[0]![0] === "30000x30000",
  ],
  [
    "a PNG cut short after a header of 20,000 × 20,000",
    "![big](cut.png)\n\n![small](small.png)\n",
    { "cut.png": truncated(blackPng(20000, 20000), 4000), "small.png": small },
    (s) => s.images === 1 && s.placeholders.length === 1 && s.placeholders[0]![1]!.includes("cut.png"),
  ],
  [
    "a GIF whose header declares 8,000 × 8,000",
    "![big](anim.gif)\n\n![small](small.png)\n",
    { "anim.gif": animatedGif(8000, 8000, 0), "small.png": small },
    (s) => s.images === 1 && s.placeholders.length === 1 && s.placeholders[0]![0] === "8000x8000",
  ],
  [
    "an animated GIF of 500 frames of 400 × 400",
    "![anim](anim.gif)\n\n![small](small.png)\n",
    { "anim.gif": animatedGif(400, 400, 500), "small.png": small },
    (s) => s.images === 1 && s.placeholders.length === 1 && s.placeholders[0]![1]!.includes("anim.gif, 500 frames of 400 × 400 pixels"),
  ],
  [
    "a table of 10,000 rows",
    longTable(10_000),
    {},
    (s) => s.tables === 0 && s.tableSource && s.marks.length === 1 && s.marks[0] === "Couldn't render: Table too large to draw: 10,000 rows, 250 at most",
    PARSED_TABLE_MS,
  ],
];

it.each(CASES)("%s: shown in live and reading modes while the page answers", async (name, text, files, ok, answerMs = ANSWER_MS, watchMs = 0) => {
  app = await open(text, files);
  // How long the content may take to show on a loaded machine; the page answers all the while.
  await whileAnswering(app, `${name} in live mode`, () => shown(app!), ok, SHOWN_MS, answerMs, watchMs);
  await app.browser.execute(() => void (window as unknown as Auto).__qlAutomation.runCommand("mode.reading", {}));
  await whileAnswering(app, `${name} in reading mode`, () => shown(app!), ok, SHOWN_MS, answerMs, watchMs);
  // A key at the end of the note, taken and drawn while it shows.
  await app.browser.execute(() => void (window as unknown as Auto).__qlAutomation.runCommand("mode.live", {}));
  await app.browser.execute(() => {
    const content = document.querySelector(".cm-content") as HTMLElement;
    content.focus();
    window.getSelection()!.selectAllChildren(content);
    window.getSelection()!.collapseToEnd();
  });
  await app.browser.keys("Z");
  await whileAnswering(app, "the key drawn", () => app!.browser.execute(() => document.querySelector(".cm-content")!.textContent ?? ""), (t) => t.endsWith("Z"), 20000, answerMs);
}, 120000);

// Opened at its end, a reference of small tables with inline HTML is parsed no further than the view
// needs; the first switch to source mode used to parse all of it up to the cursor, 12-27 s.
it("a long API reference switches modes while the page answers, its tables drawn in live and reading modes", async () => {
  const text = apiReference(2_000_000);
  app = await open(text, {});
  const length = () => app!.browser.executeAsync((done: (n: number) => void) => {
    void (window as unknown as { __qlAutomation: { editorState(): Promise<{ currentEditor(): { getDoc(): string } | null }> } }).__qlAutomation
      .editorState()
      .then((m) => done(m.currentEditor()?.getDoc().length ?? 0));
  });
  await whileAnswering(app, "the reference opened", length, (n) => n === text.length, 90000);
  await whileAnswering(app, "its tables drawn", () => shown(app!), (s) => s.tables > 0);
  for (const mode of ["source", "live", "source", "reading", "live"]) {
    await app.browser.execute((m: string) => void (window as unknown as Auto).__qlAutomation.runCommand(`mode.${m}`, {}), mode);
    await whileAnswering(app, `${mode} mode shown`, () => shown(app!), (s) => (mode === "source" ? s.tables === 0 && s.tableSource : s.tables > 0 && !s.tableSource));
  }
}, 180000);

// Pressed as soon as it shows, keys that read the syntax around the cursor (a formatting command, Enter
// and Tab in a list) at the end of a reference of small tables with inline HTML; the first waits for
// the rest of the document's parse, 7-12 s while every inline tag had an HTML parse of its own, about
// a second now (two on a loaded machine).
const REST_PARSED_MS = 5000;
it("a long API reference takes a command, Enter and Tab in a list at its end while the page answers", async () => {
  const text = apiReference(2_000_000) + "- the last item";
  app = await open(text, {});
  const tail = () => app!.browser.executeAsync((done: (t: string) => void) => {
    void (window as unknown as { __qlAutomation: { editorState(): Promise<{ currentEditor(): { getDoc(): string } | null }> } }).__qlAutomation
      .editorState()
      .then((m) => done(m.currentEditor()?.getDoc().slice(-40) ?? ""));
  });
  await whileAnswering(app, "the reference opened", tail, (t) => t.endsWith("- the last item"), 90000);
  await app.browser.executeAsync((done: () => void) => {
    void (window as unknown as { __qlAutomation: { editorState(): Promise<{ currentEditor(): { view: any } | null }> } }).__qlAutomation
      .editorState()
      .then((m) => {
        const view = m.currentEditor()!.view;
        view.dispatch({ selection: { anchor: view.state.doc.length }, scrollIntoView: true });
        view.focus();
        done();
      });
  });
  // The bold command as its key runs it, through the command framework, after the script returns:
  // a stall in it shows in the trivial scripts asked for meanwhile.
  const bold = () => app!.browser.execute(() => void setTimeout(() => void (window as unknown as Auto).__qlAutomation.runCommand("edit.bold", {})));
  const steps: [() => Promise<unknown>, string][] = [
    [bold, "- the last item****"],
    [() => app!.browser.keys("w"), "- the last item**w**"],
    [async () => (await app!.browser.keys("End"), await app!.browser.keys("Enter")), "- the last item**w**\n- "],
    // A list with no nested item yet nests with a tab.
    [() => app!.browser.keys("Tab"), "- the last item**w**\n\t- "],
    [bold, "- the last item**w**\n\t- ****"],
  ];
  for (const [step, after] of steps) {
    // Not waited for: the page's answers are watched while it takes the key.
    const taken = step();
    await whileAnswering(app, `the text to end with ${JSON.stringify(after)}`, tail, (t) => t.endsWith(after), 20000, REST_PARSED_MS);
    await taken;
  }
}, 180000);

it("a line of 2,700 copies of a missing picture and 50 of a refused one: each shown once, none loaded again while the line stands", async () => {
  // At the end, both lines' ends are in view. The long one is just under the length left
  // unformatted.
  // The refused copies are drawn small, so the long line's end stays in view above them.
  const text = "![a](g.png) ".repeat(2700) + "\n\n" + "![big|40](big.png) ".repeat(50) + "end";
  app = await open(text, { "big.png": blackPng(20000, 20000) });
  const a = app;
  // At the end, however the opening placed the view while the line's heights changed.
  await waitForValue("the note shown", () => a.browser.execute(() => document.querySelector(".cm-content")?.textContent ?? ""), (t) => t.length > 0);
  pressKeys(a, "ctrl+End");
  const drawn = () =>
    a.browser.execute(() => {
      const content = document.querySelector(".cm-content") ?? document.createElement("div");
      return { loading: content.querySelectorAll(".ql-image-frame").length, broken: content.querySelectorAll(".ql-image-broken").length, refused: content.querySelectorAll(".ql-image-too-large").length };
    });
  // The view draws the part of the long line it shows: the failures there, every refused copy.
  await whileAnswering(a, "the failures shown", drawn, (d) => d.loading === 0 && d.broken > 0 && d.refused === 50, SHOWN_MS, 10000);
  // Each copy made again loaded the picture again, drew a frame of another height and was measured
  // and made again, for good: now the line holds still and nothing loads.
  await a.browser.execute(() => {
    const w = window as unknown as { __qlLoads: number };
    w.__qlLoads = 0;
    for (const kind of ["load", "error"]) document.querySelector(".cm-content")!.addEventListener(kind, () => void w.__qlLoads++, true);
  });
  await whileAnswering(a, "a still line", drawn, () => true, 10000, ANSWER_MS, 3000);
  expect(await a.browser.execute(() => (window as unknown as { __qlLoads: number }).__qlLoads)).toBe(0);
  pressKeys(a, "ctrl+End", "x");
  const note = path.join(a.dirs.home, "note.md");
  await until(() => readFileSync(note, "utf8") === text + "x", "the typed key saved", 20000);
}, 120000);

// A note opens at its end. What is drawn above the end grows after the first frame (pictures that
// load or fail, drawn at their own heights), and the view anchors its top line: the end, and the
// cursor there, must stay in view all the same, until the user moves.
it.each([
  ["forty missing pictures, each on a line of its own", "Notes.\n\n" + Array.from({ length: 40 }, (_, i) => `![m${i}](m${i}.png)\n`).join("\n") + "\nthe end", {}],
  [
    "twelve pictures that load, each on a line of its own",
    "Notes.\n\n" + Array.from({ length: 12 }, (_, i) => `![p${i}](p${i}.png)\n`).join("\n") + "\nthe end",
    Object.fromEntries(Array.from({ length: 12 }, (_, i) => [`p${i}.png`, blackPng(600, 300)])),
  ],
] as [string, string, Record<string, Buffer>][])("a note opened at its end keeps its end in view while %s above it are drawn", async (_, text, files) => {
  app = await open(text, files);
  const a = app;
  await waitForValue("the note shown", () => a.browser.execute(() => document.querySelector(".cm-content")?.textContent ?? ""), (t) => t.includes("the end"));
  const place = () =>
    a.browser.executeAsync((done: (p: { frames: number; end: string; scrolled: number }) => void) => {
      void (window as unknown as { __qlAutomation: { editorState(): Promise<{ currentEditor(): { view: any } | null }> } }).__qlAutomation
        .editorState()
        .then((m) => {
          const view = m.currentEditor()?.view;
          if (!view) return done({ frames: -1, end: "no editor", scrolled: 0 });
          const end = view.coordsAtPos(view.state.doc.length, -1) as { top: number; bottom: number } | null;
          const box = (view.scrollDOM as HTMLElement).getBoundingClientRect();
          done({
            // Pictures in view not drawn yet.
            frames: [...view.contentDOM.querySelectorAll("img.ql-image")].filter((i: HTMLImageElement) => {
              const r = i.getBoundingClientRect();
              return r.bottom > box.top && r.top < box.bottom && (!i.complete || getComputedStyle(i).visibility === "hidden");
            }).length,
            end: !end ? "not drawn" : end.bottom > box.bottom ? "below the view" : end.top < box.top ? "above the view" : "in view",
            scrolled: Math.round(view.scrollDOM.scrollTop),
          });
        });
    });
  // Watched a while after the last picture is drawn: nothing may push the end out afterwards.
  const settled = await whileAnswering(a, "the pictures drawn and the end in view", place, (p) => p.frames === 0 && p.end === "in view", SHOWN_MS, ANSWER_MS, 4000);
  expect(settled.scrolled).toBeGreaterThan(0);
  // The cursor is at the end: a key typed without moving lands there.
  pressKeys(a, "x");
  const note = path.join(a.dirs.home, "note.md");
  await until(() => readFileSync(note, "utf8") === text + "x", "the typed key saved at the end", 20000);
  expect((await place()).end).toBe("in view");
}, 120000);

// The code of a fence far from the view is parsed in its language when it comes into view: the
// reference's fences half-way down are highlighted once the view is there.
it("a long API reference highlights the code of the fences it is scrolled to, far from where it opened", async () => {
  const text = apiReference(2_000_000);
  app = await open(text, {});
  const middle = text.indexOf("const result", text.length >> 1);
  const keywordAt = () =>
    app!.browser.executeAsync((at: number, done: (k: { shown: boolean; styled: boolean }) => void) => {
      void (window as unknown as { __qlAutomation: { editorState(): Promise<{ currentEditor(): { view: any } | null }> } }).__qlAutomation
        .editorState()
        .then((m) => {
          const view = m.currentEditor()?.view;
          if (!view || view.state.doc.length < at || at < view.viewport.from || at > view.viewport.to) return done({ shown: false, styled: false });
          const line = view.domAtPos(at).node as Node;
          const el = (line.nodeType === 1 ? line : line.parentElement) as HTMLElement | null;
          const row = el?.closest(".cm-line");
          const word = [...(row?.querySelectorAll("span") ?? [])].find((s) => s.textContent === "const");
          done({ shown: !!row && row.textContent!.includes("const result"), styled: !!word && /\S/.test(word.className) });
        });
    }, middle);
  const length = () =>
    app!.browser.executeAsync((done: (n: number) => void) => {
      void (window as unknown as { __qlAutomation: { editorState(): Promise<{ currentEditor(): { getDoc(): string } | null }> } }).__qlAutomation
        .editorState()
        .then((m) => done(m.currentEditor()?.getDoc().length ?? 0));
    });
  await whileAnswering(app, "the reference opened", length, (n) => n === text.length, 90000);
  // The cursor put at the end, the view left where it opened: the parse goes on to the cursor, past
  // the fences half-way down while they are far from the view.
  const parsedTo = () =>
    app!.browser.executeAsync((done: (n: number) => void) => {
      void (window as unknown as { __qlAutomation: { editorState(): Promise<{ currentEditor(): { view: any } | null }> } }).__qlAutomation
        .editorState()
        .then((m) => {
          const view = m.currentEditor()!.view;
          if (view.state.selection.main.head !== view.state.doc.length) {
            view.dispatch({ selection: { anchor: view.state.doc.length } });
            view.focus();
          }
          // The language's parse state, the one field that holds a parser.
          const field = (view.state.values as { tree?: { length: number }; context?: { parser?: unknown } }[]).find((v) => v?.context?.parser);
          done(field?.tree?.length ?? 0);
        });
    });
  await whileAnswering(app, "the parse at the end", parsedTo, (n) => n === text.length, 60000);
  await app.browser.executeAsync((at: number, done: () => void) => {
    void (window as unknown as { __qlAutomation: { editorState(): Promise<{ currentEditor(): { view: any } | null }> } }).__qlAutomation
      .editorState()
      .then((m) => {
        const view = m.currentEditor()!.view;
        // Scrolled there as by the wheel, the cursor left at the top: a fence that holds the cursor is parsed wherever it is.
        view.scrollDOM.scrollTop = view.lineBlockAt(at).top - 200;
        done();
      });
  }, middle);
  await whileAnswering(app, "the fence's code highlighted", keywordAt, (k) => k.shown && k.styled, 30000);
}, 180000);

it("the image viewer shows a refused image's name and size instead of decoding it", async () => {
  app = await open("note\n", { "big.png": blackPng(20000, 20000) });
  const file = path.join(app.dirs.home, "big.png");
  // The workspace has started once the note shows: a panel opened before may be put back by it.
  await waitForValue("the note shown", () => app!.browser.execute(() => document.querySelector(".cm-content")?.textContent ?? ""), (t) => t.includes("note"));
  const opened = await app.browser.executeAsync((p: string, done: (r: unknown) => void) => {
    (window as unknown as Auto).__qlAutomation.runCommand("viewer.open", { path: p }).then(done, (e) => done(String(e)));
  }, file);
  expect(opened).toBe(true);
  const note = await whileAnswering(
    app,
    "the viewer's note",
    () => app!.browser.execute(() => {
      const el = document.querySelector("[data-ql-viewer-too-large]");
      return el ? [el.getAttribute("data-ql-viewer-too-large"), el.textContent] : document.querySelector("[data-ql-viewer-panel]")?.outerHTML.slice(0, 600) ?? "no panel";
    }),
    (v) => Array.isArray(v),
  );
  expect(note).toEqual(["20000x20000", "⚠ Image too large to show: big.png, 20,000 × 20,000 pixels, 50 megapixels at most"]);
}, 60000);

it.each([
  ["light", "en"],
  ["dark", "ja"],
])("the placeholder and the formula's note in the %s theme in %s", async (theme, language) => {
  // Opened at its end: the long formula first, so the rest is in view.
  app = await open(`$$\n${terms(50_000)}\n$$\n\nText $${terms(3000)}$ more.\n\n![big](big.png)\n\n$$\na+b\n$$\n`, { "big.png": blackPng(20000, 20000) }, { theme, language });
  await waitForValue("the placeholder and the mark", () => shown(app!), (s) => s.placeholders.length === 1 && s.marks.length >= 1 && s.math === 1, 20000);
  const note = await app.browser.execute(() => document.querySelector(".ql-image-too-large")!.textContent);
  expect(note).toBe(language === "ja" ? "⚠ 画像が大きすぎるため表示しません:big.png、20,000 × 20,000 ピクセル(上限 50 メガピクセル)" : "⚠ Image too large to show: big.png, 20,000 × 20,000 pixels, 50 megapixels at most");
  // The pointer on the inline formula's source shows why it stays source.
  const at = await app.browser.execute(() => {
    document.querySelector(".ql-image-too-large")!.scrollIntoView({ block: "center" });
    const marks = document.querySelectorAll("[data-ql-render-failed]");
    const rects = marks[marks.length - 1]!.getClientRects();
    const r = rects[rects.length - 1]!;
    return { x: Math.round(r.left + 4), y: Math.round(r.top + r.height / 2) };
  });
  await app.browser.action("pointer").move({ x: at.x, y: at.y, origin: "viewport" }).perform();
  await sleep(1200);
  const dir = path.join(os.tmpdir(), "quillory-shots");
  mkdirSync(dir, { recursive: true });
  await app.browser.saveScreenshot(path.join(dir, `heavy-${theme}-${language}.png`));
}, 60000);

// A key in a row deep in a table of 10,000 rows: the parse after it takes the other rows from the
// last tree, where it used to read the whole table again at every key.
it("keys typed in the middle of a table of 10,000 rows show while the page answers", async () => {
  const text = longTable(10_000);
  app = await open(text, {});
  type View = { __qlAutomation: { editorState(): Promise<{ currentEditor(): { view: any } | null }> } };
  const row = () =>
    app!.browser.executeAsync((done: (t: string) => void) => {
      void (window as unknown as View).__qlAutomation.editorState().then((m) => {
        const view = m.currentEditor()?.view;
        if (!view || view.state.doc.length < 1000) return done("");
        done(view.state.doc.lineAt(view.state.selection.main.head).text);
      });
    });
  await whileAnswering(app, "the table shown as its source", () => shown(app!), (s) => s.tableSource && s.marks.length === 1, SHOWN_MS, PARSED_TABLE_MS);
  await app.browser.executeAsync((done: () => void) => {
    void (window as unknown as View).__qlAutomation.editorState().then((m) => {
      const view = m.currentEditor()!.view;
      const at = view.state.doc.toString().indexOf("\n| 5000 |") + "\n| 5000".length;
      view.dispatch({ selection: { anchor: at }, scrollIntoView: true });
      view.focus();
      requestAnimationFrame(() => done());
    });
  });
  let typed = "";
  for (const k of "abcdefgh") {
    typed += k;
    const taken = app.browser.keys(k);
    await whileAnswering(app, `the row to read ${typed}`, row, (t) => t.startsWith(`| 5000${typed} | item-5000 |`), 20000);
    await taken;
  }
  // Drawn too, as the row's source line.
  await whileAnswering(app, "the row drawn", () => app!.browser.execute(() => [...document.querySelectorAll(".cm-line")].some((l) => l.textContent!.startsWith("| 5000abcdefgh |"))), (v) => v);
}, 120000);

const DENSE_OPENED_MS = 6000;
// A switch lays out the line's thousands of elements anew, a second or two on a loaded machine; it
// waited 6-20 s while they were put in place one at a time.
const DENSE_SWITCH_MS = 5000;
// Keys at the end of a line just under the length left unformatted and dense with marks, and mode
// switches there: each key redrew every mark of the line, and a switch waited up to seconds.
it.each<[DenseKind, string, string]>([
  ["codes", ".ql-inline-code", "`a`"],
  // Strong text is drawn in a class of the highlighter's own: told by its weight.
  ["cjk", "bold", "**汉字测试文本**"],
  ["formulas", ".ql-math-inline", "$a$"],
])("keys at the end of a line dense with marks (%s) and mode switches show while the page answers", async (kind, drawn, source) => {
  const line = "Dense: " + DENSE_LINES[kind].trimEnd();
  app = await open(`# Dense\n\n${line}\n\nAfter.\n`, {});
  const a = app;
  type View = { __qlAutomation: { editorState(): Promise<{ currentEditor(): { view: any } | null }> } };
  // The dense line as drawn: its text, and how many of its marks are drawn as such (counted to 200).
  const seen = () =>
    a.browser.execute((sel: string) => {
      // The longest line drawn: of a line that long only the part near the view may be drawn.
      const row = [...document.querySelectorAll(".cm-line")].sort((x, y) => y.textContent!.length - x.textContent!.length)[0];
      let marks = 0;
      for (const el of row?.querySelectorAll(sel === "bold" ? "span" : sel) ?? []) {
        if (sel === "bold" && Number(getComputedStyle(el).fontWeight) < 600) continue;
        if (++marks >= 200) break;
      }
      const text = row?.textContent ?? "";
      return { head: text.slice(0, 100), tail: text.slice(-100), marks };
    }, drawn);
  // Its first layout, with the editor's font warm-up laying the page out again for each font, holds
  // the page a second or two on a loaded machine: the keys and switches are what is watched closely.
  await whileAnswering(a, "the dense line drawn", seen, (s) => s.marks >= 200, SHOWN_MS, DENSE_OPENED_MS);
  await a.browser.executeAsync((done: () => void) => {
    void (window as unknown as View).__qlAutomation.editorState().then((m) => {
      const view = m.currentEditor()!.view;
      const at = view.state.doc.lineAt(view.state.doc.toString().indexOf("Dense:")).to;
      view.dispatch({ selection: { anchor: at } });
      view.focus();
      requestAnimationFrame(() => done());
    });
  });
  let typed = "";
  // Twenty keys: the switch after them on a line of code spans waited 6-20 s.
  for (const k of "xyz w".repeat(4)) {
    typed += k;
    const taken = a.browser.keys(k);
    await whileAnswering(a, `the line to end with ${JSON.stringify(typed)}`, seen, (s) => s.tail.endsWith(typed) && s.marks >= 200);
    await taken;
  }
  // Source mode shows the marks as written, live mode draws them again.
  for (const mode of ["source", "live", "source", "live"]) {
    await a.browser.execute((m: string) => void (window as unknown as Auto).__qlAutomation.runCommand(`mode.${m}`, {}), mode);
    const raw = (s: Awaited<ReturnType<typeof seen>>) => (s.head + s.tail).includes(`${source} ${source}`);
    await whileAnswering(a, `the line in ${mode} mode`, seen, (s) => (mode === "source" ? raw(s) : !raw(s) && s.marks >= 200), 20000, DENSE_SWITCH_MS);
  }
  // The typed keys stay where they were typed.
  const lineEnd = await a.browser.executeAsync((done: (t: string) => void) => {
    void (window as unknown as View).__qlAutomation.editorState().then((m) => {
      const doc = m.currentEditor()!.view.state.doc;
      done(doc.lineAt(doc.toString().indexOf("Dense:")).text.slice(-20));
    });
  });
  expect(lineEnd.endsWith(typed)).toBe(true);
}, 180000);
