import { beforeEach, describe, expect, it } from "vitest";
import {
  ACTIVE_HOME_KEY,
  findHomeHoldingTab,
  forgetHomeMemory,
  forgetPositions,
  forgetRun,
  homeList,
  homesByAdded,
  listHomeMemories,
  newHomeMemory,
  positionOf,
  positionsChanged,
  readHomeMemory,
  rememberPosition,
  rememberRun,
  rememberedRuns,
  remapPositions,
  saveHomeMemory,
  setActiveHome,
  type HomeMemory,
} from "./homeMemory";
import { buildTrayHomes } from "./tray";
import type { HomeKind } from "../lib/paths";

const rec = (root: string, kind: HomeKind = "opened", extra: Partial<HomeMemory> = {}): HomeMemory => ({
  ...newHomeMemory(root, kind, { sidebarWidth: 224, now: 1 }),
  ...extra,
});
const store = (root: string, value: unknown) => localStorage.setItem("ql.home:" + root, JSON.stringify(value));
const pos = (n: number) => ({ anchor: n, head: n, top: 0 });

beforeEach(() => localStorage.clear());

describe("reading records", () => {
  it("reads a skill tab as live and normalises the optional fields", () => {
    store("/n", {
      ...rec("/n"),
      tabs: [{ path: "/n/a.md", pinned: true, mode: "skill" }],
      activePath: 3,
      lastActive: "x",
      viewer: { images: ["/n/a.png", 4, "/n/a.png"], active: "/n/b.png" },
      positions: { "/n/a.md": { anchor: 1, head: 2, top: 0, extra: 1 }, "/n/b.md": { anchor: -1, head: 0, top: 0 } },
    });
    const r = readHomeMemory("/n")!;
    expect(r.tabs).toEqual([{ path: "/n/a.md", pinned: true, mode: "live" }]);
    expect([r.activePath, r.lastActive]).toEqual([null, 0]);
    expect(r.viewer).toEqual({ images: ["/n/a.png"], active: null });
    expect(r.positions).toEqual({ "/n/a.md": { anchor: 1, head: 2, top: 0 } });
  });

  it.each([
    ["a sidebar without width", { ...rec("/n"), sidebar: { open: true } }],
    ["an unknown kind", { ...rec("/n"), kind: "other" }],
    ["a tab without pinned", { ...rec("/n"), tabs: [{ path: "/n/a.md", mode: "live" }] }],
    ["text that is not JSON", "{"],
  ])("%s is removed on read", (_name, value) => {
    if (typeof value === "string") localStorage.setItem("ql.home:/n", value);
    else store("/n", value);
    expect(readHomeMemory("/n")).toBeNull();
    expect(localStorage.getItem("ql.home:/n")).toBeNull();
  });
});

describe("saving and pruning", () => {
  it("a passing home without tabs is forgotten unless it is current; with a tab it stays", () => {
    expect(saveHomeMemory(rec("/p", "passing"), "/other")).toBe(false);
    expect(localStorage.getItem("ql.home:/p")).toBeNull();
    expect(saveHomeMemory(rec("/p", "passing"), "/p")).toBe(true);
    expect(saveHomeMemory(rec("/p", "passing", { tabs: [{ path: "/p/a.md", pinned: true, mode: "live" }] }), "/other")).toBe(true);
  });

  it("keeps the stored positions and runs when the saved record carries none", () => {
    store("/n", { ...rec("/n"), positions: { "/n/a.md": pos(3) }, terminals: [{ profile: "claude", label: "Claude" }] });
    saveHomeMemory(rec("/n", "opened", { lastActive: 9 }), "/n");
    expect(positionOf("/n", "/n/a.md")).toEqual(pos(3));
    expect(rememberedRuns("/n")).toEqual([{ profile: "claude", fullName: "Claude" }]);
  });

  it("21 opened homes: the least recently active that is neither current nor active goes", () => {
    for (let i = 1; i <= 20; i++) store(`/h${i}`, rec(`/h${i}`, i % 2 ? "opened" : "git", { lastActive: i }));
    store("/p", rec("/p", "passing", { lastActive: 0, tabs: [{ path: "/p/a", pinned: true, mode: "live" }] }));
    store("/d", rec("/d", "default", { lastActive: 0 }));
    setActiveHome("/h1");
    saveHomeMemory(rec("/h21", "opened", { lastActive: 21 }), "/h2");
    const roots = listHomeMemories().map((s) => s.root);
    expect(roots).not.toContain("/h3");
    expect(roots).toEqual(expect.arrayContaining(["/h1", "/h2", "/h4", "/h21", "/p", "/d"]));
    expect(roots).toHaveLength(22);
  });

  it("forgetting the active home removes the pointer too", () => {
    store("/n", rec("/n"));
    setActiveHome("/n");
    forgetHomeMemory("/n");
    expect(localStorage.getItem(ACTIVE_HOME_KEY)).toBeNull();
  });

  it("finds the home holding a tab", () => {
    store("/a", rec("/a"));
    store("/b", rec("/b", "opened", { tabs: [{ path: "/x/y.md", pinned: true, mode: "live" }] }));
    expect(findHomeHoldingTab("/x/y.md")).toBe("/b");
    expect(findHomeHoldingTab("/x/z.md")).toBeNull();
  });
});

describe("positions", () => {
  beforeEach(() => store("/n", rec("/n")));

  it("the same position of the newest file writes and emits nothing", () => {
    const seen: string[] = [];
    const stop = positionsChanged.subscribe((r) => seen.push(r));
    rememberPosition("/n", "/n/a.md", pos(1));
    rememberPosition("/n", "/n/b.md", pos(1));
    const text = localStorage.getItem("ql.home:/n");
    rememberPosition("/n", "/n/b.md", pos(1));
    expect(localStorage.getItem("ql.home:/n")).toBe(text);
    rememberPosition("/n", "/n/b.md", pos(2));
    expect(seen).toEqual(["/n", "/n"]);
    stop();
  });

  it("keeps the 200 most recently moved", () => {
    for (let i = 0; i <= 200; i++) rememberPosition("/n", `/n/${i}.md`, pos(i));
    expect(positionOf("/n", "/n/0.md")).toBeNull();
    expect(positionOf("/n", "/n/1.md")).toEqual(pos(1));
  });

  it("forgetting a folder forgets what is below it, not its look-alikes", () => {
    for (const p of ["/n/a", "/n/a/b.md", "/n/ab.md"]) rememberPosition("/n", p, pos(1));
    forgetPositions("/n", "/n/a");
    expect([positionOf("/n", "/n/a/b.md"), positionOf("/n", "/n/ab.md")]).toEqual([null, pos(1)]);
  });

  it("remapping a folder keeps the recency order", () => {
    for (const p of ["/n/a/x.md", "/n/c.md", "/n/a/y.md"]) rememberPosition("/n", p, pos(1));
    remapPositions("/n", "/n/a", "/n/b");
    expect(Object.keys(readHomeMemory("/n")!.positions!)).toEqual(["/n/b/x.md", "/n/c.md", "/n/b/y.md"]);
  });
});

describe("lists of homes", () => {
  it("two homes named Notes are ambiguous; the panel lists by addition, the tray by activity", () => {
    store("/work/notes", rec("/work/notes", "opened", { addedAt: 1, lastActive: 5 }));
    store("/backup/notes", rec("/backup/notes", "opened", { addedAt: 2, lastActive: 9 }));
    store("/a/b/c/notes2", rec("/a/b/c/notes2", "git", { addedAt: 3, lastActive: 1 }));
    store("/gone", rec("/gone", "passing"));
    const rows = homeList(listHomeMemories(), "/work/notes");
    expect(rows.map((r) => [r.path, r.ambiguous, r.current])).toEqual([
      ["/backup/notes", true, false],
      ["/work/notes", true, true],
      ["/a/b/c/notes2", false, false],
    ]);
    expect(homesByAdded(rows).map((r) => r.path)).toEqual(["/work/notes", "/backup/notes", "/a/b/c/notes2"]);
    expect(buildTrayHomes().map((h) => h.name)).toEqual(["notes — backup", "notes — work", "notes2"]);
  });

  it("the tray lists the active file first, then the most recently touched, ten at most", () => {
    store("/n", rec("/n", "opened", { activePath: "/n/5.md" }));
    for (let i = 0; i < 15; i++) rememberPosition("/n", `/n/${i}.md`, pos(i));
    const [home] = buildTrayHomes();
    expect(home.files.map((f) => f.name)).toEqual(["5.md", "14.md", "13.md", "12.md", "11.md", "10.md", "9.md", "8.md", "7.md", "6.md"]);
    expect(home.files[0]).toEqual({ name: "5.md", path: "/n/5.md" });
  });
});

describe("remembered runs", () => {
  it("forgets the named run first, else one without a name", () => {
    store("/n", rec("/n"));
    rememberRun("/n", { profile: "claude", name: "a" });
    rememberRun("/n", { profile: "claude" });
    rememberRun("/n", { profile: "claude", name: "b" });
    forgetRun("/n", { profile: "claude", name: "b" });
    expect(rememberedRuns("/n")).toEqual([{ profile: "claude", name: "a" }, { profile: "claude" }]);
    forgetRun("/n", { profile: "claude", name: "zzz" });
    expect(rememberedRuns("/n")).toEqual([{ profile: "claude", name: "a" }]);
  });
});
