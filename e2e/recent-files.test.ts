// The documents the window opens are listed in the desktop's recently used files, which file
// choosers and the desktop's Recent read from $XDG_DATA_HOME/recently-used.xbel.
import { existsSync, readFileSync, writeFileSync } from "node:fs";
import path from "node:path";
import { pathToFileURL } from "node:url";
import { afterEach, expect, it } from "vitest";
import { launchAgain, makeDirs, startQuillory, until, type Quillory } from "./harness";

let app: Quillory | null = null;
afterEach(async () => {
  await app?.stop();
  app?.cleanup();
  app = null;
});

function recentUris(dataHome: string): string[] {
  const file = path.join(dataHome, "recently-used.xbel");
  if (!existsSync(file)) return [];
  return [...readFileSync(file, "utf8").matchAll(/<bookmark href="([^"]+)"/g)].map((m) => m[1]);
}

it("lists the document it was started on and one a later launch hands it among the recent files", async () => {
  const dirs = makeDirs();
  const first = path.join(dirs.home, "first note.md");
  const second = path.join(dirs.home, "second.md");
  writeFileSync(first, "# First\n");
  writeFileSync(second, "# Second\n");
  app = await startQuillory({ args: [first], dirs });
  await app.waitForBoot(30000);
  const firstUri = pathToFileURL(first).href;
  await until(() => recentUris(dirs.data).includes(firstUri), `${firstUri} among the recent files`);

  expect(await launchAgain(app, [second])).toBe(0);
  const secondUri = pathToFileURL(second).href;
  await until(() => recentUris(dirs.data).includes(secondUri), `${secondUri} among the recent files`);
  // Each once: opening a document again refreshes its entry.
  const listed = recentUris(dirs.data);
  expect(listed.filter((u) => u === firstUri || u === secondUri).sort()).toEqual([firstUri, secondUri].sort());
}, 90000);
