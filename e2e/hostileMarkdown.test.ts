// Pathological Markdown in the real window: nesting past what the editor draws, a front matter
// value of a megabyte and a line too long to format open, are drawn, and take keys; shots in the
// light and dark themes.
import { mkdirSync, readFileSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { afterEach, expect, it } from "vitest";
import { pressKeys, until, waitForValue, type Quillory } from "./harness";
import { openNote } from "./openNote";

let app: Quillory | null = null;
afterEach(async () => {
  await app?.stop();
  app?.cleanup();
  app = null;
});

const LONG = "word ".repeat(200_000).trimEnd();

it.each([
  ["100,000 quote markers on one line", ">".repeat(100_000) + " deep end", "deep end"],
  ["100,000 list markers on one line", "- ".repeat(100_000) + "deep end", "deep end"],
  ["20,000 links on one line that never close", "[a](b".repeat(20_000) + " deep end", "deep end"],
  ["a 1 MB front matter value", `---\ntitle: ${LONG}\nshort: yes\n---\n\nThe body ends here.`, "The body ends here."],
])("%s: opens, is drawn to its end and takes a key there", async (_, text, end) => {
  const o = await openNote(text);
  app = o.app;
  await waitForValue(
    "the document's end drawn",
    () => app!.browser.execute(() => (document.querySelector(".cm-content")?.textContent ?? "").slice(-40)),
    (shown) => shown.endsWith(end),
    30000,
  );
  // Opened at its end: the key lands after the last word and reaches the disk.
  await app.browser.keys("!");
  const file = o.file;
  await until(() => readFileSync(file, "utf8") === text + "!", "the typed key saved");
}, 60000);

// A page that formats such a line at every key holds it for seconds; one that leaves it plain
// answers in milliseconds. The bound sits far from both.
const ANSWER_MS = 2000;
const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));

it.each([
  ["100,000 code spans", "`c` ".repeat(100_000)],
  ["15,000 inline tags", "<span>a</span> ".repeat(15_000)],
  ["50,000 nested brackets", "[".repeat(50_000) + "a" + "]".repeat(50_000)],
])("one line of %s: drawn unformatted with the reason, and the page answers through keys in it", async (_, line) => {
  const text = `${line}\n\nThe *end*.`;
  const o = await openNote(text);
  app = o.app;
  const a = app;
  const tip = (chars: number) => `Couldn't render: Text too long to format: ${chars.toLocaleString("en")} characters in one block, 32,768 at most`;
  const marks = () => a.browser.execute(() => [...document.querySelectorAll(".cm-content [data-ql-render-failed]")].map((m) => m.getAttribute("data-tip")));
  await waitForValue("the long line marked with its reason", marks, (m) => m.length === 1 && m[0] === tip(line.length), 30000);
  // The blocks around it are formatted as ever.
  const italic = () =>
    a.browser.execute(() => [...document.querySelectorAll(".cm-content span")].some((s) => s.textContent === "end" && getComputedStyle(s).fontStyle === "italic"));
  await waitForValue("the last line's emphasis drawn", italic, (v) => v, 15000);
  let slowest = 0;
  let typing = true;
  const asking = (async () => {
    while (typing) {
      const asked = Date.now();
      const answered = await Promise.race([a.browser.execute(() => 1).then(() => true), sleep(ANSWER_MS).then(() => false)]);
      slowest = Math.max(slowest, Date.now() - asked);
      if (!answered) return;
      await sleep(100);
    }
  })();
  try {
    // Keys at the long line's start, then at the document's end, after it.
    pressKeys(a, "ctrl+Home", "z", "y", "BackSpace", "ctrl+End", "x");
    await until(() => readFileSync(o.file, "utf8") === `z${line}\n\nThe *end*.x`, "the typed keys saved", 30000);
    await sleep(1000);
  } finally {
    typing = false;
    await asking;
  }
  expect(slowest, "the longest wait for an answer (ms)").toBeLessThan(ANSWER_MS);
  expect(await marks()).toEqual([tip(line.length + 1)]);
}, 90000);

it.each([
  ["light", "en"],
  ["dark", "ja"],
])("deep quotes and lists drawn as text past their limit, a long value cut short, in the %s theme in %s", async (theme, language) => {
  const text = `---\ntitle: ${LONG}\nshort: yes\n---\n\n${"> ".repeat(40)}deep quote\n\n${"- ".repeat(40)}deep item\n`;
  const o = await openNote(text, { theme, language });
  app = o.app;
  const drawn = await app.browser.execute(() => {
    const content = document.querySelector(".cm-content")!;
    const value = content.querySelector(".ql-prop-row .ql-prop-value")?.textContent ?? "";
    const lines = [...content.querySelectorAll(".cm-line")].map((l) => l.textContent ?? "");
    return { value: [value.length, value.slice(-6)], deep: lines.filter((l) => l.includes("deep")) };
  });
  expect(drawn.value).toEqual([4001, "word …"]);
  // The markers past the drawn depth stay as typed, before the text.
  expect(drawn.deep).toHaveLength(2);
  expect(drawn.deep[0]).toMatch(/> > deep quote$/);
  expect(drawn.deep[1]).toMatch(/- - deep item$/);
  const dir = path.join(os.tmpdir(), "quillory-shots");
  mkdirSync(dir, { recursive: true });
  await app.browser.saveScreenshot(path.join(dir, `hostile-${theme}-${language}.png`));
}, 60000);

it("a paragraph of short lines longer than the limit keeps the emphasis of its first and last lines", async () => {
  const text = Array.from({ length: 1400 }, (_, i) => `word *e${i}* and more words`).join("\n");
  const o = await openNote(text);
  app = o.app;
  const a = app;
  const italic = (word: string) =>
    a.browser.execute((w: string) => [...document.querySelectorAll(".cm-content span")].some((s) => s.textContent === w && getComputedStyle(s).fontStyle === "italic"), word);
  await waitForValue("the last line's emphasis drawn", () => italic("e1399"), (v) => v, 15000);
  pressKeys(a, "ctrl+Home");
  await waitForValue("the first line's emphasis drawn", () => italic("e0"), (v) => v, 15000);
  expect(await a.browser.execute(() => document.querySelectorAll(".cm-content [data-ql-render-failed]").length)).toBe(0);
}, 60000);
