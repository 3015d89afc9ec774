// Keyboard-only use of the real window, keys pressed on the X keyboard: the tab keys of this
// platform, full screen, the focus after a dialog closes, Tab kept inside a modal dialog, the file
// tree as a tree, and the keys the shortcut sheet and the what's-new card name.
import { execFileSync } from "node:child_process";
import { mkdirSync, writeFileSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { afterEach, describe, expect, it } from "vitest";
import { mainWindowIds, makeDirs, pressKeys, runPageCommand, startQuillory, until, waitForValue, type Quillory } from "./harness";
import { openNote } from "./openNote";

let app: Quillory | null = null;
afterEach(async () => {
  await app?.stop();
  app?.cleanup();
  app = null;
});

const shots = path.join(os.tmpdir(), "quillory-shots");
const xdotool = (...args: string[]) => execFileSync("xdotool", args, { encoding: "utf8", timeout: 5000 }).trim();

const press = pressKeys;
const runCommand = runPageCommand;

function typeText(a: Quillory, text: string): void {
  const [main] = mainWindowIds(a.dirs.home);
  xdotool("windowfocus", "--sync", main);
  xdotool("type", "--delay", "30", text);
}


const editorText = (a: Quillory) => a.browser.execute(() => document.querySelector(".cm-content")?.textContent ?? "");
const shownTab = (a: Quillory) =>
  a.browser.execute(() => document.querySelector("[data-ql-doc-tab][aria-selected='true']")?.getAttribute("data-ql-doc-tab") ?? null);

/** What has the focus: its tree row, setting, or tag, and whether it is inside the open dialog. */
const focus = (a: Quillory) =>
  a.browser.execute(() => {
    const el = document.activeElement as HTMLElement | null;
    const dialog = document.querySelector("[role='dialog']");
    return {
      inEditor: !!el?.closest(".cm-editor"),
      inDialog: !!(dialog && el && dialog.contains(el)),
      dialogOpen: !!dialog,
      row: el?.getAttribute("data-ql-tree-row") ?? null,
      role: el?.getAttribute("role") ?? null,
      level: el?.getAttribute("aria-level") ?? null,
      expanded: el?.getAttribute("aria-expanded") ?? null,
      inTree: !!el?.closest("[role='tree']"),
      setting: el?.closest("[data-ql-setting]")?.getAttribute("data-ql-setting") ?? null,
      tag: el ? el.tagName.toLowerCase() + (el.getAttribute("aria-label") ? ":" + el.getAttribute("aria-label") : "") : null,
    };
  });

/** The program on a home "proj" of notes, each given file open in a tab of its own. */
async function startOnHome(files: Record<string, string>, open: string[] = []): Promise<{ a: Quillory; dir: string }> {
  const dirs = makeDirs();
  const dir = path.join(dirs.home, "proj");
  for (const [f, text] of Object.entries(files)) {
    mkdirSync(path.dirname(path.join(dir, f)), { recursive: true });
    writeFileSync(path.join(dir, f), text);
  }
  const a = (app = await startQuillory({ dirs, args: [dir] }));
  await a.waitForBoot();
  await a.browser.$("[data-ql-file-tree]").waitForDisplayed({ timeout: 20000 });
  for (const f of open) await runCommand(a, "file.openPath", { path: path.join(dir, f), pin: true });
  if (open.length > 0) await waitForValue("the last tab shown", () => shownTab(a), (t) => t === path.join(dir, open[open.length - 1]));
  return { a, dir };
}

describe("the keys of this platform", () => {
  it("Ctrl+PageUp/PageDown, Ctrl+Shift+Tab and Ctrl+Tab switch tabs; F11 toggles full screen", { timeout: 120000 }, async () => {
    const { a, dir } = await startOnHome({ "a.md": "alpha\n", "b.md": "beta\n", "c.md": "gamma\n" }, ["a.md", "b.md", "c.md"]);
    await a.browser.execute(() => (document.querySelector(".cm-content") as HTMLElement).focus());
    for (const [key, want] of [
      ["ctrl+Prior", "b.md"],
      ["ctrl+shift+Tab", "a.md"],
      ["ctrl+shift+Tab", "c.md"],
      ["ctrl+Next", "a.md"],
      ["ctrl+Tab", "b.md"],
    ]) {
      press(a, key);
      await waitForValue(`${key} shows ${want}`, () => shownTab(a), (t) => t === path.join(dir, want));
    }
    // The keys moved between tabs and typed nothing into them.
    expect(await editorText(a)).toBe("beta");

    const [main] = mainWindowIds(a.dirs.home);
    const fullscreen = () => execFileSync("xprop", ["-id", main, "_NET_WM_STATE"], { encoding: "utf8" }).includes("_NET_WM_STATE_FULLSCREEN");
    expect(fullscreen()).toBe(false);
    press(a, "F11");
    await until(fullscreen, "full screen after F11");
    press(a, "F11");
    await until(() => !fullscreen(), "full screen left after F11 again");
  });

  it.each([
    ["en", "light"],
    ["en", "dark"],
    ["ja", "light"],
    ["ja", "dark"],
  ])("in %s, %s: the what's-new card and the sheet name only keys that work here", { timeout: 120000 }, async (language, theme) => {
    const dirs = makeDirs();
    mkdirSync(path.join(dirs.config, "com.vantor.quillory"), { recursive: true });
    writeFileSync(path.join(dirs.config, "com.vantor.quillory", "settings.json"), JSON.stringify({ language, theme }));
    const a = (app = await startQuillory({ dirs, whatsNew: true }));
    await a.waitForBoot();
    mkdirSync(shots, { recursive: true });
    const card = await a.browser.$("[data-ql-whats-new]");
    await card.waitForDisplayed({ timeout: 20000 });
    await new Promise((r) => setTimeout(r, 300));
    const seen = (await a.browser.execute(() => {
      const el = document.querySelector("[data-ql-whats-new]")!;
      return {
        text: el.textContent ?? "",
        combos: [...el.querySelectorAll("[data-ql-key-combo]")].map((c) => [...c.querySelectorAll("kbd")].map((k) => k.textContent).join(" ")),
      };
    })) as { text: string; combos: string[] };
    await a.browser.saveScreenshot(path.join(shots, `keys-whatsnew-${language}-${theme}.png`));
    expect(seen.text).not.toMatch(/[⌃⌥⌘⇧]|Menu-bar/);
    expect(seen.combos).toEqual(["Alt Ctrl M"]);
    expect(seen.text).toContain(language === "ja" ? "トレイアイコン" : "Tray icon");
    press(a, "Escape");
    await card.waitForExist({ reverse: true, timeout: 10000 });

    press(a, "ctrl+slash");
    await a.browser.$("[data-ql-shortcut]").waitForExist({ timeout: 10000 });
    await new Promise((r) => setTimeout(r, 300));
    const rows = new Map(
      (await a.browser.execute(() =>
        [...document.querySelectorAll("[data-ql-shortcut]")].map((r) => {
          const [label, keys] = [...r.children];
          return [label.textContent ?? "", [...keys.querySelectorAll("kbd")].map((k) => k.textContent ?? "").join(" ")];
        }),
      )) as Array<[string, string]>,
    );
    await a.browser.saveScreenshot(path.join(shots, `keys-sheet-${language}-${theme}.png`));
    const label = (en: string, ja: string) => (language === "ja" ? ja : en);
    expect(rows.get(label("Full screen", "フルスクリーン"))).toBe("F11");
    expect(rows.has(label("Hide", "隠す"))).toBe(false);
    expect(rows.has(label("Minimize", "最小化"))).toBe(false);
    // Ctrl+Alt+arrows switch the desktop's workspace; Ctrl twice is no chord.
    expect([...rows.values()].filter((k) => /Alt Ctrl [←→↑↓]|Ctrl Ctrl/.test(k))).toEqual([]);
    expect([...rows.values()]).toEqual(expect.arrayContaining(["Ctrl ⇥ Ctrl PgDn", "Ctrl Shift ⇥ Ctrl PgUp"]));
  });
});

describe("the focus and modal dialogs", () => {
  it("Escape from the palette, the sheet or the settings gives the focus back to the editor, where typing goes on", { timeout: 120000 }, async () => {
    const o = await openNote("start\n");
    app = o.app;
    const a = o.app;
    await a.browser.keys(["Control", "End"]);
    let typed = "start";
    for (const [open, marker, letters] of [
      ["ctrl+p", "[data-ql-palette-input]", "one"],
      ["ctrl+slash", "[data-ql-shortcut-search]", "two"],
      ["settings", "[data-ql-settings]", "three"],
    ]) {
      if (open === "settings") await runCommand(a, "app.openSettings");
      else press(a, open);
      await a.browser.$(marker).waitForExist({ timeout: 10000 });
      await waitForValue(`the focus inside the dialog of ${open}`, () => focus(a), (f) => f.inDialog);
      press(a, "Escape");
      await a.browser.$(marker).waitForExist({ reverse: true, timeout: 10000 });
      expect((await focus(a)).inEditor).toBe(true);
      typeText(a, letters);
      typed += letters;
      await waitForValue(`"${letters}" typed into the editor`, () => editorText(a), (t) => t === typed);
    }
  });

  it("Tab and Shift+Tab stay inside the settings and the palette, and reach the settings' controls", { timeout: 120000 }, async () => {
    const o = await openNote("text\n");
    app = o.app;
    const a = o.app;
    await runCommand(a, "app.openSettings");
    await a.browser.$("[data-ql-settings]").waitForExist({ timeout: 10000 });
    await waitForValue("the focus inside the settings", () => focus(a), (f) => f.inDialog);
    const stops = new Set<string>();
    const settings = new Set<string>();
    for (let i = 0; i < 60; i++) {
      press(a, i < 40 ? "Tab" : "shift+Tab");
      const f = await focus(a);
      expect(f.inDialog, `Tab ${i + 1} left the dialog for ${f.tag}`).toBe(true);
      stops.add(`${f.tag}|${f.setting}`);
      if (f.setting) settings.add(f.setting);
    }
    expect(settings.has("theme"), [...stops].join(", ")).toBe(true);
    expect(settings.size).toBeGreaterThan(3);
    press(a, "Escape");
    await a.browser.$("[data-ql-settings]").waitForExist({ reverse: true, timeout: 10000 });

    press(a, "ctrl+p");
    await a.browser.$("[data-ql-palette-input]").waitForExist({ timeout: 10000 });
    for (let i = 0; i < 6; i++) {
      press(a, i % 2 ? "shift+Tab" : "Tab");
      expect((await focus(a)).inDialog).toBe(true);
    }
    press(a, "Escape");
    await a.browser.$("[data-ql-palette-input]").waitForExist({ reverse: true, timeout: 10000 });
    expect((await focus(a)).inEditor).toBe(true);
  });
});

describe("the file tree by keyboard", () => {
  it("is reached from the editor by Escape and Shift+Tab, walked with the arrows, opened with Enter, searched by typing", { timeout: 120000 }, async () => {
    const { a, dir } = await startOnHome({ "docs/intro.md": "intro text\n", "a.md": "alpha\n", "b.md": "beta\n" }, ["a.md"]);
    await a.browser.execute(() => (document.querySelector(".cm-content") as HTMLElement).focus());
    // Escape and then Tab leave the editor, whose Tab indents otherwise.
    const reachTree = async () => {
      let f = await focus(a);
      const trail = [f.tag];
      for (let i = 0; i < 30 && !f.inTree; i++) {
        press(a, ...(f.inEditor ? ["Escape", "shift+Tab"] : ["shift+Tab"]));
        f = await focus(a);
        trail.push(f.tag);
      }
      expect(f.inTree, "Shift+Tab never reached the tree: " + trail.join(", ")).toBe(true);
      return f;
    };
    const f = await reachTree();
    // The tree's stop is the open document's row.
    expect(f).toMatchObject({ role: "treeitem", row: path.join(dir, "a.md"), level: "1" });
    expect(
      await a.browser.execute(() => {
        const tree = document.querySelector("[role='tree']")!;
        return {
          items: tree.querySelectorAll("[role='treeitem']").length,
          selected: [...tree.querySelectorAll("[aria-selected='true']")].map((e) => e.getAttribute("data-ql-tree-row")),
          stops: tree.querySelectorAll("[role='treeitem'][tabindex='0']").length,
        };
      }),
    ).toEqual({ items: 3, selected: [path.join(dir, "a.md")], stops: 1 });

    const steps: Array<[string, Partial<Awaited<ReturnType<typeof focus>>>]> = [
      ["Home", { row: path.join(dir, "docs"), expanded: "false" }],
      ["Right", { row: path.join(dir, "docs"), expanded: "true" }],
      ["Right", { row: path.join(dir, "docs/intro.md"), level: "2" }],
      ["Left", { row: path.join(dir, "docs"), expanded: "true" }],
      ["Left", { row: path.join(dir, "docs"), expanded: "false" }],
      ["Down", { row: path.join(dir, "a.md") }],
      ["End", { row: path.join(dir, "b.md") }],
      ["Up", { row: path.join(dir, "a.md") }],
      ["d", { row: path.join(dir, "docs") }],
      ["b", { row: path.join(dir, "b.md") }],
    ];
    for (const [key, want] of steps) {
      press(a, key);
      await waitForValue(`after ${key}`, () => focus(a), (got) => Object.entries(want).every(([k, v]) => got[k as keyof typeof got] === v));
    }
    press(a, "Return");
    await waitForValue("b.md opened by Enter", () => editorText(a), (t) => t === "beta");
    await reachTree();
    press(a, "Home", "Right", "Down", "Return");
    await waitForValue("docs/intro.md opened by Enter", () => editorText(a), (t) => t === "intro text");
  });
});
