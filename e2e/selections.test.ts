// Several selection ranges in the real window: the keys that make them, typing and the
// contextual keys at every range, copying them, and the commands that want one range.
import { execFileSync } from "node:child_process";
import { mkdirSync, readFileSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { afterEach, describe, expect, it } from "vitest";
import { until, waitForValue, type Quillory } from "./harness";
import { openNote } from "./openNote";

let app: Quillory | null = null;
afterEach(async () => {
  await app?.stop();
  app?.cleanup();
  app = null;
});

const saved = (file: string, want: string) =>
  until(() => readFileSync(file, "utf8") === want, `the file to read ${JSON.stringify(want)}; it reads ${JSON.stringify(readFileSync(file, "utf8"))}`);

type Ranges = Array<[number, number]>;

/** The editor's selection ranges as [from, to], in document order. */
const ranges = (a: Quillory) =>
  a.browser.executeAsync((done: (r: Ranges) => void) => {
    const auto = (window as unknown as {
      __qlAutomation: { editorState(): Promise<{ currentEditor(): { view: { state: { selection: { ranges: Array<{ from: number; to: number }> } } } } | null }> };
    }).__qlAutomation;
    void auto.editorState().then((m) => done(m.currentEditor()!.view.state.selection.ranges.map((r) => [r.from, r.to])));
  }) as Promise<Ranges>;

const waitRanges = (a: Quillory, want: Ranges) =>
  waitForValue(`the selection ${JSON.stringify(want)}`, () => ranges(a), (r) => JSON.stringify(r) === JSON.stringify(want), 5000);

/** The cursors the editor draws. */
const drawnCursors = (a: Quillory) => a.browser.execute(() => document.querySelectorAll(".cm-cursorLayer .cm-cursor").length);

const runCommand = (a: Quillory, id: string) =>
  a.browser.execute((cmd: string) => {
    const auto = (window as unknown as { __qlAutomation: { runCommand(id: string, ctx: unknown): Promise<boolean> } }).__qlAutomation;
    return auto.runCommand(cmd, {});
  }, id);

function xclip(display: string | undefined): string {
  try {
    return execFileSync("xclip", ["-selection", "clipboard", "-o"], { env: { ...process.env, DISPLAY: display }, timeout: 3000 }).toString();
  } catch {
    return "";
  }
}

/** The page point at the end of the editor line holding exactly the text. */
const lineEnd = (a: Quillory, text: string) =>
  a.browser.execute((t: string) => {
    const line = [...document.querySelectorAll(".cm-content > .cm-line")].find((l) => l.textContent === t)!;
    const range = document.createRange();
    range.selectNodeContents(line);
    const r = range.getBoundingClientRect();
    return { x: Math.round(r.right) + 1, y: Math.round(r.top + r.height / 2) };
  }, text) as Promise<{ x: number; y: number }>;

/** A click at the page point with Control held, as the user makes it. */
async function ctrlClick(a: Quillory, at: { x: number; y: number }): Promise<void> {
  await a.browser.performActions([
    {
      type: "key",
      id: "keyboard",
      actions: [{ type: "keyDown", value: "\uE009" }, { type: "pause", duration: 0 }, { type: "pause", duration: 0 }, { type: "pause", duration: 0 }, { type: "keyUp", value: "\uE009" }],
    },
    {
      type: "pointer",
      id: "mouse",
      parameters: { pointerType: "mouse" },
      actions: [
        { type: "pause", duration: 0 },
        { type: "pointerMove", x: at.x, y: at.y, origin: "viewport", duration: 0 },
        { type: "pointerDown", button: 0 },
        { type: "pointerUp", button: 0 },
        { type: "pause", duration: 0 },
      ],
    },
  ]);
  await a.browser.releaseActions();
}

describe("several selections in the window", () => {
  it("Ctrl+Shift+L selects every match of the selection and typing replaces them all", async () => {
    const o = await openNote("cat and dog\na cat\ncatalog");
    app = o.app;
    await app.browser.keys(["Control", "Home"]);
    await app.browser.keys(["Control", "Shift", "ArrowRight"]);
    await app.browser.keys(["Control", "Shift", "l"]);
    await waitRanges(app, [[0, 3], [14, 17], [18, 21]]);
    await app.browser.keys("cow");
    await saved(o.file, "cow and dog\na cow\ncowalog");
    expect(await drawnCursors(app)).toBe(3);
  });

  it("Ctrl+D selects the word, then adds its next occurrences one by one", async () => {
    const o = await openNote("word one word two word");
    app = o.app;
    await app.browser.keys(["Control", "Home"]);
    await app.browser.keys(["ArrowRight"]);
    await app.browser.keys(["Control", "d"]);
    await waitRanges(app, [[0, 4]]);
    await app.browser.keys(["Control", "d"]);
    await waitRanges(app, [[0, 4], [9, 13]]);
    await app.browser.keys("w");
    await saved(o.file, "w one w two word");
  });

  it("Ctrl+Alt+Down adds a cursor on each next line; Enter continues every list item", async () => {
    const o = await openNote("- a\n- b\n- c");
    app = o.app;
    await app.browser.keys(["Control", "Home"]);
    await app.browser.keys(["End"]);
    await app.browser.keys(["Control", "Alt", "ArrowDown"]);
    await app.browser.keys(["Control", "Alt", "ArrowDown"]);
    await waitRanges(app, [[3, 3], [7, 7], [11, 11]]);
    expect(await drawnCursors(app)).toBe(3);
    await app.browser.keys("!");
    await saved(o.file, "- a!\n- b!\n- c!");
    await app.browser.keys(["Enter"]);
    await app.browser.keys("x");
    await saved(o.file, "- a!\n- x\n- b!\n- x\n- c!\n- x");
    await app.browser.keys(["Escape"]);
    expect((await ranges(app)).length).toBe(1);
  });

  it("Ctrl+click adds a cursor where it lands, and each range gets its own bold", async () => {
    const o = await openNote("first line\nsecond line\nthird line");
    app = o.app;
    await app.browser.keys(["Control", "Home"]);
    await ctrlClick(app, await lineEnd(app, "third line"));
    await waitRanges(app, [[0, 0], [33, 33]]);
    await app.browser.keys("X");
    await saved(o.file, "Xfirst line\nsecond line\nthird lineX");
    await app.browser.keys(["Backspace"]);
    await saved(o.file, "first line\nsecond line\nthird line");
    await app.browser.keys(["Shift", "End"]);
    await app.browser.keys(["Control", "b"]);
    await saved(o.file, "**first line**\nsecond line\nthird line****");
  });

  it("two ranges copy as plain text and as Markdown, joined by a line feed", async () => {
    const o = await openNote("# Title one\nbetween\n# Title two");
    app = o.app;
    await app.browser.keys(["Control", "Home"]);
    await app.browser.keys(["Shift", "End"]);
    await app.browser.keys(["Shift", "Control", "ArrowLeft"]);
    await waitRanges(app, [[0, 8]]);
    await app.browser.keys(["Control", "Shift", "l"]);
    await waitRanges(app, [[0, 8], [20, 28]]);
    const display = app.env.DISPLAY ?? process.env.DISPLAY;
    await app.browser.keys(["Control", "Shift", "c"]);
    await until(() => xclip(display) === "Title \nTitle ", `the plain text of both ranges; the clipboard holds ${JSON.stringify(xclip(display))}`);
    expect(await runCommand(app, "edit.copyAsMarkdown")).toBe(true);
    await until(() => xclip(display) === "# Title \n# Title ", "the Markdown of both ranges");
  });

  it("with two ranges the callout and table insertions leave the text as it is", async () => {
    const text = "alpha\n\nalpha";
    const o = await openNote(text);
    app = o.app;
    await app.browser.keys(["Control", "Home"]);
    await app.browser.keys(["Control", "d"]);
    await app.browser.keys(["Control", "d"]);
    await waitRanges(app, [[0, 5], [7, 12]]);
    for (const id of ["edit.insertCalloutWarning", "table.insert"]) await runCommand(app, id);
    await new Promise((r) => setTimeout(r, 800));
    expect(readFileSync(o.file, "utf8")).toBe(text);
    expect(await ranges(app)).toEqual([[0, 5], [7, 12]]);
    // With one range again they insert.
    await app.browser.keys(["Escape"]);
    await app.browser.keys(["Control", "End"]);
    await runCommand(app, "edit.insertCalloutWarning");
    await saved(o.file, "alpha\n\nalpha\n\n> [!WARNING]\n> \n");
  });

  it("matches inside a table and the text around it are all replaced, and the table is drawn again", async () => {
    const o = await openNote("cat\n\n| a | b |\n| --- | --- |\n| cat | x |\n\nend cat");
    app = o.app;
    await app.browser.keys(["Control", "Home"]);
    await app.browser.keys(["Shift", "End"]);
    await app.browser.keys(["Control", "Shift", "l"]);
    await waitForValue("three ranges", () => ranges(app!), (r) => r.length === 3, 5000);
    await app.browser.keys("dog");
    await until(() => !readFileSync(o.file, "utf8").includes("cat"), "every cat replaced");
    expect(readFileSync(o.file, "utf8")).toMatch(/^dog\n\n\| a +\| b +\|\n\| -+ \| -+ \|\n\| dog +\| x +\|\n\nend dog$/);
    const cells = await app.browser.execute(() => [...document.querySelectorAll(".ql-table td")].map((c) => c.textContent));
    expect(cells).toEqual(["dog", "x"]);
  });

  it("a match in the front matter and one in the text are both replaced, and the property shows the new value", async () => {
    const o = await openNote("---\ntitle: cat\n---\ncat");
    app = o.app;
    await app.browser.keys(["Control", "End"]);
    await app.browser.keys(["Shift", "Home"]);
    await waitRanges(app, [[19, 22]]);
    await app.browser.keys(["Control", "Shift", "l"]);
    await waitRanges(app, [[11, 14], [19, 22]]);
    await app.browser.keys("dog");
    await saved(o.file, "---\ntitle: dog\n---\ndog");
    const value = () => app!.browser.execute(() => document.querySelector(".ql-prop-value")?.textContent ?? null);
    await waitForValue("the property's value", value, (v) => v === "dog", 5000);
  });

  it("the find panel opened over several ranges counts from the main one, and the next match leaves one range", async () => {
    const o = await openNote("cat x cat y cat");
    app = o.app;
    await app.browser.keys(["Control", "Home"]);
    await app.browser.keys(["Control", "Shift", "ArrowRight"]);
    await app.browser.keys(["Control", "Shift", "l"]);
    await waitRanges(app, [[0, 3], [6, 9], [12, 15]]);
    await app.browser.keys(["Control", "f"]);
    const count = () => app!.browser.execute(() => document.querySelector(".ql-find-count")?.textContent ?? null);
    await waitForValue("the count at the main range", count, (c) => c === "1/3", 5000);
    expect(await app.browser.execute(() => (document.querySelector(".ql-find-input") as HTMLInputElement).value)).toBe("cat");
    await app.browser.keys(["Enter"]);
    await waitRanges(app, [[6, 9]]);
    await waitForValue("the count at the next match", count, (c) => c === "2/3", 5000);
  });

  it.each([
    ["light", "en"],
    ["dark", "ja"],
  ])("three cursors drawn in the %s theme in %s", async (theme, language) => {
    const o = await openNote("- [ ] one\n- [x] two\n- [ ] three", { theme, language });
    app = o.app;
    await app.browser.keys(["Control", "Home"]);
    await app.browser.keys(["End"]);
    await app.browser.keys(["Control", "Alt", "ArrowDown"]);
    await app.browser.keys(["Control", "Alt", "ArrowDown"]);
    await waitForValue("three cursors", () => drawnCursors(app!), (n) => n === 3, 5000);
    const dir = path.join(os.tmpdir(), "quillory-shots");
    mkdirSync(dir, { recursive: true });
    await app.browser.saveScreenshot(path.join(dir, `cursors-${theme}-${language}.png`));
  });
});
