import { afterEach, beforeEach, expect, it } from "vitest";
import { dismissNotice, resetNotices, useNotices } from "../call";
import { keepConflictCopy, setLeaving } from "./conflictCopy";
import { type FakeDisk, installFakeDisk } from "./testDisk";

let disk: FakeDisk;
beforeEach(() => {
  resetNotices();
  disk = installFakeDisk({ keep_unsaved: { ok: "id" }, drop_kept: { ok: null } });
  disk.files.set("/n/a.md", "theirs\n");
  disk.files.set("/n/a 2.md", "an older copy\n");
});
afterEach(() => {
  setLeaving(false);
  disk.remove();
});

it.each([
  ["the window stays and the notice is dismissed: forgotten", false, [{ id: "id" }]],
  ["the window is being left: named again at the next start", true, []],
])("a copy is recorded when written; %s", async (_, leaving, drops) => {
  expect(await keepConflictCopy("/n/a.md", "mine\n")).toBe("/n/a 3.md");
  expect(disk.files.get("/n/a 3.md")).toBe("mine\n");
  expect(disk.files.get("/n/a 2.md")).toBe("an older copy\n");
  expect(disk.calls.filter((c) => c.cmd === "keep_unsaved").map((c) => c.args)).toEqual([{ path: "/n/a.md", copy: "/n/a 3.md" }]);
  // Still shown: not read yet, so not forgotten.
  expect(disk.calls.filter((c) => c.cmd === "drop_kept")).toEqual([]);
  setLeaving(leaving);
  const [notice] = useNotices.getState().notices;
  expect(notice?.msg).toContain("“a 3.md”");
  dismissNotice(notice!.id);
  expect(disk.calls.filter((c) => c.cmd === "drop_kept").map((c) => c.args)).toEqual(drops);
});
