import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { resetNotices, useNotices } from "../call";
import { editorParking } from "../editor/parking";
import { readHomeMemory } from "./homeMemory";
import { resetWorkspaceStore, useWorkspaceStore, watchDocumentPath } from "./store";
import { makeWorld, type World } from "./testWorld";

const ws = () => useWorkspaceStore.getState();
const tabPaths = () => ws().tabs.map((t) => `${t.path}${t.pinned ? "" : "~"}`);
let world: World;

beforeEach(() => {
  localStorage.clear();
  resetNotices();
  resetWorkspaceStore();
});
afterEach(() => world?.remove());

function world0(paths: string[], options?: Parameters<typeof makeWorld>[1]): World {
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
