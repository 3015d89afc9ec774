// Other programs writing the open document, failing and odd disks, quits: what the user typed
// ends up on disk byte for byte, and so does every outside line.
import { execFileSync, spawn, type ChildProcess } from "node:child_process";
import { chownSync, existsSync, mkdtempSync, readdirSync, readFileSync, rmSync, statSync, writeFileSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { afterEach, describe, expect, it } from "vitest";
import { bannerTexts, invokeUnanswered, pressPrompt as pressPromptOf, shownText, startOnNote } from "./documentWindow";
import { launchAgain, programPids, until, type Quillory } from "./harness";

let app: Quillory | undefined;
const children: ChildProcess[] = [];
const cleanups: Array<() => void> = [];
afterEach(async () => {
  for (const c of children.splice(0)) c.kill("SIGKILL");
  await app?.stop();
  for (const f of cleanups.splice(0).reverse()) f();
  app?.cleanup();
  app = undefined;
});

const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));
const openOn = (files: Record<string, string>, open: string) => startOnNote(files, open, (a) => (app = a));
const editorText = () => shownText(app!);
const read = (p: string) => (existsSync(p) ? readFileSync(p, "utf8") : "");

async function type(text: string) {
  for (const c of text) await app!.browser.keys([c]);
}

// Each chord on its own: keys sent in one call stay held down together.
async function focusAt(...chords: string[][]) {
  await app!.browser.$(".cm-content").click();
  for (const keys of chords) await app!.browser.keys(keys);
}

/** Another program, started now; killed after the test. */
function writer(script: string): ChildProcess {
  const c = spawn("sh", ["-c", script], { stdio: "ignore" });
  children.push(c);
  return c;
}
const ended = (c: ChildProcess) => new Promise<void>((r) => (c.exitCode !== null ? r() : c.once("exit", () => r())));

/** Busy processes on most cores, for the test's length. */
function cpuLoad(n = Math.max(2, os.cpus().length - 2)): void {
  for (let i = 0; i < n; i++) writer("while :; do :; done");
}

const toasts = () => bannerTexts(app!, "toast");
const strips = () => bannerTexts(app!, "strip");
const invoke = (cmd: string, args: Record<string, unknown> = {}) => invokeUnanswered(app!, cmd, args);
const pressPrompt = (label: string) => pressPromptOf(app!, label);

const paragraphs = (n: number) => Array.from({ length: n }, (_, i) => `Paragraph ${i} says something of its own.\n`).join("\n");

describe("merging outside changes", () => {
  it.each([false, true])("a 400-character paste in paragraph 0 and an outside sed in paragraph 40 both reach the disk (CPU load: %s)", async (loaded) => {
    const base = paragraphs(45);
    const { a, dir } = await openOn({ "a.md": base }, "a.md");
    const file = path.join(dir, "a.md");
    if (loaded) cpuLoad();
    const paste = "pasted words ".repeat(31);
    await a.browser.executeAsync((text: string, done: () => void) => {
      const w = window as unknown as { __qlAutomation: { editorState(): Promise<{ currentEditor(): { view: any } }> } };
      void w.__qlAutomation.editorState().then((m) => {
        m.currentEditor().view.dispatch({ changes: { from: 0, insert: text }, userEvent: "input.paste" });
        done();
      });
    }, paste);
    execFileSync("sed", ["-i", "s/Paragraph 40 says/Paragraph 40 SAYS/", file]);
    const expected = paste + base.replace("Paragraph 40 says", "Paragraph 40 SAYS");
    await until(() => read(file) === expected, "the paste and the outside edit on disk", 20000);
    expect(await editorText()).toBe(expected);
    // An outside program is no agent: no agent strip after its merge.
    expect((await strips()).filter((t) => t.includes("Agent finished"))).toEqual([]);
  });

  it("typing at the top while a writer appends a line every 300 ms, under CPU load, loses no word and no line", async () => {
    const base = paragraphs(5);
    const { a, dir } = await openOn({ "a.md": base }, "a.md");
    const file = path.join(dir, "a.md");
    cpuLoad();
    const appender = writer(`for i in $(seq 1 30); do echo "appended line $i" >> '${file}'; sleep 0.3; done`);
    await focusAt(["Control", "Home"]);
    const words = Array.from({ length: 25 }, (_, i) => `w${i}`).join(" ") + " ";
    await type(words);
    await ended(appender);
    const lines = Array.from({ length: 30 }, (_, i) => `appended line ${i + 1}\n`).join("");
    const expected = words + base + lines;
    await until(() => read(file) === expected, "every typed word and every appended line on disk", 30000);
    await a.browser.waitUntil(async () => (await editorText()) === expected, { timeout: 5000, timeoutMsg: "the editor holds another text" });
    void a;
  });

  it("an outside edit of the words the user is typing in: the disk's text is shown, the user's kept beside it and named", async () => {
    const { a, dir } = await openOn({ "a.md": "one two three\n\nmore\n" }, "a.md");
    const file = path.join(dir, "a.md");
    writeFileSync(path.join(dir, "a 2.md"), "someone else's\n");
    // The autosave must not come first: the write lands within its quiet period.
    await focusAt(["Control", "Home"], ["End"]);
    await type(" mine");
    execFileSync("sed", ["-i", "s/three/THREE/", file]);
    await until(() => read(path.join(dir, "a 3.md")) === "one two three mine\n\nmore\n", "the user's text in a 3.md", 15000);
    await a.browser.waitUntil(async () => (await toasts()).some((t) => t.includes("“a 3.md”")), { timeout: 5000, timeoutMsg: "no notice naming the copy" });
    expect(await editorText()).toBe("one two THREE\n\nmore\n");
    expect(read(file)).toBe("one two THREE\n\nmore\n");
    expect(read(path.join(dir, "a 2.md"))).toBe("someone else's\n");
  });
});

describe("saving while another program keeps writing", () => {
  it.each([false, true])("a writer every 200 ms: the typing is on disk within seconds while it writes, and SIGTERM keeps it (CPU load: %s)", async (loaded) => {
    const { a, dir } = await openOn({ "a.md": "top\n" }, "a.md");
    const file = path.join(dir, "a.md");
    if (loaded) cpuLoad();
    writer(`i=0; while :; do i=$((i+1)); echo "outside $i" >> '${file}'; sleep 0.2; done`);
    await sleep(500);
    await focusAt(["Control", "Home"], ["End"]);
    await type(" typed");
    await until(() => read(file).startsWith("top typed\n"), "the typing saved while the writer runs", 8000);
    await type(" more");
    const [pid] = programPids(a.dirs.home);
    process.kill(pid, "SIGTERM");
    await until(() => programPids(a.dirs.home).length === 0, "the program ended", 15000);
    for (const c of children.splice(0)) c.kill("SIGKILL");
    await sleep(300);
    const text = read(file);
    expect(text.startsWith("top typed more\n")).toBe(true);
    // Every outside line is there, in order, none lost to a save.
    const outside = text.split("\n").filter((l) => l.startsWith("outside "));
    expect(outside.length).toBeGreaterThan(10);
    outside.forEach((l, i) => expect(l).toBe(`outside ${i + 1}`));
  });

  it("steady typing is on disk before a SIGKILL, though no key pause came", async () => {
    const { a, dir } = await openOn({ "a.md": "start\n" }, "a.md");
    const file = path.join(dir, "a.md");
    await focusAt(["Control", "End"]);
    const t0 = Date.now();
    let typed = "";
    for (let i = 0; Date.now() - t0 < 8000; i++) {
      const c = String.fromCharCode(97 + (i % 26));
      await a.browser.keys([c]);
      typed += c;
      await sleep(100);
    }
    const [pid] = programPids(a.dirs.home);
    process.kill(pid, "SIGKILL");
    const text = read(file);
    expect(text.startsWith("start\n")).toBe(true);
    const saved = text.slice("start\n".length);
    expect(typed.startsWith(saved)).toBe(true);
    expect(saved.length).toBeGreaterThan(10);
  });
});

describe("odd and failing disks", () => {
  it("a folder that takes no new file: the writable document is written in place", async () => {
    const { dir } = await openOn({ "a.md": "in place\n" }, "a.md");
    const file = path.join(dir, "a.md");
    execFileSync("chattr", ["+i", dir]);
    cleanups.push(() => execFileSync("chattr", ["-i", dir]));
    await focusAt(["Control", "End"]);
    await type("ok");
    await until(() => read(file) === "in place\nok", "the text written in place", 10000);
    expect(readdirSync(dir).sort()).toEqual(["a.md"]);
  });

  it("a device node in the document's place is refused, not replaced; another user's file keeps its owner", async () => {
    const { a, dir } = await openOn({ "a.md": "theirs\n", "b.md": "bee\n" }, "a.md");
    const file = path.join(dir, "a.md");
    chownSync(file, 4321, 4322);
    await focusAt(["Control", "End"]);
    await type("!");
    await until(() => read(file) === "theirs\n!", "the save", 10000);
    expect([statSync(file).uid, statSync(file).gid]).toEqual([4321, 4322]);
    // The document becomes a character device (reading it answers nothing).
    rmSync(file);
    execFileSync("mknod", [file, "c", "1", "3"]);
    await sleep(1500);
    await type("x");
    await a.browser.waitUntil(async () => (await strips()).some((t) => t.includes("not a regular file")), { timeout: 10000, timeoutMsg: "no refusal shown" });
    expect(statSync(file).isCharacterDevice()).toBe(true);
  });

  it("a full disk: closing and quitting ask first, the text stays with its document and is saved by itself once there is room", async () => {
    const mnt = mkdtempSync(path.join(os.tmpdir(), "quillory-full-"));
    execFileSync("mount", ["-t", "tmpfs", "-o", "size=64k", "tmpfs", mnt]);
    cleanups.push(() => {
      execFileSync("umount", ["-l", mnt]);
      rmSync(mnt, { recursive: true, force: true });
    });
    const { a, dir } = await openOn({ "b.md": "other\n" }, "b.md");
    const file = path.join(mnt, "a.md");
    writeFileSync(file, "on tmpfs\n");
    await launchAgain(a, [file]);
    await a.browser.waitUntil(async () => (await editorText()) === "on tmpfs\n", { timeout: 10000, timeoutMsg: "a.md never opened" });
    const filler = path.join(mnt, "filler");
    try {
      execFileSync("dd", ["if=/dev/zero", `of=${filler}`, "bs=1k", "count=200"], { stdio: "ignore" });
    } catch {
      // full: as meant
    }
    await focusAt(["Control", "End"]);
    await type("typed on a full disk");
    await a.browser.waitUntil(async () => (await strips()).some((t) => t.startsWith("Save failed:")), { timeout: 10000, timeoutMsg: "no banner" });
    // The close button asks; keeping the window keeps it and the text.
    await invoke("plugin:window|close");
    await pressPrompt("Keep the window");
    await sleep(500);
    expect(programPids(a.dirs.home).length).toBeGreaterThan(0);
    expect(await editorText()).toBe("on tmpfs\ntyped on a full disk");
    // Another document, and back: the text waits with its document.
    await launchAgain(a, [path.join(dir, "b.md")]);
    await a.browser.waitUntil(async () => (await editorText()) === "other\n", { timeout: 10000, timeoutMsg: "b.md never opened" });
    await launchAgain(a, [file]);
    const state = () =>
      a.browser.executeAsync((done: (v: unknown) => void) => {
        (window as any).__qlAutomation.documents().then((d: any) => {
          const s = d.useDocumentStore.getState();
          done(JSON.stringify({ path: s.path, cur: s.currentText(), dirty: s.dirty, err: s.saveError, un: d.unsavablePaths() }));
        });
      });
    try {
      await a.browser.waitUntil(async () => (await editorText()) === "on tmpfs\ntyped on a full disk", { timeout: 15000 });
    } catch {
      throw new Error("the text did not come back: " + (await state()));
    }
    expect(read(file)).toBe("on tmpfs\n");
    // Room again: saved with no key pressed.
    rmSync(filler);
    await until(() => read(file) === "on tmpfs\ntyped on a full disk", "the save once there was room", 20000);
    // Full again: a quit asks too, and "quit anyway" quits.
    execFileSync("sh", ["-c", `dd if=/dev/zero of='${filler}' bs=1k count=200 2>/dev/null || true`]);
    await type("!");
    await a.browser.waitUntil(async () => (await strips()).some((t) => t.startsWith("Save failed:")), { timeout: 10000, timeoutMsg: "no banner" });
    await invoke("app_quit");
    await pressPrompt("Quit anyway");
    await until(() => programPids(a.dirs.home).length === 0, "the program quit", 15000);
    expect(read(file)).toBe("on tmpfs\ntyped on a full disk");
  });
});
