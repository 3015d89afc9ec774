// Links in the real window: Ctrl+click hands web links to the system's handler through the
// native guard, refusals show as one notice, headings are jumped to, local files opened;
// link completion after "[[" writes a link; nothing is spell-checked on this platform.
import { existsSync, readFileSync, writeFileSync } from "node:fs";
import path from "node:path";
import { afterEach, describe, expect, it } from "vitest";
import { makeDirs, startQuillory, until, type Dirs, type Quillory } from "./harness";
import { registerUrlHandler } from "./urlHandler";

let app: Quillory | null = null;
afterEach(async () => {
  await app?.stop();
  app?.cleanup();
  app = null;
});

const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));

const DOC = [
  "[js](javascript:alert(1)) and [drive](C:/a.md)",
  "",
  "[web](https://example.com/page) and [t](#Second) and [o](other.md#x)",
  "",
  "## First",
  "",
  "## Second",
  "",
  "end",
].join("\n");

async function open(): Promise<{ app: Quillory; log: string; dirs: Dirs }> {
  const dirs = makeDirs();
  const log = registerUrlHandler(dirs, "x-scheme-handler/https");
  writeFileSync(path.join(dirs.home, "notes.md"), DOC + "\n");
  writeFileSync(path.join(dirs.home, "other.md"), "# x\n\nthe other file\n");
  const started = await startQuillory({ args: [path.join(dirs.home, "notes.md")], dirs });
  await started.waitForBoot();
  await started.browser.$(".cm-content").waitForExist({ timeout: 10000 });
  return { app: started, log, dirs };
}

async function run(a: Quillory, id: string, ctx: unknown = {}): Promise<boolean> {
  return a.browser.execute(
    (id, ctx) =>
      (window as unknown as { __qlAutomation: { runCommand(id: string, ctx: unknown): Promise<boolean> } }).__qlAutomation.runCommand(id, ctx),
    id,
    ctx,
  );
}

/** The element of the link whose shown text is `text`. */
async function linkElement(a: Quillory, text: string) {
  const el = await a.browser.$(`//*[contains(@class,"ql-link")][normalize-space(.)="${text}"]`);
  await el.waitForExist({ timeout: 10000 });
  return el;
}

/** Clicks an element with the pointer, Control held when asked. */
async function clickOn(a: Quillory, text: string, ctrl: boolean): Promise<void> {
  const el = await linkElement(a, text);
  const pointer = a.browser.action("pointer").move({ origin: el }).down({ button: 0 }).up({ button: 0 });
  if (!ctrl) {
    await pointer.perform();
    return;
  }
  const key = a.browser.action("key").down("\uE009").pause(10).pause(10).pause(10).up("\uE009");
  await a.browser.actions([key, pointer]);
}

async function noticeTexts(a: Quillory): Promise<string[]> {
  return a.browser.execute(() => [...document.querySelectorAll("[data-ql-notices] > *")].map((n) => n.textContent ?? ""));
}

async function waitFor<T>(read: () => Promise<T>, test: (v: T) => boolean, what: string): Promise<T> {
  const deadline = Date.now() + 15000;
  for (;;) {
    const v = await read();
    if (test(v)) return v;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}; last ${JSON.stringify(v)}`);
    await sleep(100);
  }
}

const cursor = (a: Quillory) =>
  a.browser.execute(() => {
    const sel = document.getSelection();
    const line = sel?.anchorNode ? (sel.anchorNode instanceof Element ? sel.anchorNode : sel.anchorNode.parentElement)?.closest(".cm-line") : null;
    return { line: line?.textContent ?? null, offset: sel?.anchorOffset ?? -1 };
  });

const editorText = (a: Quillory) => a.browser.execute(() => document.querySelector(".cm-content")?.textContent ?? "");

describe("links in the window", () => {
  it("Ctrl+click of refused links shows one notice, replaced by the next refusal", async () => {
    const o = await open();
    app = o.app;
    await clickOn(app, "js", true);
    await waitFor(() => noticeTexts(app!), (t) => t.some((x) => x.includes("Not opening a javascript: link")), "the scheme notice");
    await clickOn(app, "drive", true);
    const notices = await waitFor(
      () => noticeTexts(app!),
      (t) => t.some((x) => x.includes("Not opening a local path link")),
      "the path notice",
    );
    expect(notices.filter((x) => x.includes("Not opening"))).toHaveLength(1);
  });

  it("Ctrl+click of a web link reaches the handler; a plain click only moves the cursor; source mode follows nothing", async () => {
    const o = await open();
    app = o.app;
    await clickOn(app, "web", false);
    // The click put the cursor in the link, so its source shows.
    await waitFor(() => editorText(app!), (t) => t.includes("[web](https://example.com/page)"), "the link's source");
    await sleep(1000);
    expect(existsSync(o.log)).toBe(false);
    await app.browser.keys(["Control", "End"]);
    await clickOn(app, "web", true);
    await until(() => existsSync(o.log), "the handler ran");
    expect(readFileSync(o.log, "utf8")).toBe("https://example.com/page\n");

    expect(await run(app, "mode.source")).toBe(true);
    const before = await editorText(app);
    const el = await app.browser.$(`//*[contains(@class,"cm-line")][contains(.,"[web](https")]`);
    await el.waitForExist({ timeout: 10000 });
    await app.browser.actions([
      app.browser.action("key").down("\uE009").pause(10).pause(10).pause(10).up("\uE009"),
      app.browser.action("pointer").move({ origin: el, x: -200 }).down({ button: 0 }).up({ button: 0 }),
    ]);
    await sleep(1500);
    expect(readFileSync(o.log, "utf8")).toBe("https://example.com/page\n");
    expect(await editorText(app)).toBe(before);
  });

  it("Ctrl+click of a heading link jumps to the heading; of a relative link opens that document", async () => {
    const o = await open();
    app = o.app;
    await clickOn(app, "t", true);
    // The jump leaves the cursor at the start of the heading line, which shows its source.
    await waitFor(() => cursor(app!), (c) => c.line === "## Second" && c.offset === 0, "the cursor on the heading");
    await clickOn(app, "o", true);
    await waitFor(() => editorText(app!), (t) => t.includes("the other file"), "other.md shown");
  });

  it("typing [[ offers the home's files and Tab writes a link named after the file", async () => {
    const o = await open();
    app = o.app;
    await app.browser.execute(() => (document.querySelector(".cm-content") as HTMLElement).focus());
    await app.browser.keys(["Control", "End"]);
    for (const key of ["Enter", "[", "[", "o", "t", "h"]) {
      await app.browser.keys([key]);
      await sleep(150);
    }
    await app.browser.$(".cm-tooltip-autocomplete").waitForExist({ timeout: 10000 });
    await app.browser.keys(["Tab"]);
    const doc = path.join(o.dirs.home, "notes.md");
    await until(() => readFileSync(doc, "utf8").includes("[other](other.md)"), "the link saved", 15000);
    expect(await app.browser.$$(".ql-spell-miss").length).toBe(0);
  });
});
