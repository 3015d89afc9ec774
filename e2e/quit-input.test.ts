import { execFileSync } from "node:child_process";
import { readFileSync } from "node:fs";
import path from "node:path";
import { afterEach, expect, it } from "vitest";
import { startOnNote } from "./documentWindow";
import { programPids, until, type Quillory } from "./harness";

let app: Quillory | undefined;
afterEach(async () => {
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
  execFileSync("xdotool", ["type", "--delay", "20", "abcdefghij"]);
  const [pid] = programPids(a.dirs.home);
  process.kill(pid, "SIGTERM");
  await until(() => programPids(a.dirs.home).length === 0, "the program ended", 20000);
  expect(readFileSync(path.join(dir, "a.md"), "utf8")).toBe("start\nabcdefghij");
});
