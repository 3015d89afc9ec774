import { existsSync } from "node:fs";
import path from "node:path";
import { afterEach, beforeAll, describe, expect, it } from "vitest";
import { commandLine, launchAgain, logFile, programPids, startQuillory, prepareTrayHost, startTrayHost, until, type Quillory, type TrayHost } from "./harness";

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

function onlyProgram(a: Quillory): number {
  const pids = programPids(a.dirs.home);
  expect(pids).toHaveLength(1);
  return pids[0];
}

describe("closing window main", () => {
  it("keeps the program in the tray when resident, and a later launch builds the window again", async () => {
    tray = await startTrayHost();
    app = await startQuillory();
    await app.waitForBoot();
    const pid = onlyProgram(app);
    await app.closeWindow();
    const browser = app.browser;
    await browser.waitUntil(async () => (await browser.getWindowHandles()).length === 0, {
      timeout: 10000,
      timeoutMsg: "window main stayed open",
    });
    await new Promise((r) => setTimeout(r, 1000));
    expect(programPids(app.dirs.home)).toEqual([pid]);

    // The second launch hands over and ends; the first builds window main anew.
    expect(await launchAgain(app)).toBe(0);
    await browser.waitUntil(async () => (await browser.getWindowHandles()).length === 1, {
      timeout: 10000,
      timeoutMsg: "window main was not built again",
    });
    await browser.switchToWindow((await browser.getWindowHandles())[0]);
    await app.waitForBoot();
    expect(await browser.getTitle()).toBe("Quillory");
    expect(programPids(app.dirs.home)).toEqual([pid]);
  });

  it("quits the program when not resident", async () => {
    tray = await startTrayHost();
    app = await startQuillory();
    await app.waitForBoot();
    expect(await app.invoke("patch_settings", { patch: { resident: false } })).toHaveProperty("ok");
    onlyProgram(app);
    await app.closeWindow();
    await until(() => programPids(app!.dirs.home).length === 0, "the program ended");
  });
});

describe("quitting and relaunching", () => {
  it("relaunches with the same arguments, and the new process holds the single instance", async () => {
    app = await startQuillory({ args: ["notes.md"] });
    await app.waitForBoot();
    const old = onlyProgram(app);
    const before = commandLine(old);
    expect(before).toContain("notes.md");
    await app.invoke("relaunch").catch(() => {});
    await until(() => {
      const now = programPids(app!.dirs.home);
      return now.length === 1 && now[0] !== old;
    }, "a new process took over");
    const fresh = programPids(app.dirs.home)[0];
    expect(commandLine(fresh)).toEqual(before);
    // It answers a later launch: that one hands over and ends with status 0.
    await until(() => (logFile(app!).match(/startup: builder setup reached at/g) ?? []).length >= 2,
      "the new process finished its set-up");
    expect(await launchAgain(app, ["later.md"])).toBe(0);
    await until(() => existsSync(path.join(app!.dirs.home, "later.md")), "the hand-over created later.md");
    expect(programPids(app.dirs.home)).toEqual([fresh]);
    // SIGTERM ends it as a quit does.
    process.kill(fresh, "SIGTERM");
    await until(() => programPids(app!.dirs.home).length === 0, "the relaunched program ended");
  });

  it("keeps what the page put in local storage just before a quit", async () => {
    app = await startQuillory();
    await app.waitForBoot();
    await app.browser.execute(() => localStorage.setItem("ql.ui.zoom", "1.5"));
    await app.invoke("app_quit").catch(() => {});
    await until(() => programPids(app!.dirs.home).length === 0, "the program ended");
    app = await app.restart();
    await app.waitForBoot();
    expect(await app.browser.execute(() => localStorage.getItem("ql.ui.zoom"))).toBe("1.5");
  });
});
