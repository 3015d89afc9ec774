// Editing in the real window: list keys, the find panel and plain-text copy onto
// the X clipboard, each read back from the file after autosave.
import { execFileSync } from "node:child_process";
import { mkdirSync, readFileSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { afterEach, describe, expect, it } from "vitest";
import { until, type Quillory } from "./harness";
import { openNote } from "./openNote";

let app: Quillory | null = null;
afterEach(async () => {
  await app?.stop();
  app?.cleanup();
  app = null;
});

const open = openNote;

const saved = (file: string, want: string) =>
  until(() => readFileSync(file, "utf8") === want, `the file to read ${JSON.stringify(want)}; it reads ${JSON.stringify(readFileSync(file, "utf8"))}`);

/** The X clipboard's content under a target (the text by default), or "" when there is none. */
function xclip(display: string | undefined, target?: string): string {
  try {
    const args = ["-selection", "clipboard", "-o", ...(target ? ["-t", target] : [])];
    return execFileSync("xclip", args, { env: { ...process.env, DISPLAY: display }, timeout: 3000 }).toString();
  } catch {
    return "";
  }
}

async function findCount(a: Quillory, want: string): Promise<void> {
  for (const deadline = Date.now() + 5000; ; ) {
    const count = await a.browser.execute(() => document.querySelector(".ql-find-count")?.textContent ?? null);
    if (count === want) return;
    if (Date.now() > deadline) throw new Error(`the count reads ${JSON.stringify(count)}, not ${want}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

describe("editing in the window", () => {
  it("Enter continues a list and an empty item ends it; Backspace on a new item leaves its text in the item", async () => {
    const o = await open("- a");
    app = o.app;
    await app.browser.keys(["Control", "End"]);
    await app.browser.keys(["Enter"]);
    await app.browser.keys("b");
    await app.browser.keys(["Enter"]);
    await app.browser.keys(["Enter"]);
    await saved(o.file, "- a\n- b\n");
    await app.browser.keys(["Control", "a"]);
    await app.browser.keys("- a");
    await app.browser.keys(["Enter"]);
    await app.browser.keys(["Backspace"]);
    await app.browser.keys("x");
    await saved(o.file, "- a\n  x");
  });

  it("Enter in an ordered list renumbers the items after it and Tab nests an item", async () => {
    const o = await open("1. a\n2. b\n3. c");
    app = o.app;
    await app.browser.keys(["Control", "Home"]);
    await app.browser.keys(["End"]);
    await app.browser.keys(["Enter"]);
    await app.browser.keys("n");
    await saved(o.file, "1. a\n2. n\n3. b\n4. c");
    await app.browser.keys(["Tab"]);
    await saved(o.file, "1. a\n\t1. n\n2. b\n3. c");
  });

  it("the find panel counts, finds, replaces and gives the focus back on Escape", async () => {
    const o = await open("cat cat cat");
    app = o.app;
    await app.browser.keys(["Control", "Home"]);
    await app.browser.keys(["Control", "f"]);
    await app.browser.keys("cat");
    await findCount(app, "0/3");
    await app.browser.keys(["Enter"]);
    await findCount(app, "1/3");
    await app.browser.execute(() => (document.querySelectorAll(".ql-find-input")[1] as HTMLInputElement).focus());
    await app.browser.keys("dog");
    await app.browser.keys(["Enter"]);
    await saved(o.file, "dog cat cat");
    await findCount(app, "1/2");
    await app.browser.keys(["Escape"]);
    const focused = await app.browser.execute(() => document.activeElement?.classList.contains("cm-content") ?? false);
    expect(focused).toBe(true);
    expect(await app.browser.execute(() => document.querySelector(".ql-find-panel"))).toBeNull();
  });

  it("Ctrl+Shift+C puts the plain text on the X clipboard", async () => {
    const o = await open("- [x] **Done** see [docs](https://example.com)");
    app = o.app;
    await app.browser.keys(["Control", "a"]);
    await app.browser.keys(["Control", "Shift", "c"]);
    const display = app.env.DISPLAY ?? process.env.DISPLAY;
    const clip = () => xclip(display);
    await until(() => clip() === "• ☑ Done see docs", "the clipboard to hold the plain text");
    await app.browser.execute(() => {
      const auto = (window as unknown as { __qlAutomation: { runCommand(id: string, ctx: unknown): Promise<boolean> } }).__qlAutomation;
      void auto.runCommand("edit.copyAsMarkdown", {});
    });
    await until(() => clip().startsWith("- [x] **Done**"), "the Markdown copied from a script");
  });

  it("a heading's toggle hides only its section's text and the file stays as it was", async () => {
    const doc = "## A\ntext\n\n## B\nmore";
    const o = await open(doc);
    app = o.app;
    const lines = () => app!.browser.execute(() => [...document.querySelectorAll(".cm-content > .cm-line")].map((l) => l.textContent ?? ""));
    await app.browser.execute(() => (document.querySelector(".ql-fold-heading .ql-fold-toggle") as HTMLElement).click());
    const tip = await app.browser.execute(() => document.querySelector(".ql-fold-heading .ql-fold-toggle")?.getAttribute("data-tip"));
    expect(tip).toBe("Unfold");
    expect(await app.browser.execute(() => document.querySelector(".cm-foldPlaceholder")?.textContent)).toBe("…");
    expect((await lines()).join("\n")).not.toContain("text");
    expect((await lines()).join("\n")).toContain("more");
    await app.browser.keys(["Control", "Alt", "]"]);
    for (const deadline = Date.now() + 5000; !(await lines()).includes("text"); ) {
      if (Date.now() > deadline) throw new Error("Ctrl+Alt+] did not unfold");
      await new Promise((r) => setTimeout(r, 50));
    }
    expect(readFileSync(o.file, "utf8")).toBe(doc);
  });

  it.each([
    ["light", "en"],
    ["dark", "ja"],
  ])("the find panel drawn in the %s theme in %s", async (theme, language) => {
    const o = await open("cat cat cat\nne cat", { theme, language });
    app = o.app;
    await app.browser.keys(["Control", "f"]);
    await app.browser.keys("cat");
    await findCount(app, "0/4");
    const placeholder = await app.browser.execute(() => (document.querySelector(".ql-find-input") as HTMLInputElement).placeholder);
    expect(placeholder).toBe(language === "ja" ? "検索" : "Find");
    const dir = path.join(os.tmpdir(), "quillory-shots");
    mkdirSync(dir, { recursive: true });
    await app.browser.saveScreenshot(path.join(dir, `find-${theme}-${language}.png`));
  });

  it("when WebKit refuses the write, the shell puts the text on the X clipboard and cut goes on", async () => {
    const o = await open("keep me");
    app = o.app;
    await app.browser.keys(["Control", "a"]);
    const ran = await app.browser.execute(async () => {
      navigator.clipboard.writeText = () => Promise.reject(new Error("refused"));
      const auto = (window as unknown as { __qlAutomation: { runCommand(id: string, ctx: unknown): Promise<boolean> } }).__qlAutomation;
      return auto.runCommand("edit.cut", {});
    });
    expect(ran).toBe(true);
    const display = app.env.DISPLAY ?? process.env.DISPLAY;
    await until(() => xclip(display) === "keep me", "the clipboard to hold the cut text");
    await saved(o.file, "");
    expect(await app.browser.execute(() => document.body.innerText)).toContain("Copied to clipboard");
  });

  it("the shell's clipboard write offers text and HTML, and refuses what is not text", async () => {
    const o = await open("x");
    app = o.app;
    const display = app.env.DISPLAY ?? process.env.DISPLAY;
    const text = "ünï — 日本 ☑\nline";
    expect(await app.invoke("clipboard_write", { text, html: "<b>ünï</b>" })).toEqual({ ok: null });
    await until(() => xclip(display) === text, "the clipboard to hold the text");
    expect(xclip(display, "text/html")).toBe("<b>ünï</b>");
    const targets = xclip(display, "TARGETS").split("\n");
    expect(targets).toEqual(expect.arrayContaining(["text/html", "UTF8_STRING", "text/plain;charset=utf-8"]));
    expect(await app.invoke("clipboard_write", { text: "plain only" })).toEqual({ ok: null });
    await until(() => xclip(display) === "plain only", "the clipboard to hold the second text");
    expect(xclip(display, "TARGETS").split("\n")).not.toContain("text/html");
    expect(await app.invoke("clipboard_write", { text: "nul\u0000inside" })).toEqual({ ok: null });
    await until(() => xclip(display) === "nulinside", "the clipboard to keep the text after a NUL");
    expect(await app.invoke("clipboard_write", { text: "plain only" })).toEqual({ ok: null });
    for (const args of [{}, { text: 3 }, { text: "a", html: ["b"] }]) {
      const out = await app.invoke("clipboard_write", args);
      expect(out).toEqual({ err: expect.stringMatching(/^invalid args `(text|html)`/) });
    }
    expect(xclip(display)).toBe("plain only");
  });

  it("Tab past a source-mode table's last cell adds a formatted row and goes into it", async () => {
    const o = await open("| a | b |\n| --- | --- |\n| 1 | 2 |");
    app = o.app;
    const ran = await app.browser.execute(() => {
      const auto = (window as unknown as { __qlAutomation: { runCommand(id: string, ctx: unknown): Promise<boolean> } }).__qlAutomation;
      return auto.runCommand("mode.cycle", {});
    });
    expect(ran).toBe(true);
    await new Promise((r) => setTimeout(r, 300));
    await app.browser.execute(() => (document.querySelector(".cm-content") as HTMLElement).focus());
    await app.browser.keys(["Control", "End"]);
    await app.browser.keys(["ArrowLeft", "ArrowLeft"]);
    await app.browser.keys(["Tab"]);
    await app.browser.keys("x");
    await saved(o.file, "| a   | b   |\n| --- | --- |\n| 1   | 2   |\n| x    |     |");
  });
});
