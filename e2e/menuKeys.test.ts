// The application menu's keys, pressed on the X keyboard of the real window: Ctrl+W, Ctrl+Shift+W,
// Ctrl+Shift+O and Ctrl+Q do what the menu's items do, with the palette's modal rule.
import { execFileSync } from "node:child_process";
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import path from "node:path";
import { afterEach, beforeAll, describe, expect, it } from "vitest";
import {
  mainWindowIds,
  makeDirs,
  prepareTrayHost,
  pressKeys,
  programPids,
  runPageCommand,
  startQuillory,
  startTrayHost,
  until,
  waitForValue,
  type Quillory,
  type TrayHost,
} from "./harness";

let app: Quillory | null = null;
let tray: TrayHost | undefined;
beforeAll(() => void prepareTrayHost(), 60000);
afterEach(async () => {
  await app?.stop();
  app?.cleanup();
  app = null;
  await tray?.stop();
  tray = undefined;
});

const xdotool = (...args: string[]) => execFileSync("xdotool", args, { encoding: "utf8", timeout: 5000 }).trim();

/** The windows the program shows, window `main` and any dialog of its own. */
function shownWindows(a: Quillory): string[] {
  const [pid] = programPids(a.dirs.home);
  if (!pid) return [];
  try {
    return xdotool("search", "--onlyvisible", "--pid", String(pid)).split("\n").filter(Boolean);
  } catch {
    return [];
  }
}

const press = pressKeys;
const runCommand = runPageCommand;

const tabCount = (a: Quillory) => a.browser.execute(() => document.querySelectorAll("[data-ql-tab-close]").length);
const editorText = (a: Quillory) => a.browser.execute(() => document.querySelector(".cm-content")?.textContent ?? "");
const paletteOpen = (a: Quillory) => a.browser.execute(() => document.querySelector("[data-ql-palette-input]") !== null);

/** The program on a home with two notes, each open in a tab of its own, b.md shown. */
async function startWithTabs(): Promise<{ a: Quillory; dir: string }> {
  const dirs = makeDirs();
  const dir = path.join(dirs.home, "proj");
  mkdirSync(dir);
  writeFileSync(path.join(dir, "a.md"), "alpha\n");
  writeFileSync(path.join(dir, "b.md"), "beta\n");
  const a = (app = await startQuillory({ dirs, args: [dir] }));
  await a.waitForBoot();
  await a.browser.$("[data-ql-file-tree]").waitForDisplayed({ timeout: 20000 });
  for (const f of ["a.md", "b.md"]) await runCommand(a, "file.openPath", { path: path.join(dir, f), pin: true });
  await waitForValue("two tabs", () => tabCount(a), (n) => n === 2);
  await waitForValue("b.md shown", () => editorText(a), (t) => t === "beta");
  return { a, dir };
}

describe("the menu's keys on the window", () => {
  it("Ctrl+W closes the shown tab, then the last one; Ctrl+Shift+W closes the window and the program stays", async () => {
    // The program stays in the tray only where a desktop shows one.
    tray = await startTrayHost();
    const { a } = await startWithTabs();
    press(a, "ctrl+w");
    await waitForValue("one tab", () => tabCount(a), (n) => n === 1);
    await waitForValue("a.md shown", () => editorText(a), (t) => t === "alpha");
    press(a, "ctrl+w");
    await waitForValue("no tab", () => tabCount(a), (n) => n === 0);
    expect(mainWindowIds(a.dirs.home)).toHaveLength(1);
    press(a, "ctrl+shift+w");
    await until(() => mainWindowIds(a.dirs.home).length === 0, "window main closed");
    await new Promise((r) => setTimeout(r, 500));
    expect(programPids(a.dirs.home)).toHaveLength(1);
  });

  it("Ctrl+W pressed on a Russian layout closes the tab, by the key's letter on the first layout", async () => {
    const { a } = await startWithTabs();
    const env = { ...process.env, DISPLAY: a.env.DISPLAY ?? process.env.DISPLAY };
    execFileSync("setxkbmap", ["-layout", "us,ru"], { env });
    try {
      await a.browser.execute(() => (document.querySelector(".cm-content") as HTMLElement).focus());
      press(a, "Cyrillic_tse");
      await waitForValue("the Cyrillic letter typed", () => editorText(a), (t) => t.includes("ц"));
      press(a, "ctrl+Cyrillic_tse");
      await waitForValue("one tab", () => tabCount(a), (n) => n === 1);
    } finally {
      execFileSync("setxkbmap", ["-layout", "us"], { env });
    }
  });

  it("Ctrl+W on a page that keeps the key for itself closes nothing", async () => {
    const { a } = await startWithTabs();
    await a.browser.execute(() =>
      window.addEventListener("keydown", (e) => e.ctrlKey && e.key === "w" && e.preventDefault(), true),
    );
    press(a, "ctrl+w");
    await new Promise((r) => setTimeout(r, 1000));
    expect(await tabCount(a)).toBe(2);
  });

  it("Ctrl+Shift+O asks for a folder, but not while the palette is open", async () => {
    const { a } = await startWithTabs();
    expect(shownWindows(a)).toHaveLength(1);
    press(a, "ctrl+p");
    await waitForValue("the palette", () => paletteOpen(a), (open) => open);
    press(a, "ctrl+shift+o");
    await new Promise((r) => setTimeout(r, 1500));
    expect(shownWindows(a)).toHaveLength(1);
    // Ctrl+W may run over the palette: it closes the palette, not a tab.
    press(a, "ctrl+w");
    await waitForValue("the palette closed", () => paletteOpen(a), (open) => !open);
    expect(await tabCount(a)).toBe(2);
    press(a, "ctrl+shift+o");
    await until(() => shownWindows(a).length === 2, "the folder chooser");
    xdotool("key", "Escape");
    await until(() => shownWindows(a).length === 1, "the folder chooser closed");
  });

  it("Ctrl+Q quits, the text typed just before saved", async () => {
    const { a, dir } = await startWithTabs();
    await a.browser.execute(() => (document.querySelector(".cm-content") as HTMLElement).focus());
    await a.browser.keys(["Control", "End"]);
    await a.browser.keys("delta");
    await waitForValue("the typed text", () => editorText(a), (t) => t === "betadelta");
    press(a, "ctrl+q");
    await until(() => programPids(a.dirs.home).length === 0, "the program ended");
    expect(readFileSync(path.join(dir, "b.md"), "utf8")).toBe("beta\ndelta");
  });
});
