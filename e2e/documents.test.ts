import { execFileSync, spawn, type ChildProcess } from "node:child_process";
import { existsSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import path from "node:path";
import { afterEach, describe, expect, it } from "vitest";
import { shownText, startOnNote } from "./documentWindow";
import { programPids, until, type Quillory } from "./harness";

let app: Quillory | undefined;
let clipboardOwner: ChildProcess | undefined;
afterEach(async () => {
  clipboardOwner?.kill();
  clipboardOwner = undefined;
  await app?.stop();
  app?.cleanup();
  app = undefined;
});

const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));

const openOn = (files: Record<string, string>, open: string) => startOnNote(files, open, (a) => (app = a));
const editorText = () => shownText(app!);

// One key action per character: the driver drops a repeated key sent in one sequence.
async function type(text: string) {
  for (const c of text) await app!.browser.keys([c]);
}

async function focusEnd() {
  await app!.browser.$(".cm-content").click();
  await app!.browser.keys(["Control", "End"]);
}

const noticeTexts = () =>
  app!.browser.execute(() => [...document.querySelectorAll("[data-ql-banner=toast]")].map((n) => n.textContent ?? "")) as Promise<string[]>;
const stripTexts = () =>
  app!.browser.execute(() =>
    [...document.querySelectorAll("[data-ql-banner=strip]")].map((n) => n.textContent ?? ""),
  ) as Promise<string[]>;

describe("saving", () => {
  it("typing at the end and SIGTERM 200 ms later still writes the typing", async () => {
    const { a, dir } = await openOn({ "a.md": "# Title\n\nfirst line\n" }, "a.md");
    await focusEnd();
    await type("hello");
    await sleep(200);
    const [pid] = programPids(a.dirs.home);
    process.kill(pid, "SIGTERM");
    await until(() => programPids(a.dirs.home).length === 0, "the program ended", 15000);
    expect(readFileSync(path.join(dir, "a.md"), "utf8")).toBe("# Title\n\nfirst line\nhello");
  });

  it("a failing save shows the banner and no notice; once the folder is back the typing is saved", async () => {
    const { a, dir } = await openOn({ "a.md": "text\n" }, "a.md");
    const sub = path.join(dir, "sub");
    // The document's folder becomes a regular file.
    const moved = path.join(a.dirs.home, "notes-moved");
    execFileSync("mv", [dir, moved]);
    writeFileSync(dir, "a file now");
    await focusEnd();
    await type("x");
    await a.browser.waitUntil(async () => (await stripTexts()).some((t) => t.startsWith("Save failed:")), {
      timeout: 8000,
      timeoutMsg: "no save-failed banner",
    });
    const strip = (await stripTexts()).find((t) => t.startsWith("Save failed:"))!;
    expect(strip).toMatch(/^Save failed: Failed to create directory .*: Not a directory \(os error 20\)/);
    // The folder's move is a deletion of the file (its notice); the failing save adds none.
    expect((await noticeTexts()).filter((t) => !t.startsWith("The file was deleted"))).toEqual([]);
    rmSync(dir);
    await type("y");
    await until(() => existsSync(path.join(dir, "a.md")) && readFileSync(path.join(dir, "a.md"), "utf8") === "text\nxy", "the save after the folder came back", 8000);
    await a.browser.waitUntil(async () => (await stripTexts()).every((t) => !t.startsWith("Save failed:")), {
      timeout: 3000,
      timeoutMsg: "the banner stayed",
    });
    void sub;
  });

  it("a text holding half a surrogate pair is saved, that half as U+FFFD, with no failure", async () => {
    const { a, dir } = await openOn({ "a.md": "text\n" }, "a.md");
    await a.browser.execute(async () => {
      const auto = (window as unknown as { __qlAutomation: { documents(): Promise<typeof import("../src/documents")> } })
        .__qlAutomation;
      const docs = await auto.documents();
      docs.useDocumentStore.getState().onEdit("text \ud83d and 😀\n");
      await docs.flushDocument();
    });
    const file = path.join(dir, "a.md");
    await until(() => readFileSync(file, "utf8") !== "text\n", "the save", 8000);
    expect(readFileSync(file).equals(Buffer.from("text \ufffd and 😀\n", "utf8"))).toBe(true);
    expect((await stripTexts()).filter((t) => t.startsWith("Save failed:"))).toEqual([]);
  });
});

describe("outside changes", () => {
  const start = "first paragraph\n\nsecond paragraph\n";

  it("an outside edit of another paragraph is merged with the typing and saved", async () => {
    const { a, dir } = await openOn({ "a.md": start }, "a.md");
    const file = path.join(dir, "a.md");
    await focusEnd();
    await type(" mine");
    writeFileSync(file, "FIRST paragraph\n\nsecond paragraph\n");
    const both = "FIRST paragraph\n\nsecond paragraph\n mine";
    await a.browser.waitUntil(async () => (await editorText()) === both, { timeout: 5000, timeoutMsg: "no merge" });
    await until(() => readFileSync(file, "utf8") === both, "the merged text on disk", 5000);
    expect(await noticeTexts()).toEqual([]);
  });

  it("an outside edit of the typed words reloads the disk text with a notice; Ctrl+Z brings the typing back", async () => {
    const { a, dir } = await openOn({ "a.md": "one two three\n" }, "a.md");
    const file = path.join(dir, "a.md");
    await a.browser.$(".cm-content").click();
    await a.browser.keys(["Control", "Home"]);
    for (let i = 0; i < 4; i++) await a.browser.keys(["ArrowRight"]);
    await a.browser.performActions([
      {
        type: "key",
        id: "keyboard",
        actions: [
          { type: "keyDown", value: "\uE008" },
          ...[1, 2, 3].flatMap(() => [
            { type: "keyDown", value: "\uE014" },
            { type: "keyUp", value: "\uE014" },
          ]),
          { type: "keyUp", value: "\uE008" },
        ],
      },
    ]);
    await type("MINE");
    expect(await editorText()).toBe("one MINE three\n");
    writeFileSync(file, "one THEIRS three\n");
    await a.browser.waitUntil(async () => (await editorText()) === "one THEIRS three\n", { timeout: 5000, timeoutMsg: "no reload" });
    expect((await noticeTexts()).join()).toContain("The file was updated externally");
    await a.browser.keys(["Control", "z"]);
    await a.browser.waitUntil(async () => (await editorText()) === "one MINE three\n", { timeout: 3000, timeoutMsg: "undo did not bring the typing back" });
  });
});

describe("pasted pictures", () => {
  it("an image on the clipboard is pasted as an attachment with the caret inside the brackets", async () => {
    const { a, dir } = await openOn({ "a.md": "picture: " }, "a.md");
    const png = path.join(a.dirs.root, "red.png");
    execFileSync("convert", ["-size", "4x3", "xc:red", png]);
    clipboardOwner = spawn("xclip", ["-selection", "clipboard", "-t", "image/png", "-i", png], { stdio: "ignore" });
    await sleep(500);
    await focusEnd();
    // A real key press through the display: the driver's keys skip the window's own key handling.
    execFileSync("xdotool", ["key", "ctrl+v"]);
    const attachments = path.join(dir, "attachments");
    const saved = () => (existsSync(attachments) ? readdirSync(attachments).filter((n) => !n.startsWith(".")) : []);
    await until(() => saved().length > 0, "the attachment file", 8000);
    expect(saved()).toHaveLength(1);
    const [name] = saved();
    expect(name).toMatch(/^img-[0-9a-f]{16}\.png$/);
    expect(readFileSync(path.join(attachments, name)).equals(readFileSync(png))).toBe(true);
    await a.browser.waitUntil(async () => (await editorText()).includes("!["), { timeout: 5000, timeoutMsg: "no link" });
    expect(await editorText()).toBe(`picture: ![](attachments/${name})`);
    await type("alt");
    expect(await editorText()).toBe(`picture: ![alt](attachments/${name})`);
  });

  it("a picture pasted again after its attachment was edited in place gets a file of its own", async () => {
    const { a, dir } = await openOn({ "a.md": "one " }, "a.md");
    const png = path.join(a.dirs.root, "red.png");
    const edited = path.join(a.dirs.root, "edited.png");
    execFileSync("convert", ["-size", "4x3", "xc:red", png]);
    execFileSync("convert", ["-size", "4x3", "xc:blue", edited]);
    clipboardOwner = spawn("xclip", ["-selection", "clipboard", "-t", "image/png", "-i", png], { stdio: "ignore" });
    await sleep(500);
    const attachments = path.join(dir, "attachments");
    const saved = () => (existsSync(attachments) ? readdirSync(attachments).filter((n) => !n.startsWith(".")).sort() : []);
    await focusEnd();
    execFileSync("xdotool", ["key", "ctrl+v"]);
    await until(() => saved().length === 1, "the first attachment", 8000);
    const [first] = saved();
    await a.browser.waitUntil(async () => (await editorText()).includes("!["), { timeout: 5000, timeoutMsg: "no link" });
    // Another program paints over the attachment in place.
    execFileSync("sh", ["-c", `cat '${edited}' > '${path.join(attachments, first)}'`]);
    await focusEnd();
    await type(" two ");
    execFileSync("xdotool", ["key", "ctrl+v"]);
    await until(() => saved().length === 2, "a second attachment", 8000);
    const second = first.replace(/\.png$/, "-2.png");
    expect(saved()).toEqual([first, second].sort());
    expect(readFileSync(path.join(attachments, second)).equals(readFileSync(png))).toBe(true);
    expect(readFileSync(path.join(attachments, first)).equals(readFileSync(edited))).toBe(true);
    const text = `one ![](attachments/${first}) two ![](attachments/${second})`;
    await a.browser.waitUntil(async () => (await editorText()) === text, { timeout: 5000, timeoutMsg: "no second link" });
    await until(() => readFileSync(path.join(dir, "a.md"), "utf8") === text, "both links saved", 8000);
  });
});
