// A file with LF and CR LF lines and a lone CR inside a line: only what the user types changes on disk.
import { execFileSync } from "node:child_process";
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import path from "node:path";
import { afterEach, expect, it } from "vitest";
import { shownText } from "./documentWindow";
import { startQuillory, waitForValue, type Quillory } from "./harness";

let app: Quillory | undefined;
afterEach(async () => {
  await app?.stop();
  app?.cleanup();
  app = undefined;
});

const file = "alpha\r\nbeta\nga\rmma\r\ndelta\n";

it.each([
  ["light", "en"],
  ["dark", "ja"],
])("typing in a file of mixed line ends changes only the typed bytes (%s, %s)", { timeout: 120000 }, async (theme, language) => {
  const first = await startQuillory();
  app = first;
  await first.waitForBoot();
  expect(await first.invoke("patch_settings", { patch: { theme, language } })).toHaveProperty("ok");
  const dir = path.join(first.dirs.home, "notes");
  mkdirSync(dir);
  const doc = path.join(dir, "mixed.md");
  writeFileSync(doc, file);
  await first.stop();
  const a = await first.restart({ args: [doc] });
  app = a;
  await a.waitForBoot();
  // The lone CR is a character of its line: four lines and the empty one after them.
  await waitForValue("the document", () => shownText(a), (t) => t === "alpha\nbeta\nga\rmma\ndelta\n", 15000);
  expect(await a.browser.execute(() => document.querySelectorAll(".cm-line").length)).toBe(5);
  execFileSync("import", ["-window", "root", path.join(process.env.SHOT_DIR ?? a.dirs.root, `mixed-${theme}-${language}.png`)]);

  await a.browser.$(".cm-content").click();
  await a.browser.keys(["Control", "Home"]);
  await a.browser.keys(["End"]);
  await a.browser.keys(["Enter"]);
  for (const c of "new") await a.browser.keys([c]);
  await a.browser.keys(["ArrowDown"]);
  await a.browser.keys(["End"]);
  await a.browser.keys(["Y"]);
  await a.browser.keys(["Control", "End"]);
  await a.browser.keys(["X"]);
  // The new line takes the end of the edited line it stands beside.
  const expected = "alpha\r\nnew\nbetaY\nga\rmma\r\ndelta\nX";
  await waitForValue("the save", async () => readFileSync(doc, "latin1"), (t) => t === expected, 8000);
  expect(await shownText(a)).toBe(expected.replace(/\r\n/g, "\n"));
  expect(readFileSync(doc).equals(Buffer.from(expected, "latin1"))).toBe(true);
});
