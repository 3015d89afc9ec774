import { afterAll, describe, expect, it, vi } from "vitest";

import { installFakeShell } from "../call/testShell";
import {
  affectsDir,
  getHomeFiles,
  homeChangedFeed,
  type HomeChanged,
  listHomeDir,
  peekHomeFiles,
  refreshHome,
} from "./homeFeed";

// The feed's state lives for the page, as in the program: one shell for the whole file, and
// each test uses homes of its own.
const versions = new Map<string, number>();
const fake = installFakeShell({
  home_files: (args) => {
    const root = (args as { root: string }).root;
    if (root === "/err") return { err: "boom" };
    const version = versions.get(root) ?? 1;
    return { ok: { files: [`${root}-${version}`], truncated: false, version } };
  },
  home_list_dir: { ok: [{ name: "a", path: "/h/a", is_dir: true }] },
  home_refresh: { err: { code: "NOT_IN_HOME", params: { path: "/x", root: "/h" } } },
});
afterAll(() => fake.remove());

const changed = (root: string, version: number, dirs: string[] = [root], all = false): HomeChanged => ({
  root,
  version,
  dirs,
  all,
});
const homeFilesCalls = (root: string) =>
  fake.calls.filter((c) => c.cmd === "home_files" && (c.args as { root: string }).root === root).length;

describe("affectsDir", () => {
  it.each([
    [changed("C:/Notes", 2, ["C:/Notes"], true), "C:/Notes", true],
    [changed("C:/Notes", 2, ["C:/Notes"], true), "C:/Notes/a/b", true],
    [changed("C:/Notes", 2, ["C:/Notes"], true), "C:/NotesOld", false],
    [changed("C:/Notes", 2, ["C:/Notes/a"]), "C:/Notes/a", true],
    [changed("C:/Notes", 2, ["C:/Notes/a"]), "C:/Notes/a/b", false],
    [changed("C:/Notes", 2, ["C:/Notes/a"]), "C:/Notes", false],
    [changed("/", 2, ["/"], true), "/a", true],
  ])("%j affects %s: %s", (payload, dir, expected) => {
    expect(affectsDir(payload, dir)).toBe(expected);
  });
});

describe("home file lists", () => {
  it("are fetched once until an event announces a newer version of that home", async () => {
    expect(peekHomeFiles("/h1")).toBeNull();
    const first = await getHomeFiles("/h1");
    expect(await getHomeFiles("/h1")).toBe(first);
    expect(homeFilesCalls("/h1")).toBe(1);
    expect(peekHomeFiles("/h1")).toBe(first);

    fake.emit("ql:home-changed", changed("/other", 9));
    await getHomeFiles("/h1");
    expect(homeFilesCalls("/h1")).toBe(1);

    fake.emit("ql:home-changed", changed("/h1", 1)); // not newer
    await getHomeFiles("/h1");
    expect(homeFilesCalls("/h1")).toBe(1);

    versions.set("/h1", 2);
    fake.emit("ql:home-changed", changed("/h1", 2));
    expect((await getHomeFiles("/h1")).files).toEqual(["/h1-2"]);
    expect(homeFilesCalls("/h1")).toBe(2);
    expect(fake.listenerCount("ql:home-changed")).toBe(1);
  });

  it("an answer older than an event already seen is used once, then replaced", async () => {
    await getHomeFiles("/h2");
    fake.emit("ql:home-changed", changed("/h2", 5));
    versions.set("/h2", 3); // a late answer
    expect((await getHomeFiles("/h2")).version).toBe(3);
    versions.set("/h2", 5);
    expect((await getHomeFiles("/h2")).version).toBe(5);
    expect(await getHomeFiles("/h2")).toBe(peekHomeFiles("/h2"));
    expect(homeFilesCalls("/h2")).toBe(3);
  });

  it("errors of home_files reach the caller", async () => {
    await expect(getHomeFiles("/err")).rejects.toBe("boom");
  });

  it("subscribers hear every event of every home until they unsubscribe", () => {
    const seen: HomeChanged[] = [];
    const stop = homeChangedFeed.subscribe((p) => seen.push(p));
    fake.emit("ql:home-changed", changed("/a", 2));
    fake.emit("ql:home-changed", changed("/b", 7, ["/b/x"]));
    stop();
    fake.emit("ql:home-changed", changed("/a", 3));
    expect(seen.map((p) => [p.root, p.version])).toEqual([
      ["/a", 2],
      ["/b", 7],
    ]);
  });

  it("listing passes the caller's options and refreshing only logs a failure", async () => {
    expect(await listHomeDir("/h", "/h", { onError: "throw" })).toEqual([{ name: "a", path: "/h/a", is_dir: true }]);
    const log = vi.spyOn(console, "error").mockImplementation(() => {});
    await expect(refreshHome("/h")).resolves.toBeUndefined();
    await refreshHome("/h", "/h/a");
    expect(fake.calls.filter((c) => c.cmd === "home_refresh").map((c) => c.args)).toEqual([
      { root: "/h", dir: null },
      { root: "/h", dir: "/h/a" },
    ]);
    expect(log).toHaveBeenCalledTimes(2);
    log.mockRestore();
  });
});
