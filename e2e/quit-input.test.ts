import { execFileSync, spawn, type ChildProcess } from "node:child_process";
import { readFileSync, writeFileSync } from "node:fs";
import path from "node:path";
import { afterEach, describe, expect, it } from "vitest";
import { startOnNote } from "./documentWindow";
import { mainWindowIds, programPids, until, type Quillory } from "./harness";

let app: Quillory | undefined;
const children: ChildProcess[] = [];
afterEach(async () => {
  for (const c of children.splice(0)) c.kill("SIGKILL");
  await app?.stop();
  app?.cleanup();
  app = undefined;
});

it("keys typed through the display while the page lags are all written when SIGTERM follows at once", { timeout: 120000 }, async () => {
  const { a, dir } = await startOnNote({ "a.md": "start\n" }, "a.md", (x) => (app = x));
  await a.browser.$(".cm-content").click();
  await a.browser.keys(["Control", "End"]);
  // The page takes 100 ms over every key, so the web view holds the later ones back.
  await a.browser.execute(() => {
    window.addEventListener(
      "keydown",
      () => {
        const until = performance.now() + 100;
        while (performance.now() < until);
      },
      true,
    );
  });
  // The keys go to the window that has the X focus: under load the new window may not have it yet.
  execFileSync("xdotool", ["windowfocus", "--sync", mainWindowIds(a.dirs.home)[0]!], { timeout: 5000 });
  execFileSync("xdotool", ["type", "--delay", "20", "abcdefghij"]);
  const [pid] = programPids(a.dirs.home);
  process.kill(pid, "SIGTERM");
  await until(() => programPids(a.dirs.home).length === 0, "the program ended", 20000);
  expect(readFileSync(path.join(dir, "a.md"), "utf8")).toBe("start\nabcdefghij");
});

/** The store's text length, as the page holds it. */
const heldLength = (a: Quillory) =>
  a.browser.executeAsync((done: (n: number) => void) => {
    void (window as any).__qlAutomation.documents().then((d: any) => done(d.useDocumentStore.getState().currentDoc.length));
  }) as Promise<number>;

/** Puts the text on the X clipboard (xclip keeps offering it until the test ends) and pastes it with Ctrl+V. */
async function paste(a: Quillory, text: string): Promise<void> {
  const file = path.join(a.dirs.root, "clip.txt");
  writeFileSync(file, text);
  const env = { ...process.env, DISPLAY: a.env.DISPLAY ?? process.env.DISPLAY };
  children.push(spawn("xclip", ["-selection", "clipboard", "-i", "-quiet", file], { stdio: "ignore", env }));
  await until(() => {
    try {
      return execFileSync("xclip", ["-selection", "clipboard", "-o", "-t", "TARGETS"], { env, timeout: 3000 }).length > 0;
    } catch {
      return false;
    }
  }, "the clipboard to hold the text");
  await a.browser.keys(["Control", "v"]);
}

describe("a large paste and a quit or close at once", () => {
  // Paragraphs, and one paragraph of many lines, which the editor's parser takes in one piece.
  const paragraphs = "A paragraph of pasted words, the same each time.\n\n";
  const lines = "a line of pasted words, the same each time\n";
  it.each([
    ["SIGTERM", 1_000_000, paragraphs],
    ["SIGTERM", 5_000_000, paragraphs],
    ["SIGTERM", 5_000_000, lines],
    ["closing the window", 5_000_000, paragraphs],
  ])("%s right after a paste of %d bytes: every byte is on disk", { timeout: 120000 }, async (how, size, unit) => {
    const { a, dir } = await startOnNote({ "a.md": "start\n" }, "a.md", (x) => (app = x));
    const file = path.join(dir, "a.md");
    await a.browser.$(".cm-content").click();
    await a.browser.keys(["Control", "End"]);
    const text = unit.repeat(Math.ceil(size / unit.length)).slice(0, size);
    await paste(a, text);
    await a.browser.waitUntil(async () => (await heldLength(a)) === 6 + size, { timeout: 30000, timeoutMsg: "the paste never reached the page" });
    if (how === "SIGTERM") {
      process.kill(programPids(a.dirs.home)[0], "SIGTERM");
      await until(() => programPids(a.dirs.home).length === 0, "the program ended", 20000);
    } else {
      // A desktop without a tray (the test's display has none): closing the window quits.
      await a.closeWindow();
      await until(() => programPids(a.dirs.home).length === 0, "the program ended", 20000);
    }
    const bytes = readFileSync(file);
    expect(bytes.length).toBe(6 + size);
    expect(bytes.equals(Buffer.from("start\n" + text))).toBe(true);
  });
});
