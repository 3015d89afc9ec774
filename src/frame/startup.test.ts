import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { resetNotices, useNotices } from "../call";
import { useDocumentStore } from "../documents/store";
import { ACTIVE_HOME_KEY, readHomeMemory } from "../workspace/homeMemory";
import { drainPendingOpens, installWorkspaceListeners, resetStartup, runStartup, type OpenRequest } from "./startup";
import { resetWorkspaceStore, useWorkspaceStore } from "../workspace/store";
import { makeWorld, type World } from "../workspace/testWorld";

const ws = () => useWorkspaceStore.getState();
let world: World;
let queue: OpenRequest[];
const folders = new Set<string>();

function start(paths: string[], options: { welcome?: string | null; gitRoots?: string[] } = {}) {
  world = makeWorld(paths, {
    gitRoots: options.gitRoots,
    extra: {
      default_home_dir: { ok: "/u/Quillory" },
      take_pending_open: () => ({ ok: queue.splice(0) }),
      welcome_startup: { ok: options.welcome ? { path: options.welcome } : null },
      mark_welcome_seeded: { ok: null },
      is_dir: (a) => ({ ok: folders.has((a as { path: string }).path) }),
    },
  });
}

beforeEach(() => {
  localStorage.clear();
  resetNotices();
  resetWorkspaceStore();
  resetStartup();
  queue = [];
  folders.clear();
});
afterEach(() => world?.remove());

describe("runStartup", () => {
  it("a first start without arguments shows the welcome note pinned at its start in the default home", async () => {
    start(["/u/Quillory/Welcome.md"], { welcome: "/u/Quillory/Welcome.md" });
    await runStartup();
    expect(ws().home).toEqual({ root: "/u/Quillory", kind: "default" });
    expect(ws().tabs).toEqual([{ path: "/u/Quillory/Welcome.md", pinned: true, mode: "live" }]);
    expect(useDocumentStore.getState().openCursor).toBe("start");
    expect(world.calls("mark_welcome_seeded")).toHaveLength(1);
  });

  it("a start with a file opens it pinned in its home and asks for no welcome note", async () => {
    start(["/r/notes/x.md"], { welcome: "/u/Quillory/Welcome.md", gitRoots: ["/r"] });
    queue = [{ path: "/r/notes/x.md" }];
    await runStartup();
    expect(ws().home).toEqual({ root: "/r", kind: "git" });
    expect(ws().tabs).toEqual([{ path: "/r/notes/x.md", pinned: true, mode: "live" }]);
    expect(useDocumentStore.getState().path).toBe("/r/notes/x.md");
    expect(world.calls("welcome_startup")).toHaveLength(0);
    expect(world.calls("mark_welcome_seeded")).toHaveLength(0);
  });

  // Its text is only the display of bytes that are not UTF-8, here also the name of another file.
  it("a path whose name is not UTF-8 is not opened: the notice says so and its waiter learns it", async () => {
    start(["/r/notes/caf\uFFFD.md", "/r/notes/x.md"], { gitRoots: ["/r"] });
    queue = [{ path: "/r/notes/caf\uFFFD.md", unsupportedName: true, waitId: 4 }, { path: "/r/notes/x.md" }];
    await runStartup();
    expect(world.opened()).toEqual(["/r/notes/x.md"]);
    expect(world.calls("git_root_of")).not.toContainEqual({ path: "/r/notes/caf\uFFFD.md" });
    expect(world.calls("session_complete")).toEqual([{ waitId: 4, outcome: "discarded" }]);
    expect(useNotices.getState().notices.map((n) => n.msg)).toEqual([
      "Can't open /r/notes/caf\uFFFD.md: file names that are not valid UTF-8 are not supported",
    ]);
  });

  it("a folder handed over without the folder flag is entered as an opened home", async () => {
    start(["/d/a.md"]);
    folders.add("/d");
    queue = [{ path: "/d" }];
    await runStartup();
    expect(ws().home).toEqual({ root: "/d", kind: "opened" });
    expect(ws().regions.left.docked).toBe(true);
  });

  it("re-enters the last active home; a vanished one is forgotten for the default home", async () => {
    start(["/d/a.md", "/u/Quillory/x.md"]);
    await ws().enterHome("/d", { kind: "opened" });
    await ws().openPath("/d/a.md", { pin: true });
    resetWorkspaceStore();
    await runStartup();
    expect(ws().home.root).toBe("/d");
    expect(useDocumentStore.getState().path).toBe("/d/a.md");

    world.files.delete("/d/a.md");
    resetWorkspaceStore();
    resetStartup();
    await runStartup();
    expect(readHomeMemory("/d")).toBeNull();
    expect(localStorage.getItem(ACTIVE_HOME_KEY)).toBe("/u/Quillory");
    expect(ws().home).toEqual({ root: "/u/Quillory", kind: "default" });
  });

  it("a hand-over arriving during start-up is opened after the routing, in its own home", async () => {
    start(["/d/a.md", "/e/b.md"]);
    await ws().enterHome("/d", { kind: "opened" });
    resetWorkspaceStore();
    let first = true;
    world.remove();
    world = makeWorld(["/d/a.md", "/e/b.md"], {
      extra: {
        default_home_dir: { ok: "/u/Quillory" },
        welcome_startup: { ok: null },
        is_dir: { ok: false },
        // Entering the last home is slow, so a hand-over running beside it would finish first.
        paths_exist: (a) => {
          const paths = (a as { paths: string[] }).paths;
          const answer = paths.map((p) => [...world.files.keys()].some((f) => f === p || f.startsWith(p + "/")));
          return { ok: paths.includes("/d") ? new Promise((r) => setTimeout(() => r(answer), 30)) : answer };
        },
        take_pending_open: () => {
          if (first) {
            // The second launch lands just after start-up took its (empty) queue.
            first = false;
            queueMicrotask(() => {
              queue.push({ path: "/e/b.md" });
              world.shell.emit("ql:pending-open", null);
            });
          }
          return { ok: queue.splice(0) };
        },
      },
    });
    const stop = installWorkspaceListeners();
    await runStartup();
    await drainPendingOpens();
    expect(ws().home.root).toBe("/e");
    expect(ws().tabs.map((t) => t.path)).toEqual(["/e/b.md"]);
    expect(useDocumentStore.getState().path).toBe("/e/b.md");
    stop();
  });

  it("legacy sessions are migrated before the last home is read, so the migrated active home is entered", async () => {
    start(["/d/a.md", "/u/Quillory/w.md"]);
    localStorage.setItem(
      "ql.session:/d",
      JSON.stringify({ folder: "/d", tabs: [{ path: "/d/a.md", pinned: true, mode: "live" }], activePath: "/d/a.md", expandedDirs: [] }),
    );
    localStorage.setItem("ql.session.active", "/d");
    await runStartup();
    expect(ws().home).toEqual({ root: "/d", kind: "opened" });
    expect(useDocumentStore.getState().path).toBe("/d/a.md");
    expect(localStorage.getItem("ql.session:/d")).toBeNull();
  });

  it("a failing queue aborts the routing with no home entered", async () => {
    start([]);
    world.remove();
    world = makeWorld([], { extra: { default_home_dir: { ok: "/u/Quillory" }, take_pending_open: { err: "no" } } });
    await expect(runStartup()).rejects.toBe("no");
    expect(ws().entered).toBe(false);
  });
});
