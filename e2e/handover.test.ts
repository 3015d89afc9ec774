// Later launches naming the open document: it is only shown, whatever the spelling.
import { spawn } from "node:child_process";
import { lstatSync, readFileSync, symlinkSync } from "node:fs";
import path from "node:path";
import { afterEach, expect, it } from "vitest";
import { startOnNote } from "./documentWindow";
import { launchAgain, until, type Quillory } from "./harness";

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
