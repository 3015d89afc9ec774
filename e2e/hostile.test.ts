// Hostile and odd files in the real window: names holding a backslash or bytes that are not
// UTF-8, FIFOs and devices, documents past the size limit, hand-overs nested without end. Each
// gets a clear notice or works as a name of its own; no other file changes and nothing hangs.
import { execFileSync, spawn } from "node:child_process";
import { existsSync, mkdirSync, readdirSync, readFileSync, statSync, symlinkSync, writeFileSync } from "node:fs";
import net from "node:net";
import path from "node:path";
import { afterEach, describe, expect, it } from "vitest";
import { shownText, startOnNote } from "./documentWindow";
import { largeDocument } from "./largeDocument";
import { makeDirs, programPids, QUILLORY_BIN, readSettings, settingsFile, startQuillory, until, waitForValue, type Quillory } from "./harness";

let app: Quillory | undefined;
afterEach(async () => {
  await app?.stop();
  app?.cleanup();
  app = undefined;
});

const hold = (a: Quillory) => (app = a);
const noticeTexts = (a: Quillory) =>
  a.browser.execute(() => [...document.querySelectorAll("[data-ql-banner=toast]")].map((n) => n.textContent ?? "")) as Promise<string[]>;
const waitNotice = (a: Quillory, what: string, has: (t: string) => boolean, timeoutMs = 15000) =>
  waitForValue(`the notice ${what}`, () => noticeTexts(a), (ts) => ts.some(has), timeoutMs);

const run = (a: Quillory, id: string, ctx: Record<string, unknown> = {}) =>
  a.browser.execute(
    (i: string, c: Record<string, unknown>) =>
      void (window as unknown as { __qlAutomation: { runCommand(i: string, c: unknown): Promise<boolean> } }).__qlAutomation.runCommand(i, c),
    id,
    ctx,
  );

// One key action per character: the driver drops a repeated key sent in one sequence.
async function typeAtEnd(a: Quillory, text: string) {
  await a.browser.$(".cm-content").click();
  await a.browser.keys(["Control", "End"]);
  for (const c of text) await a.browser.keys([c]);
}

/** Every file below `dir` (its own name as the key, relative, "/" between folders) with its bytes as text. */
function filesBelow(dir: string): Record<string, string> {
  const out: Record<string, string> = {};
  const walk = (d: string, rel: string) => {
    for (const e of readdirSync(d, { withFileTypes: true })) {
      const full = path.join(d, e.name);
      if (e.isDirectory()) walk(full, rel + e.name + "/");
      else if (e.isFile()) out[rel + e.name] = readFileSync(full, "latin1");
    }
  };
  walk(dir, "");
  return out;
}

// A CSS attribute selector for a tree row: the backslash and the quote escaped.
const rowSelector = (p: string) => `[data-ql-tree-row="${p.replace(/\\/g, "\\\\").replace(/"/g, '\\"')}"]`;

describe("names holding a backslash", () => {
  it("..\\victim.md opened from the command line is its own file: edited and saved, the file one folder up stays", async () => {
    const { a, dir } = await startOnNote({ "..\\victim.md": "mine\n", "back\\slash.md": "slash\n", back: "not a folder\n" }, "..\\victim.md", hold);
    const victim = path.join(path.dirname(dir), "victim.md");
    writeFileSync(victim, "victim\n");
    const before = filesBelow(dir);
    expect(await shownText(a)).toBe("mine\n");
    await typeAtEnd(a, "X");
    await until(() => readFileSync(path.join(dir, "..\\victim.md"), "utf8") === "mine\nX", "the edit saved under its own name");
    // A second launch hands over the other name; it opens as itself too.
    await launch(a, [path.join(dir, "back\\slash.md")]);
    await waitForValue("back\\slash.md in the editor", () => shownText(a), (t) => t === "slash\n");
    await typeAtEnd(a, "Y");
    await until(() => readFileSync(path.join(dir, "back\\slash.md"), "utf8") === "slash\nY", "the second edit saved");
    expect(filesBelow(dir)).toEqual({ ...before, "..\\victim.md": "mine\nX", "back\\slash.md": "slash\nY" });
    expect(readFileSync(victim, "utf8")).toBe("victim\n");
    expect(await noticeTexts(a)).toEqual([]);
  });

  it("in an opened folder they open from the tree, rename and go to the Trash as themselves", { timeout: 120000 }, async () => {
    const first = await startQuillory({ args: [] });
    hold(first);
    const top = path.join(first.dirs.home, "top");
    const dir = path.join(top, "notes");
    mkdirSync(dir, { recursive: true });
    writeFileSync(path.join(top, "victim.md"), "victim\n");
    writeFileSync(path.join(top, "renamed.md"), "other\n");
    writeFileSync(path.join(dir, "..\\victim.md"), "mine\n");
    writeFileSync(path.join(dir, "back\\slash.md"), "slash\n");
    writeFileSync(path.join(dir, "back"), "not a folder\n");
    await first.stop();
    const a = await first.restart({ args: [dir] });
    hold(a);
    await a.waitForBoot();
    await a.browser.$("[data-ql-file-tree]").waitForDisplayed({ timeout: 20000 });

    const victim = path.join(dir, "..\\victim.md");
    const row = await a.browser.$(rowSelector(victim));
    await row.waitForExist({ timeout: 20000 });
    await row.click();
    await waitForValue("..\\victim.md in the editor", () => shownText(a), (t) => t === "mine\n");
    await typeAtEnd(a, "X");
    await until(() => readFileSync(victim, "utf8") === "mine\nX", "the edit saved under its own name");

    // Renamed through the tree's name field to another name holding a backslash.
    await run(a, "file.rename", { surface: "tree", path: victim });
    const input = await a.browser.$("[data-ql-inline-name]");
    await input.waitForDisplayed({ timeout: 10000 });
    await a.browser.keys(["Control", "a"]);
    for (const c of "..\\renamed.md") await a.browser.keys([c]);
    await a.browser.keys(["Enter"]);
    const renamed = path.join(dir, "..\\renamed.md");
    await until(() => existsSync(renamed) && !existsSync(victim), "the rename");
    // The open document follows its file: a further edit lands in the renamed file.
    await typeAtEnd(a, "Z");
    await until(() => readFileSync(renamed, "utf8") === "mine\nXZ", "the edit saved under the new name");

    const slash = path.join(dir, "back\\slash.md");
    await (await a.browser.$(rowSelector(slash))).waitForExist({ timeout: 10000 });
    await run(a, "file.delete", { path: slash });
    const confirm = await a.browser.$("[data-ql-confirm] button:last-child");
    await confirm.waitForDisplayed({ timeout: 10000 });
    await confirm.click();
    await until(() => !existsSync(slash), "the file moved to the Trash");

    expect(filesBelow(top)).toEqual({
      "victim.md": "victim\n",
      "renamed.md": "other\n",
      "notes/back": "not a folder\n",
      "notes/..\\renamed.md": "mine\nXZ",
    });
    const trash = path.join(a.dirs.data, "Trash", "files");
    expect(readdirSync(trash)).toEqual(["back\\slash.md"]);
    expect(readFileSync(path.join(trash, "back\\slash.md"), "utf8")).toBe("slash\n");
  });
});

/** A later launch of the program on the same folders; resolves once it has handed over and ended. */
function launch(a: Quillory, args: string[], viaShell?: string): Promise<number | null> {
  return new Promise((resolve, reject) => {
    const child = viaShell
      ? spawn("/bin/sh", ["-c", viaShell], { env: { ...a.env, Q: QUILLORY_BIN }, stdio: "ignore" })
      : spawn(QUILLORY_BIN, args, { env: a.env, cwd: a.dirs.home, stdio: "ignore" });
    const t = setTimeout(() => (child.kill("SIGKILL"), reject(new Error("the later launch did not end"))), 15000);
    child.once("error", reject);
    child.once("exit", (code) => (clearTimeout(t), resolve(code)));
  });
}

describe("files that are not documents", () => {
  it("FIFOs and devices, opened from a link's command or the command line, are refused at once; saving and quitting still work", { timeout: 120000 }, async () => {
    const { a, dir } = await startOnNote({ "a.md": "text\n" }, "a.md", hold);
    const special = [path.join(dir, "pipe.md"), path.join(dir, "to-pipe.md")];
    execFileSync("mkfifo", [special[0]]);
    symlinkSync(special[0], special[1]);
    if (process.getuid?.() === 0) {
      // Devices of our own, as /dev/zero and /dev/urandom are; never a system path.
      execFileSync("mknod", [path.join(dir, "zero.md"), "c", "1", "5"]);
      execFileSync("mknod", [path.join(dir, "urandom.md"), "c", "1", "9"]);
      special.push(path.join(dir, "zero.md"), path.join(dir, "urandom.md"));
    }
    // The route of a Ctrl+clicked link: the open-path command.
    for (const p of special) {
      await run(a, "file.openPath", { path: p });
      await waitNotice(a, `for ${p}`, (t) => t.includes(`Failed to read ${p}: not a regular file`));
    }
    // And handed over by a later launch, as the command line does.
    const handed = path.join(dir, "handed.md");
    execFileSync("mkfifo", [handed]);
    await launch(a, [handed]);
    await waitNotice(a, "for the FIFO handed over", (t) => t.includes(`Failed to read ${handed}: not a regular file`));
    // The disk lane is free: the document still saves.
    expect(await shownText(a)).toBe("text\n");
    await typeAtEnd(a, "ok");
    await until(() => readFileSync(path.join(dir, "a.md"), "utf8") === "text\nok", "the save after the refusals");
    expect(statSync(special[0]).isFIFO()).toBe(true);
    await run(a, "app.quit");
    await until(() => programPids(a.dirs.home).length === 0, "the program has ended", 20000);
  });

  it("a document past the limit gets the notice and is left as it is; a 20 MB document opens and saves", { timeout: 240000 }, async () => {
    const { a, dir } = await startOnNote({ "a.md": "text\n" }, "a.md", hold);
    const big = path.join(dir, "big.md");
    writeFileSync(big, "words and lines\n".repeat(25_000_000 / 16) + "!");
    const size = statSync(big).size;
    await run(a, "file.openPath", { path: big });
    await waitNotice(a, "of the limit", (t) => t.includes(`${big} is not opened: it is larger than 25 MB, the largest document Quillory opens`));
    expect(await shownText(a)).toBe("text\n");
    expect(statSync(big).size).toBe(size);

    const twenty = path.join(dir, "twenty.md");
    const text = largeDocument(20_000_000);
    writeFileSync(twenty, text);
    await run(a, "file.openPath", { path: twenty });
    await waitForValue("the 20 MB document in the editor", async () => (await shownText(a)).length, (n) => n === text.length, 120000);
    await a.browser.$(".cm-content").click();
    await a.browser.keys(["Control", "Home"]);
    await a.browser.keys(["Q"]);
    await until(() => statSync(twenty).size === text.length + 1, "the 20 MB document saved", 60000);
    expect(readFileSync(twenty, "utf8") === "Q" + text).toBe(true);
  });
});

describe("names that are not UTF-8", () => {
  it("a handed-over name that is not UTF-8 gets the notice; the file named with U+FFFD beside it is not opened", async () => {
    const { a, dir } = await startOnNote({ "a.md": "text\n", "caf\uFFFD.md": "twin\n" }, "a.md", hold);
    const bad = Buffer.concat([Buffer.from(path.join(dir, "caf")), Buffer.from([0xe9]), Buffer.from(".md")]);
    writeFileSync(bad, "latin\n");
    const before = filesBelow(dir);
    await launch(a, [], `exec "$Q" "$(printf '%s/caf\\351.md' '${dir}')"`);
    await waitNotice(a, "of the name", (t) => t.includes(`Can't open ${dir}/caf\uFFFD.md: file names that are not valid UTF-8 are not supported`));
    expect(await shownText(a)).toBe("text\n");
    expect(filesBelow(dir)).toEqual(before);
  });

  it("a file picked in the open dialog whose name is not UTF-8 gets the same notice", { timeout: 120000 }, async () => {
    const { a, dir } = await startOnNote({ "a.md": "text\n" }, "a.md", hold);
    const pick = path.join(dir, "pick");
    mkdirSync(pick);
    writeFileSync(Buffer.concat([Buffer.from(path.join(pick, "caf")), Buffer.from([0xe9]), Buffer.from(".md")]), "latin\n");
    const x = (...args: string[]) => execFileSync("xdotool", args, { encoding: "utf8" });
    const settle = (ms: number) => new Promise((r) => setTimeout(r, ms));
    const active = () => {
      try {
        return x("getactivewindow").trim();
      } catch {
        return "";
      }
    };
    const main = active();
    await run(a, "file.open");
    // GTK's own dialog: into the folder by its location field, then the file's row picked by a
    // click (a typed name is always text, so only the list can name these bytes).
    await until(() => active() !== "" && active() !== main, "the open dialog", 15000);
    await settle(1000);
    x("key", "ctrl+l");
    await settle(300);
    x("type", "--delay", "20", pick + "/");
    await settle(1000);
    x("key", "Delete"); // the completion GTK proposes
    x("key", "Return");
    await settle(1500);
    const geometry = Object.fromEntries(
      x("getactivewindow", "getwindowgeometry", "--shell").trim().split("\n").map((l) => l.split("=")),
    ) as Record<string, string>;
    x("mousemove", String(Number(geometry.X) + 300), String(Number(geometry.Y) + 63), "click", "1");
    await settle(300);
    x("key", "Return");
    await waitNotice(a, "of the picked name", (t) => t.includes(`Can't open ${pick}/caf\uFFFD.md: file names that are not valid UTF-8 are not supported`));
    expect(await shownText(a)).toBe("text\n");
  });
});

describe("hand-overs nested without end", () => {
  it("a message nested 2,000,000 deep on the instance socket is refused; the program keeps running and takes the next launch", async () => {
    const { a, dir } = await startOnNote({ "a.md": "text\n", "b.md": "next\n" }, "a.md", hold);
    const socket = path.join(a.dirs.runtime, "com.vantor.quillory", "instance.sock");
    await new Promise<void>((resolve, reject) => {
      const c = net.createConnection(socket, () => {
        c.end(`{"args":["q","x.md"],"cwd":"/","x":${"[".repeat(2_000_000)}${"]".repeat(2_000_000)}}`);
      });
      c.on("error", reject);
      c.on("close", () => resolve());
      c.resume();
    });
    expect(programPids(a.dirs.home).length).toBe(1);
    await launch(a, [path.join(dir, "b.md")]);
    await waitForValue("b.md in the editor", () => shownText(a), (t) => t === "next\n");
  });
});

describe("files nested without end", () => {
  it("a settings file nested 100,000 deep is read as the defaults and left as it is; the program starts and answers", async () => {
    const dirs = makeDirs();
    const text = `{"language":"ja","x":${"[".repeat(100_000)}${"]".repeat(100_000)}}`;
    const file = path.join(dirs.config, "com.vantor.quillory", "settings.json");
    mkdirSync(path.dirname(file), { recursive: true });
    writeFileSync(file, text);
    const a = await startQuillory({ args: [], dirs });
    hold(a);
    await a.waitForBoot();
    const got = (await a.invoke("get_settings")) as { ok: { language: string | null } };
    expect(got.ok.language).toBeNull();
    expect(settingsFile(a)).toBe(file);
    expect(readSettings(a) === text).toBe(true);
  });
});
