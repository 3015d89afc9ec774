import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { registerAppCommands } from "../frame/commands/register";
import { useDocumentStore } from "../documents/store";
import FileTree from "./FileTree";
import type { DirEntry } from "../workspace/homeFeed";
import { resetWorkspaceStore, useWorkspaceStore } from "../workspace/store";
import { makeWorld } from "../workspace/testWorld";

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
  // A panel 240 px tall (ten 24 px rows) whose scroll offset the tree can set, as a laid-out page would.
  const scrolls = new WeakMap<Element, number>();
  beforeAll(() => {
    Object.defineProperty(HTMLElement.prototype, "clientHeight", {
      configurable: true,
      get(this: HTMLElement) {
        return this.hasAttribute("data-ql-panel-scroll") ? 240 : 0;
      },
    });
    Object.defineProperty(HTMLElement.prototype, "scrollTop", {
      configurable: true,
      get(this: HTMLElement) {
        return scrolls.get(this) ?? 0;
      },
      set(this: HTMLElement, v: number) {
        scrolls.set(this, v);
      },
    });
  });
  afterAll(() => {
    delete (HTMLElement.prototype as { clientHeight?: number }).clientHeight;
    delete (HTMLElement.prototype as { scrollTop?: number }).scrollTop;
  });

  const drawn = () => [...document.querySelectorAll("[data-ql-tree-row]")].map((el) => el.getAttribute("data-ql-tree-row"));
  const note = (i: number) => `/h/b/n-${String(i).padStart(3, "0")}.md`;
  const panel = () => document.querySelector<HTMLElement>("[data-ql-panel-scroll]")!;
  async function showLongFolder() {
    listings.set("/h/b", Array.from({ length: 300 }, (_, i) => entry(note(i))));
    world.files.set(note(299), "");
    ws().expandDirs(["/h/b"]);
    render(<FileTree />);
    await settle();
  }

  it("draw only the rows in view and a few more; the open document's row is scrolled to and marked", async () => {
    await showLongFolder();
    // a, b, then the folder's notes from index 2.
    expect(drawn().length).toBeGreaterThanOrEqual(10);
    expect(drawn().length).toBeLessThan(40);
    expect(drawn().slice(0, 3)).toEqual(["/h/a", "/h/b", note(0)]);
    expect(drawn()).not.toContain(note(299));
    await act(() => ws().openPath(note(299)));
    await settle();
    // Row 301 at its nearest edge: its bottom at the panel's bottom.
    expect(panel().scrollTop).toBe(302 * 24 - 240);
    expect(screen.getByText("n-299.md").closest("button")!.getAttribute("aria-current")).toBe("true");
    expect(drawn()).not.toContain(note(0));
    panel().scrollTop = 0;
    fireEvent.scroll(panel());
    await settle();
    expect(drawn()).toContain(note(0));
    expect(drawn()).not.toContain(note(299));
  });

  it("Tab walks on past the drawn rows, and the focused row stays while scrolled away", async () => {
    await showLongFolder();
    act(() => (document.querySelector('[data-ql-tree-row="/h/b"]') as HTMLElement).focus());
    for (let i = 0; i < 30; i++) {
      fireEvent.keyDown(document.activeElement!, { key: "Tab" });
      await settle();
    }
    expect(document.activeElement?.getAttribute("data-ql-tree-row")).toBe(note(29));
    expect(panel().scrollTop).toBe(32 * 24 - 240);
    fireEvent.keyDown(document.activeElement!, { key: "Tab", shiftKey: true });
    await settle();
    expect(document.activeElement?.getAttribute("data-ql-tree-row")).toBe(note(28));
    panel().scrollTop = 0;
    fireEvent.scroll(panel());
    await settle();
    expect(drawn()).toContain(note(0));
    expect(document.activeElement?.getAttribute("data-ql-tree-row")).toBe(note(28));
  });

  it("a rename far down the folder scrolls its input into view and keeps it while scrolled away", async () => {
    await showLongFolder();
    act(() => ws().requestTreeAction({ kind: "rename", path: note(200) }));
    await settle();
    expect(panel().scrollTop).toBe(203 * 24 - 240);
    const input = document.querySelector<HTMLInputElement>("[data-ql-inline-name]")!;
    expect(input.value).toBe("n-200.md");
    panel().scrollTop = 0;
    fireEvent.scroll(panel());
    await settle();
    expect(document.querySelector("[data-ql-inline-name]")).toBe(input);
  });
});

describe("the tree by keyboard", () => {
  const row = (path: string) => document.querySelector<HTMLElement>(`[data-ql-tree-row="${path}"]`)!;
  const focusedPath = () => document.activeElement?.getAttribute("data-ql-tree-row") ?? null;
  async function press(key: string) {
    fireEvent.keyDown(document.activeElement!, { key });
    await settle();
  }

  it("is a tree of tree items with their level, place and state, one of them the Tab stop", async () => {
    await act(() => ws().openPath("/h/a/x.md"));
    render(<FileTree />);
    await settle();
    const tree = document.querySelector('[role="tree"]')!;
    expect(tree.getAttribute("aria-label")).toBe("h");
    const items = [...tree.querySelectorAll('[role="treeitem"]')];
    const attrs = (el: Element) =>
      ["data-ql-tree-row", "aria-level", "aria-posinset", "aria-setsize", "aria-expanded", "aria-selected", "tabindex"].map((a) => el.getAttribute(a));
    expect(items.map(attrs)).toEqual([
      ["/h/a", "1", "1", "5", "true", "false", "-1"],
      ["/h/a/x.md", "2", "1", "1", null, "true", "0"],
      ["/h/b", "1", "2", "5", "false", "false", "-1"],
      ["/h/.hidden.md", "1", "3", "5", null, "false", "-1"],
      ["/h/notes.md", "1", "4", "5", null, "false", "-1"],
      ["/h/photo.png", "1", "5", "5", null, "false", "-1"],
    ]);
  });

  it("arrows, Home and End move; Right and Left open, enter, close and leave a folder; Enter opens", async () => {
    render(<FileTree />);
    await settle();
    act(() => row("/h/a").focus());
    const seen: Array<string | null> = [];
    const steps: string[] = ["ArrowDown", "ArrowRight", "ArrowRight", "ArrowRight", "ArrowLeft", "ArrowLeft", "ArrowLeft", "End", "ArrowDown", "Home", "ArrowUp"];
    for (const k of steps) {
      await press(k);
      seen.push(focusedPath() + (ws().expandedDirs.has("/h/b") ? " (b open)" : ""));
    }
    expect(seen).toEqual([
      "/h/b", // Down
      "/h/b (b open)", // Right opens
      "/h/b/y.md (b open)", // Right enters
      "/h/b/y.md (b open)", // Right on a file: nothing
      "/h/b (b open)", // Left goes up
      "/h/b", // Left closes
      "/h/b", // Left at the top level: nothing
      "/h/photo.png",
      "/h/photo.png",
      "/h/a",
      "/h/a",
    ]);
    await press("ArrowDown");
    await press("Enter");
    expect(ws().expandedDirs.has("/h/b")).toBe(true);
    act(() => row("/h/notes.md").focus());
    await press("Enter");
    expect(useDocumentStore.getState().path).toBe("/h/notes.md");
  });

  it("typing a name goes to the next row that begins with it, in any case", async () => {
    render(<FileTree />);
    await settle();
    act(() => row("/h/a").focus());
    const clock = vi.spyOn(Date, "now");
    const at = (key: string, now: number) => {
      clock.mockReturnValue(now);
      fireEvent.keyDown(document.activeElement!, { key });
      return settle().then(focusedPath);
    };
    expect(await at("n", 1000)).toBe("/h/notes.md");
    expect(await at("P", 5000)).toBe("/h/photo.png");
    // Two letters in quick succession name one row; the same letter again after a pause the next.
    expect(await at("b", 9000)).toBe("/h/b");
    expect(await at("a", 10000)).toBe("/h/a");
    expect(await at("q", 20000)).toBe("/h/a");
    // A letter that makes the name match nothing begins a new one.
    expect(await at("n", 30000)).toBe("/h/notes.md");
    expect(await at("o", 30100)).toBe("/h/notes.md");
    expect(await at("p", 30200)).toBe("/h/photo.png");
    clock.mockRestore();
  });
});
