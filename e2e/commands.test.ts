import { execFileSync } from "node:child_process";
import { mkdirSync, readdirSync, readFileSync, writeFileSync } from "node:fs";
import path from "node:path";
import { afterEach, describe, expect, it } from "vitest";
import { makeDirs, programPids, startQuillory, until, type Quillory } from "./harness";

let app: Quillory | undefined;
afterEach(async () => {
  await app?.stop();
  app?.cleanup();
  app = undefined;
});

type Ctx = Record<string, unknown>;

/** Runs a command through the automation handle, as the given source; answers whether it ran. */
async function run(a: Quillory, id: string, ctx: Ctx = {}, source = "ui"): Promise<boolean> {
  return (await a.browser.executeAsync(
    (i: string, c: Ctx, s: string, done: (r: unknown) => void) => {
      const h = (window as unknown as { __qlAutomation: { runCommand(i: string, c: Ctx, s: string): Promise<boolean> } })
        .__qlAutomation;
      h.runCommand(i, c, s).then(done, (e) => done(String(e)));
    },
    id,
    ctx,
    source,
  )) as boolean;
}

async function editorText(a: Quillory): Promise<string> {
  return (await a.browser.execute(() => document.querySelector(".cm-content")?.textContent ?? "")) as string;
}

async function waitForEditor(a: Quillory, text: string): Promise<void> {
  await a.browser.waitUntil(async () => (await editorText(a)) === text, {
    timeout: 10000,
    interval: 50,
    timeoutMsg: `the editor never showed ${JSON.stringify(text)}, it shows ${JSON.stringify(await editorText(a))}`,
  });
}

async function zoom(a: Quillory): Promise<string | null> {
  return (await a.browser.execute(() => localStorage.getItem("ql.ui.zoom"))) as string | null;
}

async function innerFrame(a: Quillory): Promise<{ x: number; y: number; width: number; height: number }> {
  const scale = (await a.invoke("plugin:window|scale_factor")) as { ok: number };
  const pos = (await a.invoke("plugin:window|outer_position")) as { ok: { x: number; y: number } };
  const size = (await a.invoke("plugin:window|inner_size")) as { ok: { width: number; height: number } };
  const s = scale.ok || 1;
  return { x: pos.ok.x / s, y: pos.ok.y / s, width: size.ok.width / s, height: size.ok.height / s };
}

/** Starts the program on a folder "notes" of these files in its HOME, opening one of them. */
async function startIn(files: Record<string, string>, open: string): Promise<{ a: Quillory; dir: string }> {
  const dirs = makeDirs();
  const dir = path.join(dirs.home, "notes");
  mkdirSync(dir, { recursive: true });
  for (const [name, text] of Object.entries(files)) writeFileSync(path.join(dir, name), text);
  app = await startQuillory({ dirs, args: [path.join(dir, open)] });
  await app.waitForBoot();
  return { a: app, dir };
}

describe("commands from the keyboard in the real window", () => {
  it("Ctrl+9 goes to the fourth of four tabs, Ctrl+5 to none; the page leaves the menu keys to the window; zoom keys step the zoom", async () => {
    const files = { "a.md": "one", "b.md": "two", "c.md": "three", "d.md": "four" };
    const { a, dir } = await startIn(files, "a.md");
    for (const name of Object.keys(files)) {
      expect(await run(a, "file.openPath", { path: path.join(dir, name), pin: true })).toBe(true);
      await waitForEditor(a, files[name as keyof typeof files]);
    }
    await run(a, "tab.activate", { path: path.join(dir, "a.md") });
    await waitForEditor(a, "one");
    await a.browser.$(".cm-content").click();

    await a.browser.keys(["Control", "9"]);
    await waitForEditor(a, "four");
    await a.browser.keys(["Control", "5"]);
    await new Promise((r) => setTimeout(r, 500));
    expect(await editorText(a)).toBe("four");

    // Quit, close tab, close window and the folder picker belong to the window's menu keys: no key
    // handler of the page runs them or keeps them from the window (e2e/menuKeys.test.ts presses them).
    const kept = await a.browser.execute(() =>
      [["q", false], ["w", false], ["W", true], ["O", true]].map(([key, shiftKey]) => {
        const e = new KeyboardEvent("keydown", { key: key as string, ctrlKey: true, shiftKey: shiftKey as boolean, bubbles: true, cancelable: true });
        document.querySelector(".cm-content")!.dispatchEvent(e);
        return e.defaultPrevented;
      }),
    );
    expect(kept).toEqual([false, false, false, false]);
    await new Promise((r) => setTimeout(r, 700));
    expect(programPids(a.dirs.home)).toHaveLength(1);
    expect(await editorText(a)).toBe("four");
    expect(await a.browser.$$("[data-ql-doc-tab]").length).toBe(4);

    const steps: Array<[string[], string]> = [
      [["Control", "="], "1.1"],
      [["Control", "Shift", "+"], "1.2"],
      [["Control", "-"], "1.1"],
      [["Control", "0"], "1"],
    ];
    for (const [keys, value] of steps) {
      await a.browser.keys(keys);
      await a.browser.waitUntil(async () => (await zoom(a)) === value, {
        timeout: 5000,
        timeoutMsg: `after ${keys.join("+")} the zoom is ${await zoom(a)}, not ${value}`,
      });
    }
  });

  it("Ctrl+Alt+M makes a 600 by 480 window; again, the window's old size and place", async () => {
    app = await startQuillory();
    const a = app;
    await a.waitForBoot();
    await a.invoke("plugin:window|set_size", { value: { Logical: { width: 790, height: 600 } } });
    await a.invoke("plugin:window|set_position", { value: { Logical: { x: 40, y: 50 } } });
    await new Promise((r) => setTimeout(r, 500));
    const before = await innerFrame(a);
    await a.browser.$("[data-ql-root]").click();
    await a.browser.keys(["Control", "Alt", "m"]);
    await a.browser.waitUntil(async () => {
      const f = await innerFrame(a);
      return Math.abs(f.width - 600) <= 1 && Math.abs(f.height - 480) <= 1;
    }, { timeout: 5000, timeoutMsg: "the window did not become 600 by 480" });
    await a.browser.keys(["Control", "Alt", "m"]);
    await a.browser.waitUntil(async () => {
      const f = await innerFrame(a);
      return Math.abs(f.width - before.width) <= 1 && Math.abs(f.height - before.height) <= 1;
    }, { timeout: 5000, timeoutMsg: "the window did not return to its size" });
    const after = await innerFrame(a);
    expect(Math.abs(after.x - before.x)).toBeLessThanOrEqual(1);
    expect(Math.abs(after.y - before.y)).toBeLessThanOrEqual(1);
  });
});

describe("menus and quitting in the real window", () => {
  it("Copy file path in a tab's menu puts the path on the clipboard and says so", async () => {
    const { a, dir } = await startIn({ "a.md": "alpha" }, "a.md");
    const file = path.join(dir, "a.md");
    await run(a, "file.openPath", { path: file, pin: true });
    const tab = await a.browser.$(`[data-ql-doc-tab="${file}"]`);
    await tab.waitForExist({ timeout: 10000 });
    await tab.click({ button: "right" });
    const item = await a.browser.$("//*[@role='menuitem'][contains(., 'Copy file path')]");
    await item.waitForExist({ timeout: 5000 });
    await item.click();
    await a.browser.waitUntil(
      async () => ((await a.browser.execute(() => document.body.textContent ?? "")) as string).includes("Copied to clipboard"),
      { timeout: 5000, timeoutMsg: "no Copied to clipboard notice" },
    );
    const clip = execFileSync("xclip", ["-selection", "clipboard", "-o"], { env: { ...process.env, ...a.env } }).toString();
    expect(clip).toBe(file);
  });

  it("the tray's New note, sent as its event, makes a note in the home and opens it", async () => {
    const { a, dir } = await startIn({ "a.md": "alpha" }, "a.md");
    await waitForEditor(a, "alpha");
    expect(await a.invoke("plugin:event|emit", { event: "ql:new-note", payload: null })).toHaveProperty("ok");
    await until(() => readdirSync(dir).length === 2, "a second file in the home");
    const made = readdirSync(dir).find((f) => f !== "a.md")!;
    expect(made).toMatch(/\.md$/);
    await a.browser.$(`[data-ql-doc-tab="${path.join(dir, made)}"]`).waitForExist({ timeout: 10000 });
  });

  it("text typed 200 ms before Quit is in the file once the program has ended", async () => {
    const { a, dir } = await startIn({ "a.md": "start" }, "a.md");
    const file = path.join(dir, "a.md");
    await waitForEditor(a, "start");
    await a.browser.$(".cm-content").click();
    await a.browser.keys(["End"]);
    // One key per action: the driver keeps only the first blank of a longer sequence.
    for (const ch of " and more") await a.browser.keys([ch]);
    const typed = await editorText(a);
    await new Promise((r) => setTimeout(r, 200));
    await a.browser.execute(() => {
      const h = (window as unknown as { __qlAutomation: { runCommand(i: string): Promise<boolean> } }).__qlAutomation;
      void h.runCommand("app.quit");
    });
    await until(() => programPids(a.dirs.home).length === 0, "the program has ended", 20000);
    expect(typed).toBe("start and more");
    expect(readFileSync(file, "utf8")).toBe("start and more");
  });
});
