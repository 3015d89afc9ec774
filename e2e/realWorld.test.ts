// Patterns of real READMEs in the window: images and links over a line break, a fault in one
// region, a table at a document's very end, leaving a table cell, a missing image beside the file.
import { execFileSync } from "node:child_process";
import { readFileSync, statSync, writeFileSync } from "node:fs";
import path from "node:path";
import { afterEach, describe, expect, it } from "vitest";
import { logFile, makeDirs, startQuillory, until, type Quillory } from "./harness";

let app: Quillory | null = null;
afterEach(async () => {
  await app?.stop();
  app?.cleanup();
  app = null;
});

const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));

/** Starts on the first of `files`, written into the home, once `shown` is in the page. */
async function open(files: Record<string, string>, shown = ".cm-content .cm-line"): Promise<{ a: Quillory; paths: string[] }> {
  const dirs = makeDirs();
  for (const name of ["badge.png", "local.png"]) execFileSync("convert", ["-size", "60x20", "xc:orange", path.join(dirs.home, name)]);
  const paths = Object.entries(files).map(([name, text]) => {
    const file = path.join(dirs.home, name);
    writeFileSync(file, text);
    return file;
  });
  const a = await startQuillory({ args: [paths[0]], dirs });
  app = a;
  await a.waitForBoot();
  await a.browser.waitUntil(() => a.browser.execute((sel) => document.querySelector(sel) !== null, shown), {
    timeout: 15000,
    timeoutMsg: `${shown} never showed`,
  });
  return { a, paths };
}

async function run(a: Quillory, id: string, ctx: Record<string, unknown> = {}): Promise<boolean> {
  return a.browser.execute(
    (id, ctx) =>
      (window as unknown as { __qlAutomation: { runCommand(id: string, ctx: unknown): Promise<boolean> } }).__qlAutomation.runCommand(id, ctx),
    id,
    ctx,
  );
}

/** The page's own errors the log holds. */
const pageErrors = (a: Quillory) =>
  logFile(a)
    .split("\n")
    .filter((l) => l.includes("[page][ERROR]"));

/** The window's tab bar and editor are there and the editor shows text. */
async function windowWhole(a: Quillory): Promise<{ tabBar: boolean; editor: boolean; lines: string[] }> {
  return a.browser.execute(() => ({
    tabBar: document.querySelector("[data-ql-tab-bar]") !== null,
    editor: document.querySelector(".cm-editor .cm-content") !== null,
    lines: [...document.querySelectorAll(".cm-content > .cm-line")].map((l) => l.textContent ?? ""),
  }));
}

async function focusEnd(a: Quillory): Promise<void> {
  await a.browser.execute(() => (document.querySelector(".cm-content") as HTMLElement).focus());
  await a.browser.keys(["Control", "End"]);
  await sleep(200);
}

const saved = (file: string, want: string) =>
  until(() => readFileSync(file, "utf8") === want, `the file to read ${JSON.stringify(want)}; it reads ${JSON.stringify(readFileSync(file, "utf8"))}`);

// As in Debian's pandoc README and many npm READMEs: badges whose alt text wraps.
const BADGES =
  "# Pandoc\n\n" +
  "[![github\nrelease](badge.png)](https://github.com/jgm/pandoc/releases)\n" +
  "[![hackage\nrelease](badge.png)](https://hackage.haskell.org/package/pandoc)\n\n" +
  "![two\nlines](local.png)\n\n" +
  '[a](https://example.org/x "a title\nover two lines")\n\n' +
  '[a](/uri\n"title")\n\n' +
  "| badge | link |\n|-|-|\n| ![see https://example.org/x.png here](local.png) | [see https://example.org/y here](z.md) |\n\n" +
  "end\n";

describe("real-world documents in the window", () => {
  it("draws images and links over a line break in live and reading mode, through scrolls and document switches", async () => {
    const { a, paths } = await open({ "README.md": BADGES, "other.md": "# Other\n\ntext\n" }, ".ql-table");
    const mtime = statSync(paths[0]).mtimeMs;
    for (const mode of ["mode.live", "mode.reading", "mode.live"]) {
      expect(await run(a, mode)).toBe(true);
      await a.browser.execute(() => document.querySelector(".cm-scroller")!.scrollTo(0, 1e6));
      await sleep(300);
      await a.browser.execute(() => document.querySelector(".cm-scroller")!.scrollTo(0, 0));
      await sleep(300);
      const shown = await windowWhole(a);
      expect(shown.tabBar && shown.editor).toBe(true);
      expect(shown.lines[0]).toBe("Pandoc");
      const images = await a.browser.execute(() =>
        [...document.querySelectorAll(".cm-content img.ql-image")].map((i) => [i.getAttribute("alt"), i.getAttribute("src")]),
      );
      expect(images.slice(0, 3).map(([alt, src]) => [alt, src?.replace(/^.*%2F/, "")])).toEqual([
        ["github release", "badge.png"],
        ["hackage release", "badge.png"],
        ["two lines", "local.png"],
      ]);
      // The link's text shows, its destination and title do not.
      expect(shown.lines).toContain("a");
      expect(shown.lines.join("\n")).not.toContain("over two lines");
      // In a table cell the image loads its destination, not the address its description holds.
      const cell = await a.browser.execute(() => {
        const td = document.querySelector('.ql-table [data-ql-row="1"][data-ql-col="0"]');
        return { src: td?.querySelector("img")?.getAttribute("src") ?? null, href: document.querySelector('.ql-table [data-ql-row="1"][data-ql-col="1"] [data-ql-href]')?.getAttribute("data-ql-href") };
      });
      expect(cell.src).toMatch(/local\.png$/);
      expect(cell.src).not.toContain("example.org");
      expect(cell.href).toBe("z.md");
    }
    for (const p of [paths[1], paths[0], paths[1], paths[0]]) {
      expect(await run(a, "file.openPath", { path: p })).toBe(true);
      await sleep(300);
    }
    const back = await windowWhole(a);
    expect(back.tabBar && back.editor).toBe(true);
    expect(back.lines[0]).toBe("Pandoc");
    expect(pageErrors(a)).toEqual([]);
    expect(readFileSync(paths[0], "utf8")).toBe(BADGES);
    expect(statSync(paths[0]).mtimeMs).toBe(mtime);
  });

  it("an image whose description holds a URL loads its destination in live mode", async () => {
    const doc = "![see https://example.org/x.png here](local.png)\n\nend\n";
    const { a } = await open({ "note.md": doc }, ".cm-content img.ql-image");
    await focusEnd(a);
    const src = await a.browser.execute(() => document.querySelector(".cm-content img.ql-image")?.getAttribute("src"));
    expect(src).toMatch(/local\.png$/);
    expect(src).not.toContain("example.org");
  });

  it("a fault in the editor shows its error state there alone, is logged with its stack, and the document reloads", async () => {
    const doc = "# Title\n\nsome text\n";
    const { a, paths } = await open({ "note.md": doc, "other.md": "other\n" });
    // A transaction that does not start from the view's state: the view's update throws.
    await a.browser.executeAsync((done: () => void) => {
      const w = window as unknown as { __qlAutomation: { editorState(): Promise<{ currentEditor(): { view: { state: { update(s: object): unknown }; dispatch(...t: unknown[]): void } } | null }> } };
      void w.__qlAutomation.editorState().then((m) => {
        const view = m.currentEditor()!.view;
        const stale = view.state.update({});
        view.dispatch({});
        try {
          view.dispatch(stale);
        } catch {
          // The region reports it; the caller sees the throw as before.
        }
        setTimeout(done, 300);
      });
    });
    await a.browser.waitUntil(() => a.browser.execute(() => document.querySelector("[data-ql-region-error=editor]") !== null), {
      timeout: 5000,
      timeoutMsg: "the editor's error state never showed",
    });
    const state = await a.browser.execute(() => ({
      text: document.querySelector("[data-ql-region-error=editor]")!.textContent,
      tabBar: document.querySelector("[data-ql-tab-bar]") !== null,
    }));
    expect(state).toEqual({ text: "Something went wrong in this part of the window.Reload document", tabBar: true });
    await until(() => pageErrors(a).some((l) => l.includes("Trying to update state with a transaction that doesn't start from the previous state")), "the fault in the log");
    // With its stack: the frames of the page's script follow the message on the same record.
    expect(pageErrors(a).find((l) => l.includes("Trying to update state"))).toMatch(/\\n.*@.*\.js:\d+/);
    // The rest of the window works: commands run, the left panel opens and closes.
    expect(await run(a, "view.toggleLeftRegion")).toBe(true);
    expect(await run(a, "view.toggleLeftRegion")).toBe(true);
    expect((await windowWhole(a)).tabBar).toBe(true);
    await (await a.browser.$("[data-ql-region-error=editor] button")).click();
    await a.browser.waitUntil(() => a.browser.execute(() => document.querySelector(".cm-content .cm-line") !== null), {
      timeout: 5000,
      timeoutMsg: "the editor never came back",
    });
    await focusEnd(a);
    await a.browser.keys("x");
    await saved(paths[0], doc + "x");
    expect(await run(a, "file.openPath", { path: paths[1] })).toBe(true);
    await a.browser.waitUntil(async () => (await windowWhole(a)).lines[0] === "other", { timeout: 5000 });
  });

  it.each<[string, string, string[], string]>([
    ["Backspace deletes one character", "|a|b|\n|-|-|\n|1|2|", ["Backspace"], "|a|b|\n|-|-|\n|1|2"],
    ["a typed key lands at the cursor", "|a|b|\n|-|-|\n|1|2|", ["x"], "|a|b|\n|-|-|\n|1|2|x"],
    ["a typed key after text above the table", "text\n\n|a|b|\n|-|-|\n|1|2|", ["x"], "text\n\n|a|b|\n|-|-|\n|1|2|x"],
  ])("at the end of a document ending with a table and no line break: %s", async (_name, doc, keys, want) => {
    const { a, paths } = await open({ "note.md": doc }, ".ql-table");
    await focusEnd(a);
    await a.browser.keys(keys);
    await sleep(500);
    await saved(paths[0], want);
    await sleep(1800);
    expect(readFileSync(paths[0], "utf8")).toBe(want);
    const shown = await windowWhole(a);
    expect(shown.tabBar && shown.editor).toBe(true);
    expect(pageErrors(a)).toEqual([]);
  });

  it.each<[string, string[], string]>([
    ["a cell typed into and back leaves the table as written, its final newline kept", ["x", "Backspace"], "|a|b|\n|-|-|\n|1|2|\n"],
    ["a changed cell formats the table alone, its final newline kept", ["x"], "| a   | b   |\n| --- | --- |\n| 1   | 2x  |\n"],
  ])("leaving a table cell by closing the tab: %s", async (_name, keys, want) => {
    const doc = "|a|b|\n|-|-|\n|1|2|\n";
    const { a, paths } = await open({ "note.md": doc, "other.md": "other\n" }, ".ql-table");
    // Two tabs: closing the table's opens the other, which first ends the cell's edit.
    expect(await run(a, "file.openPath", { path: paths[1], pin: true })).toBe(true);
    expect(await run(a, "file.openPath", { path: paths[0], pin: true })).toBe(true);
    await a.browser.waitUntil(() => a.browser.execute(() => document.querySelector(".ql-table") !== null), { timeout: 5000 });
    await (await a.browser.$('.ql-table [data-ql-row="1"][data-ql-col="1"]')).click();
    await a.browser.waitUntil(() => a.browser.execute(() => !!document.activeElement?.closest(".ql-part-editor")), { timeout: 5000 });
    await a.browser.keys(["End"]);
    await a.browser.keys(keys);
    await sleep(300);
    expect(await run(a, "tab.close", { path: paths[0] })).toBe(true);
    await sleep(2000);
    expect(readFileSync(paths[0], "utf8")).toBe(want);
    expect(pageErrors(a)).toEqual([]);
    const shown = await windowWhole(a);
    expect([shown.tabBar, shown.editor, shown.lines[0]]).toEqual([true, true, "other"]);
  });

  it.each<[string, string[], string]>([
    ["a key typed after it and taken back", ["x", "Backspace"], "|a|b|\n|-|-|\n|1|2|\n"],
    ["two keys typed after it and taken back", ["x", "y", "Backspace", "Backspace"], "|a|b|\n|-|-|\n|1|2|\n"],
  ])("a table that ends the document, closing its tab after %s: the file stays as written, byte for byte", async (_name, keys, want) => {
    const doc = "|a|b|\n|-|-|\n|1|2|\n";
    const { a, paths } = await open({ "note.md": doc, "other.md": "other\n" }, ".ql-table");
    expect(await run(a, "file.openPath", { path: paths[1], pin: true })).toBe(true);
    expect(await run(a, "file.openPath", { path: paths[0], pin: true })).toBe(true);
    await a.browser.waitUntil(() => a.browser.execute(() => document.querySelector(".ql-table") !== null), { timeout: 5000 });
    await a.browser.execute(() => (document.querySelector(".cm-content") as HTMLElement).focus());
    await a.browser.keys(["Control", "End"]);
    for (const k of keys) await a.browser.keys([k]);
    await sleep(300);
    expect(await run(a, "tab.close", { path: paths[0] })).toBe(true);
    await sleep(2000);
    expect(readFileSync(paths[0]).toString("hex")).toBe(Buffer.from(want).toString("hex"));
    expect(pageErrors(a)).toEqual([]);
  });

  it("a missing image beside the document is logged once, as not found, at warning level", async () => {
    const doc = "![gone](missing.png)\n\n| a |\n|-|\n| ![gone](missing.png) |\n\nend\n";
    const { a, paths } = await open({ "note.md": doc }, ".ql-image-broken");
    for (const mode of ["mode.reading", "mode.live", "mode.reading"]) {
      expect(await run(a, mode)).toBe(true);
      await sleep(300);
    }
    const missing = path.join(path.dirname(paths[0]), "missing.png");
    const lines = logFile(a)
      .split("\n")
      .filter((l) => l.includes("missing.png"));
    expect(lines).toEqual([expect.stringMatching(new RegExp(`\\]\\[WARN\\] asset not found: ${missing.replace(/[.*+?^${}()|[\]\\]/g, "\\$&")}$`))]);
    expect(readFileSync(paths[0], "utf8")).toBe(doc);
  });
});
