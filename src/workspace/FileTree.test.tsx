import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { registerAppCommands } from "../commands";
import { useDocumentStore } from "../documents/store";
import FileTree from "./FileTree";
import type { DirEntry } from "./homeFeed";
import { resetWorkspaceStore, useWorkspaceStore } from "./store";
import { makeWorld } from "./testWorld";

// The home feed listens on the first shell it sees, so one world serves the whole file.
const listings = new Map<string, DirEntry[]>();
const renames: Array<{ path: string; newName: string }> = [];
const world = makeWorld([], {
  extra: {
    home_list_dir: (a) => {
      const { dir } = a as { dir: string };
      const entries = listings.get(dir);
      return entries ? { ok: entries } : { err: { code: "LIST_DIR_FAILED", params: { path: dir, detail: "gone" } } };
    },
    rename_path: (a) => {
      const { path, newName } = a as { path: string; newName: string };
      renames.push({ path, newName });
      return { ok: path.slice(0, path.lastIndexOf("/") + 1) + newName };
    },
  },
});
const entry = (path: string, is_dir = false): DirEntry => ({ name: path.slice(path.lastIndexOf("/") + 1), path, is_dir });
const ws = () => useWorkspaceStore.getState();
const listed = (dir: string) =>
  world.calls("home_list_dir").filter((a) => (a as { dir: string }).dir === dir).length;
let stopCommands: () => void = () => {};

beforeAll(() => {
  stopCommands = registerAppCommands({ setSoloMode: () => {}, getSoloMode: () => "live" });
});
afterAll(() => {
  stopCommands();
  world.remove();
});

beforeEach(async () => {
  localStorage.clear();
  resetWorkspaceStore();
  world.shell.calls.length = 0;
  renames.length = 0;
  listings.clear();
  listings.set("/h", [entry("/h/a", true), entry("/h/b", true), entry("/h/.hidden.md"), entry("/h/notes.md"), entry("/h/photo.png")]);
  listings.set("/h/a", [entry("/h/a/x.md")]);
  listings.set("/h/b", [entry("/h/b/y.md")]);
  for (const p of ["/h/notes.md", "/h/photo.png", "/h/a/x.md", "/h/b/y.md", "/h/Notes2.md"]) world.files.set(p, "");
  world.files.set("/other/z.md", "");
  ws().setDefaultRoot("/elsewhere");
  await ws().enterHome("/h", { kind: "opened" });
});
afterEach(cleanup);

async function settle() {
  await act(async () => {
    for (let i = 0; i < 5; i++) await Promise.resolve();
  });
}

function changed(root: string, dirs: string[], all = false) {
  act(() => world.shell.emit("ql:home-changed", { root, version: Date.now(), dirs, all }));
}

describe("file tree levels", () => {
  it("a change in a collapsed folder re-lists nothing; expanding lists it then", async () => {
    render(<FileTree />);
    await settle();
    expect(listed("/h")).toBe(1);
    changed("/h", ["/h/a"]);
    await settle();
    expect(listed("/h/a")).toBe(0);
    fireEvent.click(screen.getByText("a"));
    await settle();
    expect(listed("/h/a")).toBe(1);
    expect(screen.getByText("x.md")).toBeTruthy();
    expect(ws().expandedDirs.has("/h/a")).toBe(true);
  });

  it("a re-scan re-lists every shown level of its home, and an event of another home nothing", async () => {
    ws().expandDirs(["/h/a"]);
    render(<FileTree />);
    await settle();
    const before = [listed("/h"), listed("/h/a"), listed("/h/b")];
    expect(before).toEqual([1, 1, 0]);
    changed("/other", [], true);
    await settle();
    expect([listed("/h"), listed("/h/a"), listed("/h/b")]).toEqual(before);
    changed("/h", [], true);
    await settle();
    expect([listed("/h"), listed("/h/a"), listed("/h/b")]).toEqual([2, 2, 0]);
  });

  it("a level keeps its last list when a later listing fails", async () => {
    render(<FileTree />);
    await settle();
    listings.delete("/h");
    changed("/h", ["/h"]);
    await settle();
    expect(screen.getByText("notes.md")).toBeTruthy();
  });

  it("dims names that begin with a dot", async () => {
    render(<FileTree />);
    await settle();
    expect(screen.getByText(".hidden.md").closest("button")!.className).toContain("ql-tree-hidden");
    expect(screen.getByText("notes.md").closest("button")!.className).not.toContain("ql-tree-hidden");
  });

  it("opening a deep document unfolds its folders and marks its row", async () => {
    render(<FileTree />);
    await settle();
    await act(() => ws().openPath("/h/b/y.md"));
    await settle();
    expect(ws().expandedDirs.has("/h/b")).toBe(true);
    expect(screen.getByText("y.md").closest("button")!.getAttribute("aria-current")).toBe("true");
    expect(useDocumentStore.getState().path).toBe("/h/b/y.md");
  });

  it("a click opens a preview tab, a Ctrl-click keeps it", async () => {
    render(<FileTree />);
    await settle();
    fireEvent.click(screen.getByText("notes.md"));
    await settle();
    expect(ws().tabs.map((t) => [t.path, t.pinned])).toEqual([["/h/notes.md", false]]);
    fireEvent.click(screen.getByText("notes.md"), { ctrlKey: true });
    await settle();
    expect(ws().tabs.map((t) => [t.path, t.pinned])).toEqual([["/h/notes.md", true]]);
  });

  it("drags the path as a tree path and as text", async () => {
    render(<FileTree />);
    await settle();
    const data = new Map<string, string>();
    const dataTransfer = { setData: (k: string, v: string) => data.set(k, v), effectAllowed: "" };
    fireEvent.dragStart(screen.getByText("notes.md"), { dataTransfer });
    expect(Object.fromEntries(data)).toEqual({ "application/x-qlr-path": "/h/notes.md", "text/plain": "/h/notes.md" });
    expect(dataTransfer.effectAllowed).toBe("copy");
  });
});

describe("inline rename", () => {
  async function renameTo(path: string, typed: string) {
    act(() => ws().requestTreeAction({ kind: "rename", path }));
    await settle();
    const input = document.querySelector<HTMLInputElement>("[data-ql-inline-name]")!;
    fireEvent.change(input, { target: { value: typed } });
    fireEvent.keyDown(input, { key: "Enter" });
    await settle();
    return input;
  }

  it.each([
    ["/h/notes.md", "ideas", "ideas.md"],
    ["/h/photo.png", "cover", "cover.png"],
    ["/h/notes.md", "plan.txt", "plan.txt"],
  ])("renaming %s to %s gives %s", async (path, typed, name) => {
    render(<FileTree />);
    await settle();
    await renameTo(path, typed);
    expect(renames).toEqual([{ path, newName: name }]);
    expect(document.querySelector("[data-ql-inline-name]")).toBeNull();
  });

  it("the same name does nothing; a sibling's name in another case is refused", async () => {
    render(<FileTree />);
    await settle();
    await renameTo("/h/notes.md", "notes");
    expect(renames).toEqual([]);
    expect(document.querySelector("[data-ql-inline-name]")).toBeNull();
    const input = await renameTo("/h/notes.md", "PHOTO.png");
    expect(renames).toEqual([]);
    expect(input.getAttribute("aria-invalid")).toBe("true");
  });
});

describe("long folders", () => {
  it("show a first slice at once and the rest over the next frames; the open document's row is reached", async () => {
    const many = Array.from({ length: 300 }, (_, i) => entry(`/h/b/n-${String(i).padStart(3, "0")}.md`));
    listings.set("/h/b", many);
    world.files.set("/h/b/n-299.md", "");
    ws().expandDirs(["/h/b"]);
    const shown = () => document.querySelectorAll('[data-ql-tree-level="/h/b"] > [data-ql-tree-row]').length;
    // The count the level first appears with, whatever the timing of later frames.
    let first = 0;
    const watch = new MutationObserver(() => {
      if (first === 0) first = shown();
    });
    watch.observe(document.body, { childList: true, subtree: true });
    render(<FileTree />);
    await settle();
    watch.disconnect();
    expect(first).toBeGreaterThan(0);
    expect(first).toBeLessThan(300);
    await act(() => ws().openPath("/h/b/n-299.md"));
    for (let i = 0; i < 20 && shown() < 300; i++) await act(() => new Promise((r) => requestAnimationFrame(() => r(null))));
    expect(shown()).toBe(300);
    expect(screen.getByText("n-299.md").closest("button")!.getAttribute("aria-current")).toBe("true");
  });
});
