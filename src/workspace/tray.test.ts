import { beforeEach, describe, expect, it } from "vitest";
import { newHomeMemory } from "./homeMemory";
import { buildTrayHomes } from "./tray";

const keep = (root: string, lastActive: number, extra: Record<string, unknown> = {}) =>
  localStorage.setItem(
    "ql.home:" + root,
    JSON.stringify({ ...newHomeMemory(root, "opened", { sidebarWidth: 224, now: 1 }), lastActive, ...extra }),
  );

beforeEach(() => localStorage.clear());

describe("tray home records", () => {
  it.each([
    ["a parent at the top", ["/notes", "/x/notes"], ["notes — x", "notes — /"]],
    ["the last two parent segments", ["/a/b/c/notes", "/d/notes/"], ["notes — d", "notes — b/c"]],
    ["names of their own", ["/w/one", "/w/two"], ["two", "one"]],
  ])("%s", (_what, roots, names) => {
    roots.forEach((r, i) => keep(r, i + 1));
    expect(buildTrayHomes().map((h) => h.name)).toEqual(names);
  });

  it("files: the active one first, no repeats or empty paths, names after trailing slashes", () => {
    keep("/n", 1, {
      activePath: "/n/b.md",
      positions: { "/n/a.md": { anchor: 0, head: 0, top: 0 }, "": { anchor: 0, head: 0, top: 0 }, "/n/b.md": { anchor: 0, head: 0, top: 0 } },
    });
    expect(buildTrayHomes()[0].files).toEqual([
      { name: "b.md", path: "/n/b.md" },
      { name: "a.md", path: "/n/a.md" },
    ]);
  });
});
