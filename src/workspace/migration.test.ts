import { beforeEach, describe, expect, it } from "vitest";
import { ACTIVE_HOME_KEY, newHomeMemory, readHomeMemory, type HomeMemory } from "./homeMemory";
import { BACKUP_KEY, mergeTabs, migrateSessions, planMigration, type PlanOptions } from "./migration";

const tab = (path: string, pinned = true, mode = "live") => ({ path, pinned, mode });
const shard = (folder: string | null, tabs: unknown[], extra: Record<string, unknown> = {}) =>
  JSON.stringify({ folder, tabs, expandedDirs: [], ...extra });
const options = (gitRoots: Record<string, string> = {}): PlanOptions => ({
  gitRootOf: (p) => gitRoots[p] ?? null,
  defaultRoot: "/u/Quillory",
  sidebarOpen: true,
  sidebarWidth: 250,
  now: 1000,
});

describe("planMigration", () => {
  it("a folder shard becomes an opened home; an existing record keeps its own fields and gains the shard's tabs", () => {
    const existing: HomeMemory = {
      ...newHomeMemory("/a", "git", { sidebarWidth: 300, now: 5 }),
      tabs: [{ path: "/a/1.md", pinned: true, mode: "source" }],
      activePath: "/a/1.md",
      lastActive: 50,
    };
    const plan = planMigration(
      {
        shards: {
          "/a/": shard("/a/", [tab("/a/1.md", false), tab("/a/2.md", true, "skill"), { path: 3 }], { lastActive: 40 }),
          "/b": shard("/b", [tab("/b/x.md")], { lastActive: 70, activePath: "/b/x.md" }),
          broken: "{",
        },
        pointer: "/b",
        existing: [existing],
      },
      options(),
    );
    const a = plan.homes.find((h) => h.root === "/a")!;
    expect(a.kind).toBe("opened");
    expect(a.tabs).toEqual([
      { path: "/a/1.md", pinned: true, mode: "source" },
      { path: "/a/2.md", pinned: true, mode: "live" },
    ]);
    expect([a.activePath, a.sidebar.width, a.addedAt, a.lastActive]).toEqual(["/a/1.md", 300, 5, 50]);
    const b = plan.homes.find((h) => h.root === "/b")!;
    expect([b.kind, b.activePath, b.sidebar, b.addedAt, b.lastActive]).toEqual(["opened", "/b/x.md", { open: true, width: 250 }, 70, 70]);
    expect(plan.active).toBe("/b");
  });

  it("solo tabs go to the home each resolves to, and the solo pointer names the active one's home", () => {
    const plan = planMigration(
      {
        shards: {
          "/n": shard("/n", [tab("/n/a.md")]),
          solo: shard(null, [tab("/n/deep/b.md"), tab("/r/c.md"), tab("/loose/d.md")], { activePath: "/r/c.md", lastActive: 9 }),
        },
        pointer: "solo",
        existing: [],
      },
      options({ "/r/c.md": "/r", "/n/deep/b.md": "/n/deep" }),
    );
    const byRoot = Object.fromEntries(plan.homes.map((h) => [h.root, h]));
    expect(byRoot["/n/deep"].kind).toBe("git");
    expect(byRoot["/r"].tabs.map((t) => t.path)).toEqual(["/r/c.md"]);
    expect(byRoot["/r"].activePath).toBe("/r/c.md");
    expect(byRoot["/r"].sidebar.open).toBe(false);
    expect(byRoot["/loose"].kind).toBe("passing");
    expect(byRoot["/n"].tabs.map((t) => t.path)).toEqual(["/n/a.md"]);
    expect(plan.active).toBe("/r");
  });

  it("a pointer to a folder without a record names no active home", () => {
    expect(planMigration({ shards: {}, pointer: "/gone", existing: [] }, options()).active).toBeNull();
  });

  it("mergeTabs keeps the first list and adds only new paths", () => {
    expect(mergeTabs([tab("/a", false) as never], [tab("/a") as never, tab("/b") as never]).map((t) => t.path)).toEqual(["/a", "/b"]);
  });
});

describe("migrateSessions", () => {
  beforeEach(() => localStorage.clear());
  const opts = { probe: async () => null, defaultRoot: "/u/Quillory", sidebarOpen: false, sidebarWidth: 224 };

  it("does nothing without legacy keys", async () => {
    expect(await migrateSessions(opts)).toBe(false);
    expect(localStorage.length).toBe(0);
  });

  it("migrates once, keeps one backup and never overwrites it", async () => {
    localStorage.setItem("ql.session:/n", shard("/n", [tab("/n/a.md")]));
    localStorage.setItem("ql.session.active", "/n");
    expect(await migrateSessions(opts)).toBe(true);
    expect(readHomeMemory("/n")?.tabs.map((t) => t.path)).toEqual(["/n/a.md"]);
    expect(localStorage.getItem(ACTIVE_HOME_KEY)).toBe("/n");
    expect(localStorage.getItem("ql.session:/n")).toBeNull();
    const backup = localStorage.getItem(BACKUP_KEY);
    expect(JSON.parse(backup!)).toEqual({ "ql.session:/n": shard("/n", [tab("/n/a.md")]), "ql.session.active": "/n" });

    localStorage.setItem("ql.ui.session", shard("/m", [tab("/m/b.md")]));
    expect(await migrateSessions(opts)).toBe(true);
    expect(localStorage.getItem(BACKUP_KEY)).toBe(backup);
    expect(readHomeMemory("/m")?.kind).toBe("opened");
    expect(localStorage.getItem(ACTIVE_HOME_KEY)).toBe("/m");
    expect(localStorage.getItem("ql.ui.session")).toBeNull();
  });

  it("a failing probe counts as no repository", async () => {
    localStorage.setItem("ql.session:solo", shard(null, [tab("/x/a.md")]));
    const failing = { ...opts, probe: async () => Promise.reject(new Error("no")) };
    expect(await migrateSessions(failing)).toBe(true);
    expect(readHomeMemory("/x")?.kind).toBe("passing");
  });
});
