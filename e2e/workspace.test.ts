// Homes and tabs in the real window: a handed-over folder, tabs kept across a restart, a vanished
// home, and a file handed over by a second launch.
import { execFileSync } from "node:child_process";
import { mkdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import path from "node:path";
import { afterEach, expect, it } from "vitest";
import { launchAgain, startQuillory, type Quillory } from "./harness";

let app: Quillory | null = null;
afterEach(async () => {
  await app?.stop();
  app?.cleanup();
  app = null;
});

async function storage(a: Quillory, key: string): Promise<string | null> {
  return a.browser.execute((k: string) => localStorage.getItem(k), key);
}

async function homeRecord(a: Quillory, root: string): Promise<{ kind: string; tabs: Array<{ path: string; pinned: boolean }>; activePath: string | null } | null> {
  const text = await storage(a, "ql.home:" + root);
  return text === null ? null : JSON.parse(text);
}

async function waitFor<T>(a: Quillory, what: string, probe: () => Promise<T>, ok: (v: T) => boolean, timeoutMs = 20000): Promise<T> {
  const deadline = Date.now() + timeoutMs;
  let last: T = await probe();
  while (!ok(last)) {
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}: ${JSON.stringify(last)}\n${a.output().slice(-2000)}`);
    await new Promise((r) => setTimeout(r, 200));
    last = await probe();
  }
  return last;
}

const editorText = (a: Quillory) => a.browser.execute(() => document.querySelector(".cm-content")?.textContent ?? null);

async function clickRow(a: Quillory, file: string, ctrl: boolean): Promise<void> {
  const row = await a.browser.$(`[data-ql-tree-row="${file}"]`);
  await row.waitForExist({ timeout: 20000 });
  if (ctrl) {
    await a.browser
      .action("key")
      .down("\uE009")
      .perform(true);
    await row.click();
    await a.browser.action("key").up("\uE009").perform();
  } else {
    await row.click();
  }
}

it("a folder argument enters an opened home; its tabs, open file and caret survive a restart", { timeout: 300000 }, async () => {
  // A first start without arguments shows the welcome note once; later starts do not.
  app = await startQuillory();
  await app.waitForBoot();
  await waitFor(app, "the welcome note", () => editorText(app!), (t) => (t ?? "").startsWith("# Welcome"));
  const d = path.join(app.dirs.home, "proj");
  mkdirSync(d);
  writeFileSync(path.join(d, "a.md"), "alpha\n");
  writeFileSync(path.join(d, "b.md"), "hello world\n");
  await app.stop();
  app = await app.restart({ args: [d] });
  await app.waitForBoot();
  const first = await waitFor(app, "the opened home", () => homeRecord(app!, d), (r) => r?.kind === "opened");
  expect(first).not.toBeNull();
  expect(await storage(app, "ql.home.active")).toBe(d);
  await app.browser.$("[data-ql-file-tree]").waitForDisplayed({ timeout: 20000 });

  await clickRow(app, path.join(d, "a.md"), true);
  await waitFor(app, "a.md in the editor", () => editorText(app!), (t) => t === "alpha");
  await clickRow(app, path.join(d, "b.md"), false);
  await waitFor(app, "b.md in the editor", () => editorText(app!), (t) => t === "hello world");
  const rec = await waitFor(app, "two tabs", () => homeRecord(app!, d), (r) => r?.tabs.length === 2);
  expect(rec!.tabs.map((t) => [path.basename(t.path), t.pinned])).toEqual([["a.md", true], ["b.md", false]]);

  // The caret after "hello".
  await app.browser.execute(() => (document.querySelector(".cm-content") as HTMLElement).focus());
  await app.browser.keys(["Control", "Home"]);
  await app.browser.keys(["Control"]);
  for (let i = 0; i < 5; i++) await app.browser.keys(["ArrowRight"]);
  await new Promise((r) => setTimeout(r, 1800));

  app = await app.restart();
  await app.waitForBoot();
  await waitFor(app, "b.md after the restart", () => editorText(app!), (t) => t === "hello world");
  const again = await homeRecord(app, d);
  expect(again!.tabs.map((t) => [path.basename(t.path), t.pinned])).toEqual([["a.md", true], ["b.md", false]]);
  expect(path.basename(again!.activePath ?? "")).toBe("b.md");
  await app.browser.execute(() => (document.querySelector(".cm-content") as HTMLElement).focus());
  await app.browser.keys(["X"]);
  await waitFor(
    app,
    "the typed X on disk",
    async () => readFileSync(path.join(d, "b.md"), "utf8"),
    (t) => t === "helloX world\n",
  );

  // The folder goes away: the next start forgets it and lands in the default home.
  rmSync(d, { recursive: true, force: true });
  app = await app.restart();
  await app.waitForBoot();
  const def = path.join(app.dirs.home, "Quillory");
  await waitFor(app, "the default home", () => storage(app!, "ql.home.active"), (v) => v === def);
  expect(await storage(app, "ql.home:" + d)).toBeNull();
  expect((await homeRecord(app, def))?.kind).toBe("default");
});

it("a file handed over by a second launch opens pinned in its repository's home", { timeout: 120000 }, async () => {
  app = await startQuillory();
  await app.waitForBoot();
  const r = path.join(app.dirs.home, "repo");
  mkdirSync(path.join(r, "notes"), { recursive: true });
  execFileSync("git", ["init", "-q", r]);
  const x = path.join(r, "notes", "x.md");
  writeFileSync(x, "from the second launch\n");
  await waitFor(app, "the first home", () => storage(app!, "ql.home.active"), (v) => v !== null);
  expect(await launchAgain(app, [x])).toBe(0);
  const rec = await waitFor(app, "the repository home", () => homeRecord(app!, r), (v) => v !== null && v.tabs.length > 0);
  expect(rec!.kind).toBe("git");
  expect(rec!.tabs).toEqual([{ path: x, pinned: true, mode: "live" }]);
  await waitFor(app, "x.md in the editor", () => editorText(app!), (t) => t === "from the second launch");
  expect(await storage(app, "ql.home.active")).toBe(r);
});
