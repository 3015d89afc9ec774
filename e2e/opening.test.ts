// Opening a long document at its end, watched from the screen: once its text is shown nothing
// moves by itself, and the cursor's line is where it first appeared, in view.
import { mkdirSync, writeFileSync } from "node:fs";
import path from "node:path";
import { afterEach, expect, it } from "vitest";
import { makeDirs, startQuillory, type Quillory } from "./harness";
import { largeDocument } from "./largeDocument";
import { expectHoldsStill } from "./stillScreen";

let app: Quillory | null = null;
afterEach(async () => {
  await app?.stop();
  app?.cleanup();
  app = null;
});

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
  // A fresh profile opens a document at its end.
  app = await startQuillory({ args: [doc], dirs });
  await app.waitForBoot(30000);
  await expectHoldsStill(app);
}

it.each([
  ["formulas and tables", largeDocument()],
  ["plain prose", largeDocument() + PROSE],
])(HOLDS_STILL, holdsStill, 90000);
// Its scripts' comments are italic from the first frame on: the lines shown there are parsed with
// their HTML nested, once the HTML grammar the opening waits for has come.
it.each([["HTML tags and blocks", largeDocument() + html(40)]])(HOLDS_STILL, holdsStill, 90000);

// The whole window, from the editor's first frame on: the top bar, the tab bar and the shown
// panels come in that frame, in their place, and nothing of the window changes after it.
const WHOLE = "%s under the %s theme: the whole window holds still from the editor's first frame on";
const NOTE = "# Groceries\n\nMilk, eggs, and the bread from the corner shop.\n\n- [ ] apples\n- [x] coffee\n";

async function launched(text: string, theme: string): Promise<Quillory> {
  const dirs = makeDirs();
  mkdirSync(path.join(dirs.config, "com.vantor.quillory"), { recursive: true });
  writeFileSync(path.join(dirs.config, "com.vantor.quillory", "settings.json"), JSON.stringify({ theme }));
  const doc = path.join(dirs.home, "note.md");
  writeFileSync(doc, text);
  const a = await startQuillory({ args: [doc], dirs });
  await a.waitForBoot(30000);
  return a;
}

async function wholeHoldsStill(_name: string, theme: string, text: string): Promise<void> {
  app = await launched(text, theme);
  await expectHoldsStill(app, text.length, undefined, "window");
}

it.each([
  ["a small note", "light", NOTE],
  ["a small note", "dark", NOTE],
])(WHOLE, wholeHoldsStill, 90000);
// The languages of the fenced blocks in view are waited for, as the formula converter is, and the
// lines shown parsed again with them: the first frame draws those blocks in their colours.
it.each([
  ["a 1 MB document", "light", largeDocument()],
  ["a 1 MB document", "dark", largeDocument()],
])(WHOLE, wholeHoldsStill, 90000);

// The file tree's folders are listed while the start-up routes, and the tree mounts in the editor's
// own commit with them: its rows and the text arrive together, however the two loads race.
it.each(["light", "dark"])("a small note launched again with the left region shown, under the %s theme: the whole window holds still from the editor's first frame on", async (theme) => {
  app = await launched(NOTE, theme);
  const first = app;
  const leftPanels = (a: Quillory) => a.browser.execute(() => document.querySelectorAll('[data-ql-region="left"] [data-ql-panel]').length);
  await first.browser.waitUntil(() => first.browser.execute(() => !!document.querySelector(".cm-content")?.textContent?.includes("Groceries")), { timeout: 20000 });
  await first.browser.execute(() => void (window as unknown as { __qlAutomation: { runCommand(id: string, ctx: object): Promise<unknown> } }).__qlAutomation.runCommand("view.toggleLeftRegion", {}));
  await first.browser.waitUntil(async () => (await leftPanels(first)) > 0, { timeout: 10000, timeoutMsg: "the left region never showed its panels" });
  // The layout is kept as it changes; give its write a moment before the quit.
  await new Promise((r) => setTimeout(r, 1500));
  app = await first.restart({ args: [path.join(first.dirs.home, "note.md")] });
  await app.waitForBoot(30000);
  await expectHoldsStill(app, NOTE.length, undefined, "window");
  expect(await leftPanels(app)).toBeGreaterThan(0);
  // The file tree's rows came in that first frame.
  const firstRows = await app.browser.execute(() => (window as unknown as { __qlFirstTextFrame: { treeRows: string[] } }).__qlFirstTextFrame.treeRows);
  expect(firstRows).toContain(path.join(app.dirs.home, "note.md"));
}, 120000);

// The find panel's code comes after the editor's first frame: a find key pressed as the note
// shows opens find at once, and every key typed into it right after is in its field.
it("the first find key pressed as a launched note shows opens find, and the keys typed right after are all in its field", async () => {
  app = await launched(NOTE, "light");
  const a = app;
  const content = () => a.browser.execute(() => document.querySelector(".cm-content")?.textContent ?? "");
  await a.browser.waitUntil(async () => (await content()).includes("Groceries"), { timeout: 20000, timeoutMsg: "the note never showed" });
  const shown = await content();
  // The find key and the word in one request: no round trip of the driver between them.
  const ctrl = "\uE009";
  let keys = a.browser.action("key").down(ctrl).down("f").up("f").up(ctrl);
  for (const c of "corner") keys = keys.down(c).up(c);
  await keys.perform();
  await a.browser.waitUntil(
    () => a.browser.execute(() => document.querySelector(".ql-find-count")?.textContent === "0/1"),
    { timeout: 10000, timeoutMsg: "the find panel never counted the word typed" },
  );
  const field = await a.browser.execute(() => {
    const input = document.querySelector<HTMLInputElement>("input.ql-find-input");
    return { value: input?.value, focused: document.activeElement === input };
  });
  expect(field).toEqual({ value: "corner", focused: true });
  expect(await content()).toBe(shown);
}, 90000);
