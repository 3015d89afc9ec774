import { afterEach, beforeEach, expect, it } from "vitest";
import { resetNotices } from "../call";
import { keepConflictCopy, setLeaving } from "./conflictCopy";
import { type FakeDisk, installFakeDisk } from "./testDisk";

let disk: FakeDisk;
beforeEach(() => {
  resetNotices();
  disk = installFakeDisk({ keep_unsaved: { ok: "id" } });
  disk.files.set("/n/a.md", "theirs\n");
  disk.files.set("/n/a 2.md", "an older copy\n");
});
afterEach(() => {
  setLeaving(false);
  disk.remove();
});

it.each([
  ["while the window stays", false, []],
  ["while it is being left", true, [{ path: "/n/a.md", copy: "/n/a 3.md" }]],
])("a copy written %s is named again at the next start only then", async (_, leaving, keeps) => {
  setLeaving(leaving);
  expect(await keepConflictCopy("/n/a.md", "mine\n")).toBe("/n/a 3.md");
  expect(disk.files.get("/n/a 3.md")).toBe("mine\n");
  expect(disk.files.get("/n/a 2.md")).toBe("an older copy\n");
  expect(disk.calls.filter((c) => c.cmd === "keep_unsaved").map((c) => c.args)).toEqual(keeps);
});
