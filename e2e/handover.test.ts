// Later launches naming the open document: it is only shown, whatever the spelling.
import { spawn } from "node:child_process";
import { lstatSync, readFileSync, symlinkSync } from "node:fs";
import net from "node:net";
import path from "node:path";
import { afterEach, expect, it } from "vitest";
import { startOnNote } from "./documentWindow";
import { launchAgain, logFile, until, waitForValue, type Quillory } from "./harness";
import { shownText } from "./documentWindow";

let app: Quillory | undefined;
afterEach(async () => {
  await app?.stop();
  app?.cleanup();
  app = undefined;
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
