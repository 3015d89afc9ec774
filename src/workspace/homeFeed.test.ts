import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { installFakeShell } from "../call/testShell";
import type { HomeChanged } from "./homeFeed";

type Feed = typeof import("./homeFeed");

// Module state lives for the page: each test gets a fresh module.
async function freshFeed(): Promise<Feed> {
  vi.resetModules();
  return import("./homeFeed");
}

const changed = (root: string, version: number, dirs: string[] = [root], all = false): HomeChanged => ({
  root,
  version,
  dirs,
  all,
});

describe("affectsDir", () => {
  it.each([
    [changed("C:/Notes", 2, ["C:/Notes"], true), "C:/Notes", true],
    [changed("C:/Notes", 2, ["C:/Notes"], true), "C:/Notes/a/b", true],
    [changed("C:/Notes", 2, ["C:/Notes"], true), "C:/NotesOld", false],
    [changed("C:/Notes", 2, ["C:/Notes/a"]), "C:/Notes/a", true],
    [changed("C:/Notes", 2, ["C:/Notes/a"]), "C:/Notes/a/b", false],
    [changed("C:/Notes", 2, ["C:/Notes/a"]), "C:/Notes", false],
    [changed("/", 2, ["/"], true), "/a", true],
  ])("%j affects %s: %s", async (payload, dir, expected) => {
    const feed = await freshFeed();
    expect(feed.affectsDir(payload, dir)).toBe(expected);
  });
});

describe("home file lists", () => {
  let fake: ReturnType<typeof installFakeShell>;
  let version = 1;
  beforeEach(() => {
    version = 1;
    fake = installFakeShell({
      home_files: (args) => ({ ok: { files: [(args as { root: string }).root + "-" + version], truncated: false, version } }),
      home_list_dir: { ok: [{ name: "a", path: "/h/a", is_dir: true }] },
      home_refresh: { err: { code: "NOT_IN_HOME", params: { path: "/x", root: "/h" } } },
    });
  });
  afterEach(() => fake.remove());

  const homeFilesCalls = () => fake.calls.filter((c) => c.cmd === "home_files").length;

  it("are fetched once until an event announces a newer version of that home", async () => {
    const feed = await freshFeed();
    expect(feed.peekHomeFiles("/h")).toBeNull();
    const first = await feed.getHomeFiles("/h");
    expect(await feed.getHomeFiles("/h")).toBe(first);
    expect(homeFilesCalls()).toBe(1);
    expect(feed.peekHomeFiles("/h")).toBe(first);

    fake.emit("ql:home-changed", changed("/other", 9));
    await feed.getHomeFiles("/h");
    expect(homeFilesCalls()).toBe(1);

    fake.emit("ql:home-changed", changed("/h", 1));  // not newer
    await feed.getHomeFiles("/h");
    expect(homeFilesCalls()).toBe(1);

    version = 2;
    fake.emit("ql:home-changed", changed("/h", 2));
    expect((await feed.getHomeFiles("/h")).files).toEqual(["/h-2"]);
    expect(homeFilesCalls()).toBe(2);
    expect(fake.listenerCount("ql:home-changed")).toBe(1);
  });

  it("an answer older than an event already seen is used once, then replaced", async () => {
    const feed = await freshFeed();
    await feed.getHomeFiles("/h");  // installs the listener
    fake.emit("ql:home-changed", changed("/h", 5));
    version = 3;  // a late answer
    expect((await feed.getHomeFiles("/h")).version).toBe(3);
    version = 5;
    expect((await feed.getHomeFiles("/h")).version).toBe(5);
    expect(homeFilesCalls()).toBe(3);
  });

  it("errors of home_files reach the caller", async () => {
    fake.remove();
    fake = installFakeShell({ home_files: { err: "boom" } });
    const feed = await freshFeed();
    await expect(feed.getHomeFiles("/h")).rejects.toBe("boom");
  });

  it("subscribers hear every event of every home until they unsubscribe", async () => {
    const feed = await freshFeed();
    const seen: HomeChanged[] = [];
    const stop = feed.homeChangedFeed.subscribe((p) => seen.push(p));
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
    const feed = await freshFeed();
    expect(await feed.listHomeDir("/h", "/h", { onError: "throw" })).toEqual([{ name: "a", path: "/h/a", is_dir: true }]);
    const log = vi.spyOn(console, "error").mockImplementation(() => {});
    await expect(feed.refreshHome("/h")).resolves.toBeUndefined();
    await feed.refreshHome("/h", "/h/a");
    expect(fake.calls.filter((c) => c.cmd === "home_refresh").map((c) => c.args)).toEqual([
      { root: "/h", dir: null },
      { root: "/h", dir: "/h/a" },
    ]);
    expect(log).toHaveBeenCalledTimes(2);
    log.mockRestore();
  });
});
