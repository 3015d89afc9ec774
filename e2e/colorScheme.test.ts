// The page's colour scheme follows its theme, so WebKit draws the task boxes, the other form
// controls and the scroll bars dark under the dark theme and light under the light one.
import { execFileSync } from "node:child_process";
import { mkdirSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { afterEach, expect, it } from "vitest";
import { waitForValue, type Quillory } from "./harness";
import { openNote } from "./openNote";

let app: Quillory | null = null;
afterEach(async () => {
  await app?.stop();
  app?.cleanup();
  app = null;
});

const shots = path.join(os.tmpdir(), "quillory-shots");

/** The brightness (0 to 255) of the window's pixel at a page point, read from a screenshot. */
async function brightnessAt(a: Quillory, at: { x: number; y: number }): Promise<number> {
  const png = Buffer.from(await a.browser.takeScreenshot(), "base64");
  const out = execFileSync("convert", ["png:-", "-crop", `1x1+${at.x}+${at.y}`, "-colorspace", "Gray", "-depth", "8", "txt:-"], {
    input: png,
    encoding: "utf8",
  });
  const m = /\(\s*(\d+)/.exec(out.split("\n")[1] ?? "");
  if (!m) throw new Error(`no pixel in ${JSON.stringify(out)}`);
  return Number(m[1]);
}

/** The centre of the first unchecked task box, once drawn. */
const uncheckedBox = (a: Quillory) =>
  waitForValue(
    "an unchecked task box",
    () =>
      a.browser.execute(() => {
        const box = [...document.querySelectorAll<HTMLInputElement>("input.ql-checkbox")].find((b) => !b.checked);
        if (!box) return null;
        const r = box.getBoundingClientRect();
        return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) };
      }),
    (p) => p !== null,
  ) as Promise<{ x: number; y: number }>;

const DOC = "# Tasks\n\n- [ ] open\n- [x] done\n- [ ] later\n\n" + Array.from({ length: 60 }, (_, i) => `Line ${i + 1}.`).join("\n\n") + "\n";

it.each([
  ["light", "en"],
  ["dark", "en"],
  ["light", "ja"],
  ["dark", "ja"],
])("under the %s theme in %s the controls are drawn in the theme's scheme", async (theme, language) => {
  const o = await openNote(DOC, { theme, language });
  app = o.app;
  mkdirSync(shots, { recursive: true });
  // The cursor on the heading, away from the tasks, so their boxes are drawn.
  await app.browser.keys(["Control", "Home"]);
  expect(await app.browser.execute(() => getComputedStyle(document.documentElement).colorScheme)).toBe(theme);
  const box = await uncheckedBox(app);
  await app.browser.saveScreenshot(path.join(shots, `scheme-tasks-${theme}-${language}.png`));
  const inside = await brightnessAt(app, box);
  if (theme === "dark") expect(inside).toBeLessThan(110);
  else expect(inside).toBeGreaterThan(200);

  await app.browser.keys(["Control", "p"]);
  await app.browser.$("[data-ql-palette-input]").waitForExist({ timeout: 10000 });
  await app.browser.saveScreenshot(path.join(shots, `scheme-palette-${theme}-${language}.png`));
  await app.browser.keys(["Escape"]);

  await app.browser.execute(() => {
    const auto = (window as unknown as { __qlAutomation: { runCommand(id: string, ctx: unknown): Promise<boolean> } }).__qlAutomation;
    void auto.runCommand("app.openSettings", {});
  });
  await app.browser.$("[data-ql-settings]").waitForExist({ timeout: 10000 });
  await new Promise((r) => setTimeout(r, 300));
  await app.browser.saveScreenshot(path.join(shots, `scheme-settings-${theme}-${language}.png`));
});
