// Later launches: one naming the open document only shows it, whatever the spelling; one with a
// startup notification id has the running window raised as that launch's.
import { execFileSync, spawn } from "node:child_process";
import { lstatSync, readFileSync, symlinkSync } from "node:fs";
import net from "node:net";
import path from "node:path";
import { afterEach, beforeAll, expect, it } from "vitest";
import { startOnNote } from "./documentWindow";
import {
  launchAgain, logFile, mainWindowIds, prepareTrayHost, startQuillory, startTrayHost, until, waitForValue, type Quillory, type TrayHost,
} from "./harness";
import { shownText } from "./documentWindow";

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

const storage = (a: Quillory, key: string) => a.browser.execute((k: string) => localStorage.getItem(k), key) as Promise<string | null>;

// Keys typed through the display, as a user goes on typing while the launch is handed over.
function typeThroughDisplay(text: string): Promise<void> {
  return new Promise((resolve, reject) => {
    const p = spawn("xdotool", ["type", "--delay", "40", text], { stdio: "ignore" });
    p.once("error", reject);
    p.once("exit", (code) => (code === 0 ? resolve() : reject(new Error(`xdotool ended with ${code}`))));
  });
}

it("a later launch naming the open file in any spelling or through a link only shows it: no key typed meanwhile is lost, no second tab", { timeout: 180000 }, async () => {
  const { a, dir } = await startOnNote({ "a.md": "start\n" }, "a.md", (x) => (app = x));
  const file = path.join(dir, "a.md");
  const link = path.join(a.dirs.home, "link.md");
  symlinkSync(file, link);
  await a.browser.$(".cm-content").click();
  await a.browser.keys(["Control", "End"]);
  const home = a.dirs.home;
  const launches: Array<[string, string]> = [
    [file, home],
    ["notes/a.md", home],
    ["./notes/../notes/a.md", home],
    ["link.md", home],
    [link, dir],
    ["a.md", dir],
  ];
  let typed = "";
  for (const [i, [arg, cwd]] of launches.entries()) {
    const keys = `w${i}rds`;
    const [code] = await Promise.all([launchAgain(a, [arg], cwd), typeThroughDisplay(keys)]);
    expect(code).toBe(0);
    typed += keys;
  }
  const expected = "start\n" + typed;
  await until(() => readFileSync(file, "utf8") === expected, `the typing on disk (${JSON.stringify(expected)})`, 15000);
  expect(lstatSync(link).isSymbolicLink()).toBe(true);
  const root = await storage(a, "ql.home.active");
  const record = JSON.parse((await storage(a, "ql.home:" + root)) ?? "null") as { tabs: Array<{ path: string }> };
  expect(record.tabs.map((t) => t.path)).toEqual([file]);
});

it("a client that drips its hand-over holds no later launch: that launch's file opens at once, and once", { timeout: 120000 }, async () => {
  const { a, dir } = await startOnNote({ "a.md": "first\n", "b.md": "second\n" }, "a.md", (x) => (app = x));
  const sock = path.join(a.dirs.runtime, "com.vantor.quillory", "instance.sock");
  const message = JSON.stringify({ args: ["quillory", path.join(dir, "a.md")], cwd: dir });
  const drip = net.connect(sock);
  let cut = false;
  drip.on("error", () => (cut = true));
  drip.on("close", () => (cut = true));
  await new Promise<void>((resolve) => drip.once("connect", () => resolve()));
  let sent = 0;
  const timer = setInterval(() => {
    if (!cut && sent < message.length) drip.write(message[sent++]);
  }, 1500);
  try {
    drip.write(message[sent++]);
    const started = Date.now();
    expect(await launchAgain(a, [path.join(dir, "b.md")], dir)).toBe(0);
    expect(Date.now() - started).toBeLessThan(4000);
    await waitForValue("b.md in the editor", () => shownText(a), (t) => t === "second\n", 8000);
    await until(() => cut, "the dripping client cut off", 8000);
  } finally {
    clearInterval(timer);
    drip.destroy();
  }
  await new Promise((r) => setTimeout(r, 1000));
  const log = logFile(a);
  expect(log.split("\n").filter((l) => l.includes("open request: " + path.join(dir, "b.md")))).toHaveLength(1);
  expect(log).toContain("hand-over refused: the message did not arrive in time");
});

const xprop = (id: string, prop: string, root = false) =>
  execFileSync("xprop", root ? ["-root", prop] : ["-id", id, prop], { encoding: "utf8", timeout: 5000 });

it("a later launch hands over its startup notification id: the running window takes it and is raised from the taskbar", { timeout: 120000 }, async () => {
  const a = (app = await startQuillory());
  await a.waitForBoot();
  const [main] = mainWindowIds(a.dirs.home);
  execFileSync("xdotool", ["windowminimize", "--sync", main], { timeout: 10000 });
  const id = "e2e-launcher-7-host-quillory-0_TIME4242";
  expect(await launchAgain(a, [], undefined, { DESKTOP_STARTUP_ID: id })).toBe(0);
  // The id on the window tells the desktop which launch it answers (and ends that launch's busy cursor).
  await until(() => xprop(main, "_NET_STARTUP_ID").includes(`"${id}"`), "the launch's id on the window");
  const active = () => Number(/window id # (0x[0-9a-f]+)/.exec(xprop("", "_NET_ACTIVE_WINDOW", true))?.[1] ?? 0);
  await until(() => active() === Number(main) && !xprop(main, "_NET_WM_STATE").includes("_NET_WM_STATE_HIDDEN"), "the window raised");
  expect(logFile(a)).toContain(`raising window main with the activation of a later launch: ${id}`);
});

it("a window built again for a later launch, after closing into the tray, is raised with that launch's startup id", { timeout: 120000 }, async () => {
  tray = await startTrayHost();
  const a = (app = await startQuillory());
  await a.waitForBoot();
  await until(() => logFile(a).includes("a tray host shows the tray icon"), "the tray host seen");
  await a.closeWindow();
  await until(() => mainWindowIds(a.dirs.home).length === 0, "the window closed into the tray");
  const id = "e2e-launcher-8-host-quillory-0_TIME5151";
  expect(await launchAgain(a, [], undefined, { DESKTOP_STARTUP_ID: id })).toBe(0);
  await until(() => mainWindowIds(a.dirs.home).length === 1, "the window built again");
  const [main] = mainWindowIds(a.dirs.home);
  await until(() => xprop(main, "_NET_STARTUP_ID").includes(`"${id}"`), "the launch's id on the new window");
  expect(logFile(a)).toContain(`raising window main with the activation of a later launch: ${id}`);
});
