import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { resetNotices, useNotices } from "../call";
import { useDocumentStore } from "../documents/store";
import { editorParking } from "../documents/parking";
import { readHomeMemory } from "./homeMemory";
import { resetWorkspaceStore, useWorkspaceStore, watchDocumentPath } from "./store";
import { makeWorld, type World } from "./testWorld";
import { forgetTraySync } from "./tray";

const ws = () => useWorkspaceStore.getState();
const tabPaths = () => ws().tabs.map((t) => `${t.path}${t.pinned ? "" : "~"}`);
let world: World;

beforeEach(() => {
  localStorage.clear();
  resetNotices();
  resetWorkspaceStore();
});
afterEach(() => world?.remove());

function world0(paths: Parameters<typeof makeWorld>[0], options?: Parameters<typeof makeWorld>[1]): World {
  world = makeWorld(paths, options);
  watchDocumentPath();
  return world;
}

describe("tabs", () => {
  it("keeps one preview tab that each unpinned open replaces; a pin keeps it", async () => {
    world0(["/n/a.md", "/n/b.md", "/n/c.md", "/n/d.md"]);
    ws().setDefaultRoot("/n");
    await ws().enterHome("/n");
    await ws().openPath("/n/a.md");
    await ws().openPath("/n/b.md");
    await ws().openPath("/n/c.md");
    expect(tabPaths()).toEqual(["/n/c.md~"]);
    ws().pinTab("/n/c.md");
    await ws().openPath("/n/d.md");
    expect(tabPaths()).toEqual(["/n/c.md", "/n/d.md~"]);
    expect(editorParking.leaving("/n/a.md")).toBe("close");
    expect(readHomeMemory("/n")?.tabs.map((t) => t.path)).toEqual(["/n/c.md", "/n/d.md"]);
    expect(readHomeMemory("/n")?.activePath).toBe("/n/d.md");
  });

  it("opening the open document again only shows it: no read, and what was typed stays", async () => {
    world0(["/n/a.md"]);
    ws().setDefaultRoot("/n");
    await ws().enterHome("/n");
    await ws().openPath("/n/a.md");
    const version = useDocumentStore.getState().docVersion;
    useDocumentStore.getState().onEdit("typed meanwhile");
    expect(await ws().openPath("/n/a.md", { pin: true })).toBe(true);
    expect(world.opened()).toEqual(["/n/a.md"]);
    expect(useDocumentStore.getState()).toMatchObject({ docVersion: version, dirty: true });
    expect(useDocumentStore.getState().currentText()).toBe("typed meanwhile");
    expect(tabPaths()).toEqual(["/n/a.md"]);
  });

  it("a missing file is not opened and says so", async () => {
    world0(["/n/a.md"]);
    ws().setDefaultRoot("/n");
    await ws().enterHome("/n");
    expect(await ws().openPath("/n/gone.md")).toBe(false);
    expect(useNotices.getState().notices.map((n) => n.msg)).toEqual([
      "Can't find /n/gone.md — it may have been moved or deleted",
    ]);
  });
});

describe("home choice", () => {
  it("a file whose remembered home holds its tab opens there, over every other rule", async () => {
    world0(["/r/x.md", "/n/a.md"], { gitRoots: ["/r"] });
    ws().setDefaultRoot("/u/Quillory");
    await ws().enterHome("/n", { kind: "opened" });
    ws().addTab("/r/x.md");
    await ws().enterHome("/u/Quillory", { kind: "default" });
    world.files.set("/u/Quillory/k.md", "");
    await ws().openPath("/r/x.md");
    expect(ws().home).toEqual({ root: "/n", kind: "opened" });
  });

  it("a repository inside an opened home is entered as a git home; the opened home stays remembered", async () => {
    world0(["/n/proj/a.md", "/n/b.md"], { gitRoots: ["/n/proj"] });
    await ws().openFolder("/n/");
    expect(ws().home).toEqual({ root: "/n", kind: "opened" });
    await ws().openPath("/n/proj/a.md");
    expect(ws().home).toEqual({ root: "/n/proj", kind: "git" });
    expect(readHomeMemory("/n")?.kind).toBe("opened");
    await ws().openPath("/n/b.md");
    expect(ws().home.root).toBe("/n");
  });

  it("a home whose folder is gone is forgotten and the default home entered", async () => {
    world0(["/n/a.md", "/u/Q/w.md"]);
    ws().setDefaultRoot("/u/Q");
    await ws().enterHome("/n", { kind: "opened" });
    await ws().enterHome("/u/Q");
    world.files.delete("/n/a.md");
    expect(await ws().enterHome("/n")).toBe(false);
    expect(readHomeMemory("/n")).toBeNull();
    expect(ws().home).toEqual({ root: "/u/Q", kind: "default" });
  });

  it("re-entering a home brings its tabs back and the active one, or the one at its place when it is gone", async () => {
    world0(["/n/a.md", "/n/b.md", "/n/c.md", "/m/z.md"]);
    await ws().enterHome("/n", { kind: "opened" });
    for (const p of ["/n/a.md", "/n/b.md", "/n/c.md"]) await ws().openPath(p, { pin: true });
    await ws().activateTabAt(1);
    await ws().openPath("/m/z.md");
    await ws().enterHome("/n");
    expect(useDocumentStore.getState().path).toBe("/n/b.md");
    await ws().openPath("/m/z.md");
    world.files.delete("/n/b.md");
    await ws().enterHome("/n");
    expect(ws().tabs.map((t) => t.path)).toEqual(["/n/a.md", "/n/c.md"]);
    expect(useDocumentStore.getState().path).toBe("/n/c.md");
  });
});

describe("closing and reopening", () => {
  it("keeps the ten newest closed items; reopening brings a tab back at its index and mode", async () => {
    const paths = Array.from({ length: 12 }, (_, i) => `/n/${i}.md`);
    world0(paths);
    await ws().enterHome("/n", { kind: "opened" });
    for (const p of paths) await ws().openPath(p, { pin: true });
    ws().setTabMode("/n/1.md", "reading");
    await ws().closeTab("/n/0.md");
    await ws().closeTab("/n/1.md");
    for (let i = 2; i < 11; i++) await ws().closeTab(`/n/${i}.md`);
    expect(ws().closed).toHaveLength(10);
    expect(ws().closed[0]).toMatchObject({ kind: "tab", path: "/n/1.md", index: 0, mode: "reading" });
    for (let i = 0; i < 9; i++) await ws().reopenClosed();
    expect(ws().tabs.map((t) => t.path)).toEqual(paths.slice(2));
    await ws().reopenClosed();
    expect(ws().tabs[0]).toMatchObject({ path: "/n/1.md", mode: "reading", pinned: true });
  });

  it("closing the open tab shows the one now at its place, or clears the editor", async () => {
    world0(["/n/a.md", "/n/b.md", "/n/c.md"]);
    await ws().enterHome("/n", { kind: "opened" });
    for (const p of ["/n/a.md", "/n/b.md", "/n/c.md"]) await ws().openPath(p, { pin: true });
    await ws().activateTabAt(1);
    await ws().closeTab("/n/b.md");
    expect(useDocumentStore.getState().path).toBe("/n/c.md");
    await ws().closeTab("/n/c.md");
    await ws().closeTab("/n/a.md");
    expect(useDocumentStore.getState().path).toBeNull();
  });

  it("an edit session's tab opens in source, pinned; closing it reports done and returns home", async () => {
    world0(["/n/a.md", "/r/s.md"]);
    await ws().enterHome("/n", { kind: "opened" });
    await ws().openPath("/r/s.md", { session: { waitId: 7, source: "CLI" } });
    expect(ws().home.root).toBe("/r");
    expect(ws().tabs).toEqual([{ path: "/r/s.md", pinned: true, mode: "source", session: { waitId: 7, source: "CLI", returnHome: "/n" } }]);
    await ws().closeTab("/r/s.md");
    expect(world.calls("session_complete")).toEqual([{ waitId: 7, outcome: "done" }]);
    expect(ws().home.root).toBe("/n");
  });
});

describe("removing homes", () => {
  it("removing the entered home enters the most recently active other; removing another keeps the user in place", async () => {
    world0(["/a/1.md", "/b/1.md", "/c/1.md"]);
    await ws().enterHome("/a", { kind: "opened" });
    await ws().enterHome("/b", { kind: "opened" });
    await ws().enterHome("/c", { kind: "opened" });
    await ws().removeHome("/a");
    expect([ws().home.root, readHomeMemory("/a")]).toEqual(["/c", null]);
    await ws().removeHome("/c");
    expect(ws().home.root).toBe("/b");
    expect(readHomeMemory("/c")).toBeNull();
    expect(ws().closed.map((c) => (c.kind === "home" ? c.memory.root : c.kind))).toEqual(["/a", "/c"]);
    await ws().reopenClosed();
    expect(ws().home.root).toBe("/c");
  });

  it("removing the default home when it is the only one resets it in place", async () => {
    world0(["/u/Q/a.md"]);
    ws().setDefaultRoot("/u/Q");
    await ws().enterHome("/u/Q");
    await ws().openPath("/u/Q/a.md", { pin: true });
    ws().toggleDir("/u/Q/sub");
    await ws().removeHome("/u/Q");
    expect(ws().home).toEqual({ root: "/u/Q", kind: "default" });
    expect([ws().tabs, [...ws().expandedDirs], useDocumentStore.getState().path]).toEqual([[], [], null]);
    expect(readHomeMemory("/u/Q")?.tabs).toEqual([]);
  });
});

describe("files that go away or move", () => {
  it("discarding the only tab of a deleted file keeps its text in the editor with a notice", async () => {
    world0({ "/n/a.md": "hello" });
    await ws().enterHome("/n", { kind: "opened" });
    await ws().openPath("/n/a.md");
    ws().closeTabsDiscard(["/n/a.md"]);
    expect(ws().tabs).toEqual([{ path: "/n/a.md", pinned: false, mode: "live" }]);
    expect(useDocumentStore.getState().currentText()).toBe("hello");
    expect(useNotices.getState().notices).toMatchObject([{ kind: "info", key: "doc:/n/a.md" }]);
  });

  it("discarding the open tab among others opens the one at its place", async () => {
    world0(["/n/a.md", "/n/b.md", "/n/c.md"]);
    await ws().enterHome("/n", { kind: "opened" });
    for (const p of ["/n/a.md", "/n/b.md", "/n/c.md"]) await ws().openPath(p, { pin: true });
    await ws().activateTabAt(1);
    ws().closeTabsDiscard(["/n/b.md", "/n/a.md"]);
    await Promise.resolve();
    await new Promise((r) => setTimeout(r, 0));
    expect(ws().tabs.map((t) => t.path)).toEqual(["/n/c.md"]);
    expect(useDocumentStore.getState().path).toBe("/n/c.md");
  });

  it("renaming a folder moves tabs, expanded folders, viewer images and positions below it", async () => {
    world0(["/n/a/x.md", "/n/a/p.png", "/n/ab.md", "/n/b/x.md", "/n/b/p.png"]);
    await ws().enterHome("/n", { kind: "opened" });
    await ws().openPath("/n/a/x.md", { pin: true });
    await ws().openPath("/n/ab.md", { pin: true });
    await ws().openImage("/n/a/p.png");
    ws().expandDirs(["/n/a", "/n/ab"]);
    ws().remapPath("/n/a", "/n/b");
    expect(ws().tabs.map((t) => t.path)).toEqual(["/n/b/x.md", "/n/ab.md"]);
    expect([...ws().expandedDirs]).toEqual(["/n/b", "/n/ab"]);
    expect(ws().viewer).toEqual({ images: ["/n/b/p.png"], active: "/n/b/p.png" });
    expect(readHomeMemory("/n")?.tabs.map((t) => t.path)).toEqual(["/n/b/x.md", "/n/ab.md"]);
  });
});

describe("viewer and panels", () => {
  it("closing the active middle image selects the one moving into its place; the last closes the panel", async () => {
    world0(["/n/1.png", "/n/2.png", "/n/3.png"]);
    await ws().enterHome("/n", { kind: "opened" });
    for (const p of ["/n/1.png", "/n/2.png", "/n/3.png"]) await ws().openPath(p);
    ws().selectImage("/n/2.png");
    ws().closeImage("/n/2.png");
    expect(ws().viewer).toEqual({ images: ["/n/1.png", "/n/3.png"], active: "/n/3.png" });
    expect(ws().regions.right.open).toEqual(["viewer"]);
    await ws().reopenClosed();
    expect(ws().viewer.images).toEqual(["/n/1.png", "/n/2.png", "/n/3.png"]);
    for (const p of ["/n/1.png", "/n/2.png", "/n/3.png"]) ws().closeImage(p);
    expect(ws().regions.right).toEqual({ docked: false, open: [] });
  });

  it("a vanished image is dropped when the home is entered again", async () => {
    world0(["/n/1.png", "/n/2.png", "/m/a.md"]);
    await ws().enterHome("/n", { kind: "opened" });
    await ws().openPath("/n/1.png");
    await ws().openPath("/n/2.png");
    ws().selectImage("/n/1.png");
    await ws().enterHome("/m");
    world.files.delete("/n/1.png");
    await ws().enterHome("/n");
    expect(ws().viewer).toEqual({ images: ["/n/2.png"], active: "/n/2.png" });
  });

  it("a window-scope fold survives switching homes; a home-scope fold comes back with its home", async () => {
    world0(["/n/a.md", "/m/a.md"]);
    await ws().enterHome("/n", { kind: "opened" });
    ws().setPanelFolded("files", true);
    ws().togglePanelFolded("home");
    const homeFolded = ws().isPanelFolded("home");
    await ws().enterHome("/m", { kind: "opened" });
    expect([ws().isPanelFolded("files"), ws().isPanelFolded("home")]).toEqual([false, homeFolded]);
    await ws().enterHome("/n");
    expect(ws().isPanelFolded("files")).toBe(true);
  });

  it("revealing a deep file expands the folders between, not the root", async () => {
    world0(["/n/a/b/c.md"]);
    await ws().enterHome("/n", { kind: "opened" });
    ws().revealInSidebar("/n/a/b/c.md");
    expect([...ws().expandedDirs]).toEqual(["/n/a", "/n/a/b"]);
    expect(ws().revealTarget).toBe("/n/a/b/c.md");
  });
});

describe("the tray's homes", () => {
  it("are sent when the kept homes or their files change, not for every change of a home", async () => {
    forgetTraySync();
    world0(["/n/a.md", "/m/b.md"]);
    await ws().enterHome("/n", { kind: "opened" });
    const sent = () => world.calls("sync_tray_state") as Array<{ homes: Array<{ root: string; files: Array<{ name: string }> }> }>;
    const before = sent().length;
    ws().toggleDir("/n/sub");
    ws().toggleSidebar();
    expect(sent()).toHaveLength(before);
    await ws().openPath("/n/a.md", { pin: true });
    await ws().openPath("/m/b.md", { pin: true });
    expect(sent().at(-1)!.homes.map((h) => [h.root, h.files.map((f) => f.name)])).toEqual([
      ["/m", ["b.md"]],
      ["/n", ["a.md"]],
    ]);
  });
});

describe("roots and tab moves", () => {
  it("a root with trailing slashes is kept under the form the home model names it", async () => {
    world0(["/n/notes/a.md"]);
    await ws().enterHome("/n/notes//", { kind: "opened" });
    expect(ws().home.root).toBe("/n/notes");
    expect(localStorage.getItem("ql.home.active")).toBe("/n/notes");
    expect(readHomeMemory("/n/notes")).not.toBeNull();
  });

  it("steps through tabs with wrap-around and closes all others", async () => {
    world0(["/n/a.md", "/n/b.md", "/n/c.md"]);
    await ws().enterHome("/n", { kind: "opened" });
    for (const p of ["/n/a.md", "/n/b.md", "/n/c.md"]) await ws().openPath(p, { pin: true });
    await ws().activateAdjacentTab(1);
    expect(useDocumentStore.getState().path).toBe("/n/a.md");
    await ws().activateAdjacentTab(-1);
    expect(useDocumentStore.getState().path).toBe("/n/c.md");
    ws().reorderTab(2, 0);
    expect(ws().tabs.map((t) => t.path)).toEqual(["/n/c.md", "/n/a.md", "/n/b.md"]);
    await ws().closeOtherTabs("/n/b.md");
    expect(ws().tabs.map((t) => t.path)).toEqual(["/n/b.md"]);
    expect(useDocumentStore.getState().path).toBe("/n/b.md");
  });
});
