// Pathological Markdown in the real window: nesting past what the editor draws and a front matter
// value of a megabyte open, are drawn, and take keys; shots in the light and dark themes.
import { mkdirSync, readFileSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { afterEach, expect, it } from "vitest";
import { until, waitForValue, type Quillory } from "./harness";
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
