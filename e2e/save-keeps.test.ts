// What a save keeps of the open document besides its text, in the real window on real files:
// owner, group, mode, user attributes, the ACL, its other names, another program's open
// descriptor, and a document on a mount of its own.
import { execFileSync, spawn, type ChildProcess } from "node:child_process";
import { chmodSync, chownSync, existsSync, linkSync, mkdirSync, readFileSync, readdirSync, statSync, symlinkSync, writeFileSync } from "node:fs";
import path from "node:path";
import { afterEach, describe, expect, it } from "vitest";
import { shownText, startOnNote } from "./documentWindow";
import { launchAgain, until, waitForValue, type Quillory } from "./harness";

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

const openOn = (files: Record<string, string>, open: string) => startOnNote(files, open, (a) => (app = a));
const read = (p: string) => (existsSync(p) ? readFileSync(p, "utf8") : "");
const run = (cmd: string, ...args: string[]) => execFileSync(cmd, args, { encoding: "utf8" });
// The ACL and the extended attributes as the system's own tools print them, without the file's name.
const acl = (p: string) => run("getfacl", "-n", "-p", "--omit-header", p);
const attrs = (p: string) =>
  run("getfattr", "-d", "-m", "-", "-e", "hex", "--absolute-names", p)
    .split("\n")
    .filter((l) => !l.startsWith("# file:"))
    .join("\n");
const owner = (p: string) => {
  const st = statSync(p);
  return { mode: (st.mode & 0o7777).toString(8), uid: st.uid, gid: st.gid };
};
const strips = () =>
  app!.browser.execute(() => [...document.querySelectorAll("[data-ql-banner=strip]")].map((n) => n.textContent ?? "")) as Promise<string[]>;
const toasts = () =>
  app!.browser.execute(() => [...document.querySelectorAll("[data-ql-banner=toast]")].map((n) => n.textContent ?? "")) as Promise<string[]>;

async function type(text: string) {
  for (const c of text) await app!.browser.keys([c]);
}

// Each chord on its own: keys sent in one call stay held down together.
async function focusAt(...chords: string[][]) {
  await app!.browser.$(".cm-content").click();
  for (const keys of chords) await app!.browser.keys(keys);
}

describe("the conflict copy", () => {
  it.each([
    { what: "a private document", mode: 0o600, facl: "" },
    { what: "a document shared through its ACL", mode: 0o640, facl: "u:4321:r--,g::---,m::r--" },
  ])("of $what takes its owner, group, mode and ACL", async ({ mode, facl }) => {
    const { a, dir } = await openOn({ "a.md": "one two three\n\nmore\n" }, "a.md");
    const file = path.join(dir, "a.md");
    chownSync(file, 4321, 4322);
    chmodSync(file, mode);
    if (facl) run("setfacl", "-m", facl, file);
    const before = { ...owner(file), acl: acl(file) };
    // The autosave must not come first: the outside write lands within its quiet period. It
    // writes the file in place, as a program keeping the file's own access does.
    await focusAt(["Control", "Home"], ["End"]);
    await type(" mine");
    writeFileSync(file, "one two THREE\n\nmore\n");
    const copy = path.join(dir, "a 2.md");
    await until(() => read(copy) === "one two three mine\n\nmore\n", "the user's text in a 2.md", 15000);
    await a.browser.waitUntil(async () => (await toasts()).some((t) => t.includes("“a 2.md”")), { timeout: 5000, timeoutMsg: "no notice naming the copy" });
    expect({ ...owner(copy), acl: acl(copy) }).toEqual(before);
    expect({ ...owner(file), acl: acl(file) }).toEqual(before);
    expect(read(file)).toBe("one two THREE\n\nmore\n");
  });
});

describe("a save keeps what the file had", () => {
  it("user attributes, the ACL, the owner and the mode; a linked document's file keeps them too", async () => {
    const { a, dir } = await openOn({ "real.md": "text\n", "start.md": "start\n" }, "start.md");
    const real = path.join(dir, "real.md");
    const file = path.join(dir, "a.md");
    symlinkSync("real.md", file);
    await launchAgain(a, [file]);
    await waitForValue("the linked document", () => shownText(a), (t) => t === "text\n", 10000);
    chownSync(real, 4321, 4322);
    chmodSync(real, 0o640);
    run("setfattr", "-n", "user.xdg.tags", "-v", "work", real);
    run("setfattr", "-n", "user.checksum", "-v", "0x00ff10", real);
    run("setfacl", "-m", "u:4321:rw-,g:4323:r--", real);
    const before = { ...owner(real), acl: acl(real), attrs: attrs(real) };
    await focusAt(["Control", "End"]);
    await type("kept");
    await until(() => read(real) === "text\nkept", "the text saved into the link's file", 10000);
    expect({ ...owner(real), acl: acl(real), attrs: attrs(real) }).toEqual(before);
    expect(run("readlink", file).trim()).toBe("real.md");
  });

  it("a document in a folder whose default ACL new files take gets no ACL it did not have", async () => {
    const { dir } = await openOn({ "a.md": "text\n" }, "a.md");
    const file = path.join(dir, "a.md");
    chmodSync(file, 0o600);
    run("setfacl", "-d", "-m", "u:4321:rwx", dir);
    const before = { ...owner(file), acl: acl(file) };
    await focusAt(["Control", "End"]);
    await type("private");
    await until(() => read(file) === "text\nprivate", "the save", 10000);
    expect({ ...owner(file), acl: acl(file) }).toEqual(before);
  });

  it("a document in a setgid folder keeps a group of its own", async () => {
    const { dir } = await openOn({ "a.md": "text\n" }, "a.md");
    const file = path.join(dir, "a.md");
    chownSync(dir, 0, 4322);
    chmodSync(dir, 0o2775);
    chownSync(file, 4321, 4323);
    chmodSync(file, 0o660);
    await focusAt(["Control", "End"]);
    await type("grouped");
    await until(() => read(file) === "text\ngrouped", "the save", 10000);
    expect(owner(file)).toEqual({ mode: "660", uid: 4321, gid: 4323 });
  });

  it("every name of a hard-linked document holds the text", async () => {
    const { a, dir } = await openOn({ "a.md": "linked\n" }, "a.md");
    const file = path.join(dir, "a.md");
    const elsewhere = path.join(a.dirs.home, "elsewhere");
    mkdirSync(elsewhere);
    linkSync(file, path.join(elsewhere, "b.md"));
    const inode = statSync(file).ino;
    await focusAt(["Control", "End"]);
    await type("both");
    await until(() => read(file) === "linked\nboth", "the save", 10000);
    expect(read(path.join(elsewhere, "b.md"))).toBe("linked\nboth");
    expect([statSync(file).ino, statSync(file).nlink]).toEqual([inode, 2]);
    expect(readdirSync(dir).sort()).toEqual(["a.md"]);
  });

  it("an immutable document is not replaced: the banner says so, and the text is saved once it may be", async () => {
    const { a, dir } = await openOn({ "a.md": "fixed\n" }, "a.md");
    const file = path.join(dir, "a.md");
    run("chattr", "+i", file);
    cleanups.push(() => run("chattr", "-i", file));
    await focusAt(["Control", "End"]);
    await type("later");
    await a.browser.waitUntil(async () => (await strips()).some((t) => t.includes("Operation not permitted")), { timeout: 10000, timeoutMsg: "no refusal shown" });
    expect(read(file)).toBe("fixed\n");
    expect(readdirSync(dir).sort()).toEqual(["a.md"]);
    run("chattr", "-i", file);
    await until(() => read(file) === "fixed\nlater", "the text saved by itself once the file may change", 20000);
  });
});

describe("a pasted picture", () => {
  it("of a private document is private too", async () => {
    const { a, dir } = await openOn({ "a.md": "picture: " }, "a.md");
    chmodSync(path.join(dir, "a.md"), 0o600);
    const png = path.join(a.dirs.root, "red.png");
    execFileSync("convert", ["-size", "4x3", "xc:red", png]);
    children.push(spawn("xclip", ["-selection", "clipboard", "-t", "image/png", "-i", png], { stdio: "ignore" }));
    await new Promise((r) => setTimeout(r, 500));
    await focusAt(["Control", "End"]);
    // A real key press through the display: the driver's keys skip the window's own key handling.
    execFileSync("xdotool", ["key", "ctrl+v"]);
    const attachments = path.join(dir, "attachments");
    const saved = () => (existsSync(attachments) ? readdirSync(attachments).filter((n) => !n.startsWith(".")) : []);
    await until(() => saved().length > 0, "the attachment file", 8000);
    const picture = path.join(attachments, saved()[0]);
    expect(readFileSync(picture).equals(readFileSync(png))).toBe(true);
    expect(owner(picture).mode).toBe("600");
  });
});

describe("a program that holds the document open", () => {
  it("its first line reaches the editor before the save, and what it writes after the save stays", async () => {
    const { a, dir } = await openOn({ "a.md": "head\n" }, "a.md");
    const file = path.join(dir, "a.md");
    const go = path.join(a.dirs.root, "go");
    const writer = spawn("sh", ["-c", `exec 3>>'${file}'; printf 'one\\n' >&3; while [ ! -e '${go}' ]; do sleep 0.1; done; printf 'two\\n' >&3; exec 3>&-`], { stdio: "ignore" });
    children.push(writer);
    const ended = new Promise<void>((r) => writer.once("exit", () => r()));
    // The user types as soon as the line is on disk, not waiting to see it.
    await until(() => read(file) === "head\none\n", "the writer's first line on disk", 10000);
    await focusAt(["Control", "Home"]);
    await type("mine ");
    await until(() => read(file).startsWith("mine "), "the save while the writer holds the file", 15000);
    expect(read(file)).toBe("mine head\none\n");
    expect(writer.exitCode).toBe(null);
    writeFileSync(go, "");
    await ended;
    await until(() => read(file) === "mine head\none\ntwo\n", "the line written after the save", 10000);
    await waitForValue("the editor", () => shownText(a), (t) => t === "mine head\none\ntwo\n", 8000);
  });
});

describe("a document that is a mount of its own", () => {
  it.for([
    { what: "writable, in a read-only folder", readOnlyFolder: true },
    { what: "in a writable folder", readOnlyFolder: false },
  ])("$what: written in place", async ({ readOnlyFolder }, ctx) => {
    const { a, dir } = await openOn({ "start.md": "start\n" }, "start.md");
    const real = path.join(a.dirs.home, "real");
    mkdirSync(real);
    writeFileSync(path.join(real, "a.md"), "bound\n");
    const folder = readOnlyFolder ? path.join(a.dirs.home, "ro") : dir;
    const file = path.join(folder, "a.md");
    try {
      if (readOnlyFolder) {
        mkdirSync(folder);
        run("mount", "--bind", real, folder);
        cleanups.push(() => run("umount", "-l", folder));
        run("mount", "-o", "remount,bind,ro", folder);
      } else writeFileSync(file, "");
      run("mount", "--bind", path.join(real, "a.md"), file);
      cleanups.push(() => run("umount", "-l", file));
    } catch (e) {
      ctx.skip(`mounting is not permitted here: ${String(e)}`);
    }
    await launchAgain(a, [file]);
    await waitForValue("the bound document", () => shownText(a), (t) => t === "bound\n", 10000);
    await focusAt(["Control", "End"]);
    await type("in place");
    await until(() => read(path.join(real, "a.md")) === "bound\nin place", "the text in the bound file", 10000);
    expect(await strips()).toEqual([]);
    expect(readdirSync(folder).filter((n) => n.endsWith(".ql-tmp"))).toEqual([]);
  });
});
