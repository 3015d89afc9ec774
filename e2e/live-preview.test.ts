// Live preview in the real window: hidden markup, list and task widgets, callouts, images
// loaded through the asset scheme and resized by their handle, math, and the code copy button.
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, writeFileSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { afterEach, describe, expect, it } from "vitest";
import { makeDirs, startQuillory, until, type Quillory } from "./harness";
import { largeDocument, LARGE_FIRST_HEADING } from "./largeDocument";

let app: Quillory | null = null;
afterEach(async () => {
  await app?.stop();
  app?.cleanup();
  app = null;
});

const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));

// A 400×200 PNG, made once.
let catPng: Buffer | null = null;
function cat(): Buffer {
  if (!catPng) {
    const file = path.join(mkdtempSync(path.join(os.tmpdir(), "ql-cat-")), "cat.png");
    execFileSync("convert", ["-size", "400x200", "xc:orange", file]);
    catPng = readFileSync(file);
  }
  return catPng;
}

async function open(text: string): Promise<{ app: Quillory; doc: string }> {
  const dirs = makeDirs();
  const doc = path.join(dirs.home, "notes.md");
  writeFileSync(doc, text);
  writeFileSync(path.join(dirs.home, "cat.png"), cat());
  // The same picture one folder up: refused for where it is, not for being missing.
  writeFileSync(path.join(dirs.root, "cat.png"), cat());
  const started = await startQuillory({ args: [doc], dirs });
  await started.waitForBoot();
  await started.browser.$(".cm-content").waitForExist({ timeout: 10000 });
  return { app: started, doc };
}

async function lines(a: Quillory): Promise<string[]> {
  return a.browser.execute(() => [...document.querySelectorAll(".cm-content > .cm-line")].map((l) => l.textContent ?? ""));
}

async function waitForLines(a: Quillory, test: (l: string[]) => boolean, what: string, timeoutMs = 15000): Promise<string[]> {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const l = await lines(a);
    if (test(l)) return l;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}; the editor shows ${JSON.stringify(l)}`);
    await sleep(100);
  }
}

async function focusEditor(a: Quillory): Promise<void> {
  await a.browser.execute(() => (document.querySelector(".cm-content") as HTMLElement).focus());
}

async function run(a: Quillory, id: string): Promise<boolean> {
  return a.browser.execute(
    (id) => (window as unknown as { __qlAutomation: { runCommand(id: string, ctx: unknown): Promise<boolean> } }).__qlAutomation.runCommand(id, {}),
    id,
  );
}

const fileHas = (doc: string, text: string) => () => readFileSync(doc, "utf8").includes(text);

describe("live preview in the window", () => {
  it("hides heading marks until the cursor reaches the line, draws bullets and callouts", async () => {
    const o = await open("# Title\n\n- a\n\n> [!WARNING]\n> careful\n\nend");
    app = o.app;
    await focusEditor(app);
    await app.browser.keys(["Control", "End"]);
    const shown = await waitForLines(app, (l) => l[0] === "Title", "the heading drawn");
    expect(shown[2]).toBe("•a");
    expect(shown[4]).toBe("Warning");
    const callout = await app.browser.execute(() => {
      const line = document.querySelectorAll(".cm-content > .cm-line")[4];
      return { cls: line.className, bar: getComputedStyle(line).borderLeftWidth };
    });
    expect(callout.cls).toContain("ql-callout-line");
    expect(callout.cls).toContain("ql-callout-warning");
    expect(callout.cls).toContain("ql-callout-first");
    expect(parseFloat(callout.bar)).toBeGreaterThan(10);
    await app.browser.keys(["Control", "Home"]);
    await app.browser.keys(["End"]);
    await waitForLines(app, (l) => l[0] === "# Title", "the heading's source at its line end");
  });

  it("keys typed on the line below a table go on in the row they make, not on the lines after", async () => {
    const text = "top\n\n|a|b|\n|-|-|\n|1|2|\n\n```ts\nconst v = 1;\n```\n\n> quote\n";
    const o = await open(text);
    app = o.app;
    await app.browser.$(".ql-table").waitForExist({ timeout: 10000 });
    type Auto = { __qlAutomation: { editorState(): Promise<{ currentEditor(): { view: import("@codemirror/view").EditorView } | null }> } };
    const docText = () =>
      app!.browser.execute(async () => (await (window as unknown as Auto).__qlAutomation.editorState()).currentEditor()!.view.state.doc.toString());
    await app.browser.execute(async (at: number) => {
      const view = (await (window as unknown as Auto).__qlAutomation.editorState()).currentEditor()!.view;
      view.dispatch({ selection: { anchor: at } });
      view.focus();
    }, text.indexOf("|1|2|\n") + 6);
    await app.browser.keys("xyzw");
    await app.browser.waitUntil(async () => (await docText()).includes("xyzw"), { timeout: 5000, timeoutMsg: "the keys did not land together" });
    expect(await docText()).toBe("top\n\n|a|b|\n|-|-|\n|1|2|\nxyzw\n```ts\nconst v = 1;\n```\n\n> quote\n");
    expect(await app.browser.execute(() => document.activeElement?.closest(".ql-table-cell-input") !== null)).toBe(true);
  });

  it("a click on a task's box writes its marker, in reading mode too", async () => {
    const o = await open("top\n\n- [x] done\n");
    app = o.app;
    const box = await app.browser.$(".ql-checkbox");
    await box.waitForExist({ timeout: 10000 });
    await box.click();
    await until(fileHas(o.doc, "- [ ] done"), "the unchecked marker on disk");
    expect(await app.browser.execute(() => (document.querySelector(".ql-checkbox") as HTMLInputElement).checked)).toBe(false);
    expect(await run(app, "mode.reading")).toBe(true);
    await app.browser.$(".ql-checkbox").click();
    await until(fileHas(o.doc, "- [x] done"), "the checked marker on disk, in reading mode");
  });

  it("shows sized images from the document's folder, refuses others, and resizes by the handle", async () => {
    const o = await open(
      "top\n\n![cat|200](cat.png)\n\n![dog|200](cat.png)\n\n![up](../cat.png)\n\n![far](asset://localhost/%2Fetc%2Fhostname)\n",
    );
    app = o.app;
    await app.browser.waitUntil(
      async () =>
        (await app!.browser.execute(() =>
          document.querySelectorAll("img.ql-image").length === 2 &&
          [...document.querySelectorAll("img.ql-image")].every((i) => (i as HTMLImageElement).complete && (i as HTMLImageElement).naturalWidth === 400),
        )) === true,
      { timeout: 10000, timeoutMsg: "the images did not load" },
    );
    const widths = async () =>
      app!.browser.execute(() => [...document.querySelectorAll("img.ql-image")].map((i) => Math.round(i.getBoundingClientRect().width)));
    expect(await widths()).toEqual([200, 200]);
    const l = await lines(app);
    expect(l[6]).toBe("![up](../cat.png)");
    expect(l[8]).toBe("![far](asset://localhost/%2Fetc%2Fhostname)");

    const frame = (await app.browser.$$(".ql-image-frame"))[0];
    await frame.moveTo();
    const handle = await frame.$(".ql-image-handle");
    await handle.waitForDisplayed({ timeout: 5000 });
    // Escape during a drag changes nothing.
    await app.browser.action("pointer").move({ origin: handle }).down().move({ origin: "pointer", x: 60, y: 0 }).perform(true);
    await app.browser.keys(["Escape"]);
    await app.browser.action("pointer").up().perform();
    await sleep(1500);
    expect(readFileSync(o.doc, "utf8")).toContain("![cat|200](cat.png)");
    expect(await widths()).toEqual([200, 200]);

    await frame.moveTo();
    await app.browser.action("pointer").move({ origin: handle }).down().move({ origin: "pointer", x: 120, y: 0 }).up().perform();
    await until(fileHas(o.doc, "![cat|320](cat.png)"), "the new size written");
    await app.browser.waitUntil(async () => (await widths())[0] === 320, { timeout: 5000, timeoutMsg: "not redrawn at 320" });

    await focusEditor(app);
    for (let i = 0; i < 5; i++) await app.browser.keys(["Control", "="]);
    await app.browser.waitUntil(async () => (await widths())[1] === 300, { timeout: 5000, timeoutMsg: "not 300 px at zoom 1.5" });
  });

  it("typesets math, marks a formula it cannot render, and ArrowDown enters block math at its first line", async () => {
    const o = await open("above\n\n$$\nx^2\n$$\n\ninline $x^2$ and $\\notacommand$\n");
    app = o.app;
    await app.browser.$(".ql-math-inline math").waitForExist({ timeout: 15000 });
    await app.browser.$(".ql-math-block math").waitForExist({ timeout: 5000 });
    const failed = await app.browser.$(".ql-render-failed");
    expect(await failed.getText()).toBe("$\\notacommand$");
    expect(await failed.getAttribute("data-tip")).toMatch(/^Couldn't render: /);
    await focusEditor(app);
    await app.browser.keys(["Control", "Home"]);
    await app.browser.keys(["ArrowDown"]);
    await app.browser.keys(["ArrowDown"]);
    await waitForLines(app, (l) => l[2] === "$$" && l[3] === "x^2", "the block's source");
    await app.browser.keys("Q");
    await waitForLines(app, (l) => l[2] === "Q$$", "typing at the block's first line");
  });

  it("the code copy button puts the code on the clipboard and says so", async () => {
    const o = await open("top\n\n```js\nlet a = 1;\n```\n");
    app = o.app;
    const button = await app.browser.$("button.ql-code-copy");
    await button.waitForExist({ timeout: 10000 });
    await (await app.browser.$(".ql-codeblock-first")).moveTo();
    await button.waitForDisplayed({ timeout: 5000 });
    await button.click();
    const body = async () => app!.browser.execute(() => document.body.textContent ?? "");
    await app.browser.waitUntil(async () => (await body()).includes("Copied to clipboard"), {
      timeout: 5000,
      timeoutMsg: "no notice: " + (await body()).slice(-300),
    });
    expect(execFileSync("xclip", ["-o", "-selection", "clipboard"], { encoding: "utf8" })).toBe("let a = 1;");
  });

  it("opens a large document in live mode and draws it, its end first and then its first heading", async () => {
    const o = await open(largeDocument());
    app = o.app;
    // A guard against a page that blocks for minutes, not a timing: the document opens at its end.
    await waitForLines(app, (l) => l.includes("A quote with struck words."), "the document's end drawn live", 30000);
    await app.browser.$(".ql-math-block math").waitForExist({ timeout: 30000 });
    await focusEditor(app);
    await app.browser.keys(["Control", "Home"]);
    await waitForLines(app, (l) => l[0] === `# ${LARGE_FIRST_HEADING}`, "the first heading's source under the cursor", 30000);
    await app.browser.keys(["ArrowDown"]);
    await waitForLines(app, (l) => l[0] === LARGE_FIRST_HEADING && l[2].startsWith("Opening text with"), "the first heading drawn", 30000);
    await app.browser.keys("Q");
    await waitForLines(app, (l) => l[0] === LARGE_FIRST_HEADING && l[1] === "Q", "typing below it", 30000);
  });

  it("opened at its end, draws its tables and formulas there in its first frame, not their source", async () => {
    const o = await open("small\n");
    app = o.app;
    const big = path.join(path.dirname(o.doc), "big.md");
    writeFileSync(big, largeDocument());
    // The first frame whose lines reach the document's last quote: what it holds.
    const first = (await app.browser.executeAsync((file: string, done: (r: unknown) => void) => {
      const auto = (window as unknown as {
        __qlAutomation: { runCommand(id: string, ctx: unknown): Promise<boolean>; documents(): Promise<typeof import("../src/documents")> };
      }).__qlAutomation;
      void auto.documents().then(({ useDocumentStore }) => {
        const stop = useDocumentStore.subscribe((s, prev) => {
          if (s.docVersion === prev.docVersion) return;
          stop();
          const frame = () => {
            const content = document.querySelector(".cm-content")!;
            const lines = [...content.querySelectorAll(".cm-line")].map((l) => l.textContent ?? "");
            if (!lines.some((l) => l.includes("A quote with"))) return requestAnimationFrame(frame);
            done({
              tables: content.querySelectorAll(".ql-table-wrap").length,
              formulas: content.querySelectorAll(".ql-math-block math").length,
              source: lines.filter((l) => l.startsWith("| name") || l === "$$" || /\$x_\{/.test(l)),
            });
          };
          requestAnimationFrame(frame);
        });
        void auto.runCommand("file.openPath", { path: file });
      });
    }, big)) as { tables: number; formulas: number; source: string[] };
    expect(first.source).toEqual([]);
    expect(first.tables).toBeGreaterThan(0);
    expect(first.formulas).toBeGreaterThan(0);
  });

  it("keeps the text in view where it is while the blocks above it are found", async () => {
    const o = await open("small\n");
    app = o.app;
    const big = path.join(path.dirname(o.doc), "big.md");
    writeFileSync(big, largeDocument());
    // From the opening on, each frame: the first character at the view's top; the document opens at its end.
    const moves = await app.browser.executeAsync((file: string, done: (moves: string[]) => void) => {
      type View = import("@codemirror/view").EditorView;
      const auto = (window as unknown as {
        __qlAutomation: { runCommand(id: string, ctx: unknown): Promise<boolean>; editorState(): Promise<{ currentEditor(): { view: View } | null }> };
      }).__qlAutomation;
      void auto.editorState().then(({ currentEditor }) => {
        const moves: string[] = [];
        let last = -1;
        let end = 0;
        const frame = () => {
          const view = currentEditor()?.view;
          if (view && view.state.doc.length > 1000) {
            end ||= performance.now() + 10000;
            const r = view.scrollDOM.getBoundingClientRect();
            const pos = view.posAtCoords({ x: r.left + 60, y: r.top + 10 }, false);
            if (last >= 0 && pos !== last) moves.push(`${last} → ${pos}`);
            last = pos;
          }
          if (!end || performance.now() < end) requestAnimationFrame(frame);
          else done(moves);
        };
        requestAnimationFrame(frame);
        void auto.runCommand("file.openPath", { path: file });
      });
    }, big);
    await waitForLines(app, (l) => l.includes("A quote with struck words."), "the document's end drawn live", 30000);
    expect(moves).toEqual([]);
  });
});

describe("typing in a long document", () => {
  it("keeps the caret where it is on screen while typing in a paragraph between two tables", async () => {
    const o = await open(largeDocument());
    app = o.app;
    await waitForLines(app, (l) => l.includes("A quote with struck words."), "the document's end drawn live", 30000);
    type View = import("@codemirror/view").EditorView;
    type Auto = { __qlAutomation: { editorState(): Promise<{ currentEditor(): { view: View } | null }> } };
    // The paragraph of a section in the middle: its table above (the section before's) and its own below.
    await app.browser.executeAsync((done: () => void) => {
      void (window as unknown as Auto).__qlAutomation.editorState().then(({ currentEditor }) => {
        const view = currentEditor()!.view;
        const text = view.state.doc.toString();
        const section = text.indexOf("## Section ", text.length >> 1);
        const at = text.indexOf("as prose does.", section) + "as prose".length;
        view.dispatch({ selection: { anchor: at }, effects: (view.constructor as typeof import("@codemirror/view").EditorView).scrollIntoView(at, { y: "center" }) });
        view.focus();
        done();
      });
    });
    await sleep(300);
    // Per key, once drawn: the caret's height within the view, the first character at the view's top
    // and the view's line height.
    const caret = () =>
      app!.browser.executeAsync((done: (r: { top: number; first: number; line: number }) => void) => {
        void (window as unknown as Auto).__qlAutomation.editorState().then(({ currentEditor }) => {
          const view = currentEditor()!.view;
          requestAnimationFrame(() =>
            requestAnimationFrame(() => {
              const r = view.scrollDOM.getBoundingClientRect();
              const at = view.coordsAtPos(view.state.selection.main.head);
              const first = view.posAtCoords({ x: r.left + 60, y: r.top + 10 }, false);
              done({ top: (at?.top ?? NaN) - r.top, first, line: view.defaultLineHeight });
            }),
          );
        });
      });
    const start = await caret();
    expect(start.top).toBeGreaterThan(0);
    const seen: { top: number; first: number }[] = [];
    for (let i = 0; i < 30; i++) {
      await app.browser.keys(i % 6 === 5 ? " " : "w");
      const { top, first } = await caret();
      seen.push({ top, first });
    }
    // The text above stays put; the caret moves along its row, or to the next when the paragraph wraps.
    const moved = seen.filter((s) => s.first !== start.first || Math.abs(s.top - start.top) > start.line + 1);
    expect(moved, `from ${JSON.stringify(start)}`).toEqual([]);
    const typed = await app.browser.execute(() => document.querySelector(".cm-content")!.textContent!.includes("as prosewwwww wwwww"));
    expect(typed).toBe(true);
  });
});
