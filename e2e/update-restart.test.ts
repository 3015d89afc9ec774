// A restart after an update starts the program file that now holds the program's path, not the
// old file the running process was started from (an install renames the new one over it).
import { afterAll, expect, test } from "vitest";
import { chmodSync, copyFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, renameSync, rmSync, writeFileSync } from "node:fs";
import os from "node:os";
import path from "node:path";

// The program runs from a prefix of this test's own, as after `make install PREFIX=...`.
const prefix = mkdtempSync(path.join(os.tmpdir(), "quillory-prefix-"));
const program = path.join(prefix, "bin", "quillory");
mkdirSync(path.dirname(program));
copyFileSync(process.env.QUILLORY_BIN ?? "build/bin/quillory", program);
chmodSync(program, 0o755);
process.env.QUILLORY_BIN = program;
const { startQuillory, until } = await import("./harness");

afterAll(() => rmSync(prefix, { recursive: true, force: true }));

test("relaunch_for_update starts the program file that replaced the running one", async () => {
  const app = await startQuillory();
  try {
    await app.waitForBoot();
    const marker = path.join(prefix, "started.txt");
    const next = path.join(prefix, "bin", ".quillory.next");
    writeFileSync(next, `#!/bin/sh\nprintf '%s %s' "$0" "$*" > '${marker}'\n`, { mode: 0o755 });
    renameSync(next, program);
    // Never answered: the process ends once the new one has started.
    app.invoke("relaunch_for_update").catch(() => {});
    await until(() => existsSync(marker), "the new program file ran", 20000);
    expect(readFileSync(marker, "utf8").split(" ")[0]).toBe(program);
  } finally {
    await app.stop();
    app.cleanup();
  }
});
