import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { installFakeShell } from "../call/testShell";
import { isWatched, listenWatchPresence, watchPresenceStore } from "./presence";

const store = () => watchPresenceStore.getState();
let shell: ReturnType<typeof installFakeShell>;
beforeEach(() => {
  watchPresenceStore.setState({ presence: {} });
  shell = installFakeShell();
});
afterEach(() => shell.remove());

describe("watch presence", () => {
  it.each<[string, Array<[string, number]>, Record<string, number>]>([
    ["a positive count is stored", [["/a.md", 2]], { "/a.md": 2 }],
    ["a negative count removes", [["/a.md", 2], ["/a.md", -1]], {}],
    ["zero removes", [["/a.md", 1], ["/b.md", 1], ["/a.md", 0]], { "/b.md": 1 }],
    ["a count for an unknown path below 1 adds nothing", [["/a.md", -3]], {}],
  ])("%s", (_name, updates, expected) => {
    for (const [path, count] of updates) store().apply({ path, count });
    expect(store().presence).toEqual(expected);
  });

  it("the same count twice changes the store once", () => {
    let changes = 0;
    const stop = watchPresenceStore.subscribe(() => changes++);
    store().apply({ path: "/a.md", count: 2 });
    store().apply({ path: "/a.md", count: 2 });
    stop();
    expect(changes).toBe(1);
  });

  it("isWatched holds for a count above zero only", () => {
    expect(isWatched({ "/a.md": 1 }, "/a.md")).toBe(true);
    expect(isWatched({ "/a.md": 1 }, "/A.md")).toBe(false);
    expect(isWatched({}, "/a.md")).toBe(false);
  });

  it("follows the shell's event until removed; ill-formed payloads are dropped", () => {
    const stop = listenWatchPresence();
    shell.emit("ql:watch-presence", { path: "/a.md", count: 2 });
    shell.emit("ql:watch-presence", { count: 5 });
    shell.emit("ql:watch-presence", null);
    expect(store().presence).toEqual({ "/a.md": 2 });
    stop();
    shell.emit("ql:watch-presence", { path: "/a.md", count: -1 });
    expect(store().presence).toEqual({ "/a.md": 2 });
  });
});
