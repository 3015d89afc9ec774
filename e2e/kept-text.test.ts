// Text the user gave the window outlives the window: a conflict whose copy cannot be written, a
// tab closed while its save fails. Each case is read back from the disk byte for byte.
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, readdirSync, readFileSync, rmSync, statSync, writeFileSync } from "node:fs";
import path from "node:path";
import { afterEach, describe, expect, it } from "vitest";
import { bannerTexts, invokeUnanswered, pressPrompt as pressPromptOf, shownText, startOnNote } from "./documentWindow";
import { launchAgain, programPids, until, type Quillory } from "./harness";
import { fill, smallDisk as smallDiskOf } from "./smallDisk";

let app: Quillory | undefined;
const cleanups: Array<() => void> = [];
afterEach(async () => {
  await app?.stop();
  for (const f of cleanups.splice(0).reverse()) f();
  app?.cleanup();
  app = undefined;
});

const read = (p: string) => (existsSync(p) ? readFileSync(p, "utf8") : "");
const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));
const editorText = () => shownText(app!);
const toasts = () => bannerTexts(app!, "toast");
const strips = () => bannerTexts(app!, "strip");
const invoke = (cmd: string, args: Record<string, unknown> = {}) => invokeUnanswered(app!, cmd, args);
const pressPrompt = (label: string) => pressPromptOf(app!, label);
async function type(text: string) {
  for (const c of text) await app!.browser.keys([c]);
}
async function focusAt(...chords: string[][]) {
  await app!.browser.$(".cm-content").click();
  for (const keys of chords) await app!.browser.keys(keys);
}
const smallDisk = (size: string) => smallDiskOf(size, cleanups);
/** Rewrites the file in place, as a program that keeps its folder as it is. */
const writeInPlace = (file: string, text: string) => execFileSync("sh", ["-c", `printf '%s' "$1" > "$2"`, "sh", text, file]);

describe("a conflict whose copy cannot be written", () => {
  it.each(["a folder that takes no new file", "a full disk"])("%s: the typing stays unsaved in the editor, closing asks, and it reaches a copy once it can", { timeout: 120000 }, async (how) => {
    const { a, dir: notes } = await startOnNote({ "b.md": "other\n" }, "b.md", (x) => (app = x));
    const dir = how === "a full disk" ? smallDisk("64k") : path.join(notes, "kept");
    mkdirSync(dir, { recursive: true });
    const file = path.join(dir, "a.md");
    writeFileSync(file, "one two three\n\nmore\n");
    await launchAgain(a, [file]);
    await a.browser.waitUntil(async () => (await editorText()) === "one two three\n\nmore\n", { timeout: 10000, timeoutMsg: "a.md never opened" });
    let release: () => void;
    if (how === "a full disk") {
      const filler = fill(dir);
      release = () => rmSync(filler);
    } else {
      execFileSync("chattr", ["+i", dir]);
      let on = true;
      release = () => on && (execFileSync("chattr", ["-i", dir]), (on = false));
      cleanups.push(release);
    }
    await focusAt(["Control", "Home"], ["End"]);
    await type(" mine");
    writeInPlace(file, "one two THREE\n\nmore\n");
    await a.browser.waitUntil(async () => (await strips()).some((t) => t.startsWith("Save failed:")), { timeout: 15000, timeoutMsg: "no banner" });
    await sleep(3000);
    expect(await editorText()).toBe("one two three mine\n\nmore\n");
    expect(read(file)).toBe("one two THREE\n\nmore\n");
    // Closing asks, and keeping the window keeps the text.
    await invoke("plugin:window|close");
    await pressPrompt("Keep the window");
    await sleep(500);
    expect(programPids(a.dirs.home).length).toBeGreaterThan(0);
    await type("!");
    expect(await editorText()).toBe("one two three mine!\n\nmore\n");
    // Room again: the copy holds every key, named in a notice; the editor shows the file's text.
    release();
    await until(() => read(path.join(dir, "a 2.md")) === "one two three mine!\n\nmore\n", "the typing in a 2.md", 20000);
    await a.browser.waitUntil(async () => (await editorText()) === "one two THREE\n\nmore\n", { timeout: 10000, timeoutMsg: "the editor kept the typing" });
    await a.browser.waitUntil(async () => (await toasts()).some((t) => t.includes("“a 2.md”")), { timeout: 5000, timeoutMsg: "no notice naming the copy" });
    expect(readdirSync(dir).filter((n) => n.endsWith(".md")).sort()).toEqual(["a 2.md", "a.md"]);
    expect(readFileSync(file).toString("hex")).toBe(Buffer.from("one two THREE\n\nmore\n").toString("hex"));
    await a.browser.waitUntil(async () => !(await strips()).some((t) => t.startsWith("Save failed:")), { timeout: 5000, timeoutMsg: "the banner stayed" });
  });
});

const run = (id: string, ctx: Record<string, unknown> = {}) =>
  app!.browser.execute(
    (i, c) => (window as unknown as { __qlAutomation: { runCommand(id: string, ctx: unknown): boolean } }).__qlAutomation.runCommand(i, c),
    id,
    ctx,
  );

describe("closing a tab whose save fails", () => {
  it("on a full disk: the text waits, quitting asks, and it is written by itself once there is room", { timeout: 120000 }, async () => {
    const { a, dir } = await startOnNote({ "b.md": "other\n" }, "b.md", (x) => (app = x));
    const disk = smallDisk("64k");
    const file = path.join(disk, "a.md");
    writeFileSync(file, "on tmpfs\n");
    expect(await run("file.openPath", { path: path.join(dir, "b.md"), pin: true })).toBe(true);
    expect(await run("file.openPath", { path: file, pin: true })).toBe(true);
    await a.browser.waitUntil(async () => (await editorText()) === "on tmpfs\n", { timeout: 10000, timeoutMsg: "a.md never opened" });
    const filler = fill(disk);
    await focusAt(["Control", "End"]);
    await type("typed on a full disk");
    expect(await run("tab.close", { path: file })).toBe(true);
    await a.browser.waitUntil(async () => (await editorText()) !== "on tmpfs\ntyped on a full disk", { timeout: 10000, timeoutMsg: "the tab stayed" });
    await invoke("app_quit");
    await pressPrompt("Keep the window");
    await sleep(500);
    expect(programPids(a.dirs.home).length).toBeGreaterThan(0);
    expect(read(file)).toBe("on tmpfs\n");
    rmSync(filler);
    await until(() => read(file) === "on tmpfs\ntyped on a full disk", "the text written once there was room", 20000);
    // Nothing is left unsaved: the quit goes through without a question.
    await invoke("app_quit");
    await until(() => programPids(a.dirs.home).length === 0, "the program quit", 15000);
    expect(readFileSync(file).toString("hex")).toBe(Buffer.from("on tmpfs\ntyped on a full disk").toString("hex"));
  });
});

/** The files the program keeps for its next start, with their modes. */
function keptFiles(a: Quillory): Array<{ name: string; mode: number }> {
  const dir = path.join(a.dirs.home, ".local", "state", "com.vantor.quillory", "unsaved");
  if (!existsSync(dir)) return [];
  return readdirSync(dir).map((name) => ({ name, mode: statSync(path.join(dir, name)).mode & 0o777 }));
}

describe("text a quit cannot write", () => {
  it.each(["Restore into the document", "Save as a copy"])("on a full disk, the program ended while it asks: the next start offers it, and “%s” writes every byte", { timeout: 150000 }, async (choice) => {
    const { a, dir } = await startOnNote({ "b.md": "other\n" }, "b.md", (x) => (app = x));
    const disk = smallDisk("64k");
    const file = path.join(disk, "a.md");
    writeFileSync(file, "on tmpfs\n", { mode: 0o600 });
    await launchAgain(a, [file]);
    await a.browser.waitUntil(async () => (await editorText()) === "on tmpfs\n", { timeout: 10000, timeoutMsg: "a.md never opened" });
    const filler = fill(disk);
    await focusAt(["Control", "End"]);
    await type("typed on a full disk ✓");
    await a.browser.keys(["Enter"]);
    await type("and a line");
    await a.browser.waitUntil(async () => (await strips()).some((t) => t.startsWith("Save failed:")), { timeout: 15000, timeoutMsg: "no banner" });
    const held = await editorText();
    expect(held).toBe("on tmpfs\ntyped on a full disk ✓\nand a line");
    process.kill(programPids(a.dirs.home)[0]!, "SIGTERM");
    // The quit asks; the session ends the program before anyone answers.
    await a.browser.waitUntil(async () => ((await a.browser.execute(() => document.querySelector("[data-ql-confirm]")?.textContent ?? "")) as string).includes("is kept"), {
      timeout: 15000,
      timeoutMsg: "the quit never asked",
    });
    expect(keptFiles(a)).toEqual([{ name: expect.stringMatching(/^[0-9a-f]+\.json$/), mode: 0o600 }]);
    expect(statSync(path.join(a.dirs.home, ".local", "state", "com.vantor.quillory", "unsaved")).mode & 0o777).toBe(0o700);
    for (const pid of programPids(a.dirs.home)) process.kill(pid, "SIGKILL");
    await until(() => programPids(a.dirs.home).length === 0, "the program ended", 15000);
    expect(read(file)).toBe("on tmpfs\n");
    rmSync(filler);
    app = await a.restart({ args: [path.join(dir, "b.md")] });
    await app.waitForBoot();
    await pressPrompt(choice);
    const want = Buffer.from(held).toString("hex");
    if (choice === "Restore into the document") {
      await until(() => readFileSync(file).toString("hex") === want, "the text back in a.md", 20000);
      await app.browser.waitUntil(async () => (await toasts()).some((t) => t.includes("“a.md” was written back")), { timeout: 10000, timeoutMsg: "no notice" });
    } else {
      const copy = path.join(disk, "a 2.md");
      await until(() => existsSync(copy) && readFileSync(copy).toString("hex") === want, "the text in a 2.md", 20000);
      expect(statSync(copy).mode & 0o777).toBe(0o600);
      expect(read(file)).toBe("on tmpfs\n");
      await app.browser.waitUntil(async () => (await toasts()).some((t) => t.includes("“a 2.md”")), { timeout: 10000, timeoutMsg: "no notice naming the copy" });
    }
    await until(() => keptFiles(app!).length === 0, "the kept text forgotten once written", 10000);
  });

  it("a conflict's copy written while the program quits is named at the next start", { timeout: 150000 }, async () => {
    const { a, dir } = await startOnNote({ "a.md": "one two three\n\nmore\n" }, "a.md", (x) => (app = x));
    const file = path.join(dir, "a.md");
    await focusAt(["Control", "Home"], ["End"]);
    await type(" mine");
    // Another program changes the same words, and the program is told to quit at once.
    writeInPlace(file, "one two THREE\n\nmore\n");
    process.kill(programPids(a.dirs.home)[0]!, "SIGTERM");
    await until(() => programPids(a.dirs.home).length === 0, "the program ended", 20000);
    const copy = path.join(dir, "a 2.md");
    expect(read(copy)).toBe("one two three mine\n\nmore\n");
    expect(read(file)).toBe("one two THREE\n\nmore\n");
    app = await a.restart({ args: [file] });
    await app.waitForBoot();
    await app.browser.waitUntil(async () => (await toasts()).some((t) => t.includes("“a.md”") && t.includes("“a 2.md”")), {
      timeout: 15000,
      timeoutMsg: "the copy was never named",
    });
    await until(() => keptFiles(app!).length === 0, "the record forgotten once named", 10000);
    // Named once: a start after that one says nothing more about it.
    app = await app.restart({ args: [file] });
    await app.waitForBoot();
    await sleep(3000);
    expect((await toasts()).filter((t) => t.includes("“a 2.md”"))).toEqual([]);
  });
});
