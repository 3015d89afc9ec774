import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import os from "node:os";
import path from "node:path";

/** A small disk of its own, mounted for the test; `cleanups` gets its unmounting. */
export function smallDisk(size: string, cleanups: Array<() => void>): string {
  const mnt = mkdtempSync(path.join(os.tmpdir(), "quillory-small-"));
  execFileSync("mount", ["-t", "tmpfs", "-o", `size=${size}`, "tmpfs", mnt]);
  cleanups.push(() => {
    execFileSync("umount", ["-l", mnt]);
    rmSync(mnt, { recursive: true, force: true });
  });
  return mnt;
}

/** Fills the disk to the last block; answers the filler, whose removal gives the room back. */
export function fill(disk: string): string {
  const filler = path.join(disk, "filler");
  execFileSync("sh", ["-c", `dd if=/dev/zero of='${filler}' bs=4k count=100000 2>/dev/null || true`]);
  return filler;
}
