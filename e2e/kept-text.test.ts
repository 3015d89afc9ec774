// Text the user gave the window outlives the window: a conflict whose copy cannot be written, a
// tab closed while its save fails. Each case is read back from the disk byte for byte.
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { afterEach, describe, expect, it } from "vitest";
import { bannerTexts, invokeUnanswered, pressPrompt as pressPromptOf, shownText, startOnNote } from "./documentWindow";
import { launchAgain, programPids, until, type Quillory } from "./harness";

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
/** A small disk of its own, mounted for the test. */
function smallDisk(size: string): string {
  const mnt = mkdtempSync(path.join(os.tmpdir(), "quillory-small-"));
  execFileSync("mount", ["-t", "tmpfs", "-o", `size=${size}`, "tmpfs", mnt]);
  cleanups.push(() => {
    execFileSync("umount", ["-l", mnt]);
    rmSync(mnt, { recursive: true, force: true });
  });
  return mnt;
}
function fill(disk: string): string {
  const filler = path.join(disk, "filler");
  execFileSync("sh", ["-c", `dd if=/dev/zero of='${filler}' bs=4k count=100000 2>/dev/null || true`]);
  return filler;
}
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
