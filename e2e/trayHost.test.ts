// Staying in the tray only where a tray shows the program: without a status-notifier host on
// the session bus, closing the window saves and quits, and the settings row says why; a host
// that comes later is seen, and one that goes takes the hidden program with it.
import { readFileSync, writeFileSync } from "node:fs";
import path from "node:path";
import { afterEach, beforeAll, describe, expect, it } from "vitest";
import { logFile, makeDirs, programPids, startQuillory, prepareTrayHost, startTrayHost, until, waitForValue, type Quillory, type TrayHost } from "./harness";

let app: Quillory | undefined;
let tray: TrayHost | undefined;
beforeAll(() => void prepareTrayHost(), 60000);
afterEach(async () => {
  await app?.stop();
  app?.cleanup();
  app = undefined;
  await tray?.stop();
  tray = undefined;
});

const editorText = (a: Quillory) => a.browser.execute(() => document.querySelector(".cm-content")?.textContent ?? "");
const rowStatus = (a: Quillory) =>
  a.browser.execute(() => document.querySelector('[data-ql-setting="resident"] [data-ql-setting-status]')?.textContent ?? null);

async function openSettings(a: Quillory): Promise<void> {
  await a.browser.execute(() => {
    const auto = (window as unknown as { __qlAutomation: { runCommand(id: string, ctx: unknown): Promise<boolean> } }).__qlAutomation;
    return auto.runCommand("app.openSettings", {});
  });
  await a.browser.$('[data-ql-setting="resident"]').waitForExist({ timeout: 10000 });
}

async function startOnNote(language = "en"): Promise<{ a: Quillory; note: string }> {
  const dirs = makeDirs();
  const note = path.join(dirs.home, "n.md");
  writeFileSync(note, "first\n");
  const a = (app = await startQuillory({ dirs, args: [note], env: { LANGUAGE: language } }));
  await a.waitForBoot();
  await waitForValue("the note shown", () => editorText(a), (t) => t === "first");
  return { a, note };
}

describe("staying in the tray", () => {
  it("without a tray host, closing the window saves what was typed and quits, resident or not", async () => {
    const { a, note } = await startOnNote();
    await a.browser.execute(() => (document.querySelector(".cm-content") as HTMLElement).focus());
    await a.browser.keys(["Control", "End"]);
    await a.browser.keys(" more");
    await waitForValue("the edit", () => editorText(a), (t) => t === "first more");
    expect(readFileSync(path.join(a.dirs.config, "com.vantor.quillory", "settings.json"), "utf8")).not.toContain('"resident": false');
    await a.closeWindow();
    await until(() => programPids(a.dirs.home).length === 0, "the program ended");
    expect(readFileSync(note, "utf8")).toBe("first\n more");
  });

  it("the settings row says why it has no effect, until a tray host comes; then closing keeps the program", async () => {
    const { a } = await startOnNote();
    await openSettings(a);
    await waitForValue("the row's reason", () => rowStatus(a), (t) => t === "This desktop shows no tray icon, so closing the window quits Quillory");
    tray = await startTrayHost();
    await waitForValue("the reason gone", () => rowStatus(a), (t) => t === null);
    await until(() => logFile(a).includes("a tray host shows the tray icon"), "the host seen");
    const [pid] = programPids(a.dirs.home);
    await a.closeWindow();
    await a.browser.waitUntil(async () => (await a.browser.getWindowHandles()).length === 0, { timeout: 10000 });
    expect(programPids(a.dirs.home)).toEqual([pid]);
    // The tray going away takes the hidden program with it.
    await tray.stop();
    tray = undefined;
    await until(() => programPids(a.dirs.home).length === 0, "the program ended with its tray");
  });

  it("the reason is in the window's language", async () => {
    const { a } = await startOnNote("ja");
    await openSettings(a);
    await waitForValue("the row's reason", () => rowStatus(a), (t) => t !== null && t.includes("Quillory は終了します"));
  });
});
