// Edit sessions and reveals handed over by the companion tool, through the workspace's real paths.
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { resetNotices } from "../call";
import { runCommandAsync } from "../commands";
import { registerAppCommands } from "../frame/commands/register";
import { useDocumentStore } from "../documents/store";
import { installWorkspaceListeners, openLaunchRequest, resetStartup } from "../frame/startup";
import { resetWorkspaceStore, useWorkspaceStore } from "../workspace/store";
import { makeWorld, type World } from "../workspace/testWorld";
import type { Answer } from "../call/testShell";

const ws = () => useWorkspaceStore.getState();
let world: World;
let stopCommands: () => void = () => {};
const order = () => world.shell.calls.map((c) => c.cmd).filter((c) => c === "session_complete" || c === "plugin:window|close");

beforeAll(() => {
  stopCommands = registerAppCommands({ setSoloMode: () => {}, getSoloMode: () => "live" });
});
afterAll(() => stopCommands());
beforeEach(() => {
  localStorage.clear();
  resetNotices();
  resetWorkspaceStore();
  resetStartup();
});
afterEach(() => world?.remove());

function start(files: Record<string, string>, extra: Record<string, Answer | ((a: unknown) => Answer)> = {}) {
  world = makeWorld(files, {
    extra: {
      is_dir: { ok: false },
      reveal_complete: { ok: null },
      "plugin:window|close": { ok: null },
      ...extra,
    },
  });
}

describe("edit sessions", () => {
  it("two session tabs and a window close report both done, then the window closes", async () => {
    start({ "/n/a.md": "a", "/n/b.md": "b" });
    await ws().enterHome("/n", { kind: "opened" });
    await openLaunchRequest({ path: "/n/a.md", waitId: 1 });
    await openLaunchRequest({ path: "/n/b.md", waitId: 2, source: "codex" });
    expect(ws().tabs.map((t) => [t.path, t.mode, t.pinned, t.session?.waitId])).toEqual([
      ["/n/a.md", "source", true, 1],
      ["/n/b.md", "source", true, 2],
    ]);
    await runCommandAsync("window.close");
    expect(world.calls("session_complete")).toEqual([
      { waitId: 1, outcome: "done" },
      { waitId: 2, outcome: "done" },
    ]);
    expect(order()).toEqual(["session_complete", "session_complete", "plugin:window|close"]);
    expect(ws().tabs.every((t) => t.session === undefined)).toBe(true);
  });

  it("discard reports discarded and returns to the home entered before", async () => {
    start({ "/n/a.md": "a", "/r/s.md": "s" });
    await ws().enterHome("/n", { kind: "opened" });
    await openLaunchRequest({ path: "/r/s.md", waitId: 5 });
    expect(ws().home.root).toBe("/r");
    await runCommandAsync("session.discard");
    expect(world.calls("session_complete")).toEqual([{ waitId: 5, outcome: "discarded" }]);
    expect(ws().home.root).toBe("/n");
  });

  it("a detach for a waitId no tab carries changes nothing; one that matches forgets without reporting", async () => {
    start({ "/n/a.md": "a" });
    const stop = installWorkspaceListeners();
    await ws().enterHome("/n", { kind: "opened" });
    await openLaunchRequest({ path: "/n/a.md", waitId: 3 });
    const before = ws().tabs;
    world.shell.emit("ql:session-detached", 99);
    expect(ws().tabs).toEqual(before);
    world.shell.emit("ql:session-detached", 3);
    expect(ws().tabs[0].session).toBeUndefined();
    await ws().closeTab("/n/a.md");
    expect(world.calls("session_complete")).toEqual([]);
    stop();
  });

  it("a session whose file cannot be opened is reported discarded at once", async () => {
    start({ "/n/a.md": "a" });
    await ws().enterHome("/n", { kind: "opened" });
    await openLaunchRequest({ path: "/n/gone.md", waitId: 8 });
    expect(world.calls("session_complete")).toEqual([{ waitId: 8, outcome: "discarded" }]);
  });

  it("a session whose read fails is reported discarded and leaves no tab", async () => {
    start({ "/n/a.md": "a" }, { paths_exist: { ok: [true] } });
    await ws().enterHome("/n", { kind: "opened" });
    await openLaunchRequest({ path: "/n/unreadable.md", waitId: 9 });
    expect(ws().tabs).toEqual([]);
    expect(world.calls("session_complete")).toEqual([{ waitId: 9, outcome: "discarded" }]);
  });

  it("a pending reveal whose file cannot be opened answers not found", async () => {
    start({ "/n/a.md": "a" });
    await ws().enterHome("/n", { kind: "opened" });
    await openLaunchRequest({ path: "/n/gone.md", reveal: { heading: "Intro", revealId: 4 } });
    expect(world.calls("reveal_complete")).toEqual([{ revealId: 4, found: false }]);
    expect(ws().pendingReveal).toBeNull();
  });

  it("closing with done after the last write failed reports discarded: the file on disk is stale", async () => {
    let failWrites = false;
    start({ "/n/a.md": "a" });
    const files = world.files;
    world.remove();
    start(
      { "/n/a.md": "a" },
      {
        write_file: (a) => {
          if (failWrites) return { err: { code: "WRITE_FAILED", params: { path: "/n/a.md", detail: "disk full" } } };
          const { path, content } = a as { path: string; content: string };
          files.set(path, content);
          return { ok: null };
        },
      },
    );
    await ws().enterHome("/n", { kind: "opened" });
    await openLaunchRequest({ path: "/n/a.md", waitId: 6 });
    useDocumentStore.getState().onEdit("edited");
    failWrites = true;
    await runCommandAsync("session.complete");
    expect(world.calls("session_complete")).toEqual([{ waitId: 6, outcome: "discarded" }]);
  });

  it("closing with done after the last write landed reports done with the text on disk", async () => {
    start({ "/n/a.md": "a" });
    await ws().enterHome("/n", { kind: "opened" });
    await openLaunchRequest({ path: "/n/a.md", waitId: 6 });
    useDocumentStore.getState().onEdit("edited");
    await runCommandAsync("session.complete");
    expect(world.files.get("/n/a.md")).toBe("edited");
    expect(world.calls("session_complete")).toEqual([{ waitId: 6, outcome: "done" }]);
  });
});
