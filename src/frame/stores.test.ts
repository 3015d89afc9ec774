import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeShell } from "../call/testShell";
import { useNotices } from "../call/notices";
import { getAppInfo, normalizeAppInfo, resetAppInfoForTests } from "../ground/appInfo";
import { createPanelLayoutStore } from "../ground/layoutStore";
import { createLeftPeek } from "./leftPeek";
import { toggleAlwaysOnTop, toggleMiniWindow } from "./windowOps";
import { useWindowStore } from "../ground/windowStore";
import { useDesktopFeatures } from "../ground/desktopFeatures";

const KEY = "ql.ui.panelLayout";

describe("layout store start-up", () => {
  beforeEach(() => localStorage.clear());

  it("reads a stored layout through the limits and writes nothing", () => {
    const text = JSON.stringify({
      regionWidth: { left: 1000, right: "wide" },
      stackRatios: { left: { home: 0, files: -2, outline: "3", x: null, y: 2.5 }, right: [1, 2] },
    });
    localStorage.setItem(KEY, text);
    const s = createPanelLayoutStore().getState();
    expect(s.regionWidth).toEqual({ left: 480, right: 320 });
    expect(s.stackRatios).toEqual({ left: { y: 2.5 }, right: {} });
    expect(localStorage.getItem(KEY)).toBe(text);
  });

  it.each([
    ["an array", "[300, 400]", { left: 224, right: 320 }],
    ["a non-object", "17", { left: 224, right: 320 }],
    ["a small left width", JSON.stringify({ regionWidth: { left: 100, right: 559.7 } }), { left: 180, right: 560 }],
  ])("%s is read as defaults, not rewritten", (_, text, widths) => {
    localStorage.setItem(KEY, text);
    expect(createPanelLayoutStore().getState().regionWidth).toEqual(widths);
    expect(localStorage.getItem(KEY)).toBe(text);
  });

  it("migrates the older widths once and writes the result at once", () => {
    localStorage.setItem("ql.home.active", "/n/notes");
    localStorage.setItem("ql.home:/n/notes", JSON.stringify({ sidebar: { open: true, width: 300 }, agentSidebar: { width: 400 } }));
    localStorage.setItem("ql.ui.sidebarWidth", "250");
    const s = createPanelLayoutStore().getState();
    expect(s.regionWidth).toEqual({ left: 300, right: 400 });
    expect(JSON.parse(localStorage.getItem(KEY)!)).toEqual({ regionWidth: { left: 300, right: 400 }, stackRatios: { left: {}, right: {} } });
    localStorage.setItem("ql.ui.sidebarWidth", "200");
    localStorage.removeItem("ql.home.active");
    expect(createPanelLayoutStore().getState().regionWidth).toEqual({ left: 300, right: 400 });
  });

  it("text that is not JSON counts as missing: migrated and written", () => {
    localStorage.setItem(KEY, "{oops");
    localStorage.setItem("ql.ui.sidebarWidth", "260");
    expect(createPanelLayoutStore().getState().regionWidth).toEqual({ left: 260, right: 320 });
    expect(JSON.parse(localStorage.getItem(KEY)!).regionWidth).toEqual({ left: 260, right: 320 });
  });

  it("falls back to the old sidebar width without a home record", () => {
    localStorage.setItem("ql.ui.sidebarWidth", "250");
    expect(createPanelLayoutStore().getState().regionWidth).toEqual({ left: 250, right: 320 });
  });

  it("writes the whole layout on every change and merges ratios", () => {
    const store = createPanelLayoutStore();
    store.getState().setRegionWidth("left", 300.2);
    store.getState().setStackRatios("left", { files: 2 });
    store.getState().setStackRatios("left", { outline: 3 });
    expect(JSON.parse(localStorage.getItem(KEY)!)).toEqual({
      regionWidth: { left: 300, right: 320 },
      stackRatios: { left: { files: 2, outline: 3 }, right: {} },
    });
  });
});

describe("leftPeek", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("opens 150 ms after entering, closes 300 ms after leaving, re-entering keeps it", () => {
    const p = createLeftPeek();
    const seen: boolean[] = [];
    p.subscribe(() => seen.push(p.get()));
    p.enter();
    vi.advanceTimersByTime(149);
    expect(p.get()).toBe(false);
    vi.advanceTimersByTime(1);
    expect(p.get()).toBe(true);
    p.leave();
    vi.advanceTimersByTime(299);
    p.enter();
    vi.advanceTimersByTime(1000);
    expect(p.get()).toBe(true);
    p.leave();
    vi.advanceTimersByTime(300);
    expect(p.get()).toBe(false);
    expect(seen).toEqual([true, false]);
  });

  it("a pinned peek ignores leaving; reset hides it; hold swallows the next enter", () => {
    const p = createLeftPeek();
    let n = 0;
    p.subscribe(() => n++);
    p.pin();
    expect([p.get(), p.pinned(), n]).toEqual([true, true, 1]);
    p.leave();
    vi.advanceTimersByTime(1000);
    expect(p.get()).toBe(true);
    p.reset();
    expect([p.get(), p.pinned(), n]).toEqual([false, false, 2]);
    p.hold();
    p.enter();
    vi.advanceTimersByTime(1000);
    expect(p.get()).toBe(false);
    p.leave();
    p.enter();
    vi.advanceTimersByTime(150);
    expect(p.get()).toBe(true);
  });
});

describe("window operations", () => {
  beforeEach(() => {
    useWindowStore.setState({ alwaysOnTop: false, miniFrom: null });
    useNotices.setState({ notices: [] } as never);
    // As on X11, where the page has heard the display allows it.
    useDesktopFeatures.setState({ windowPlacement: true });
  });

  it.each([
    ["keeping on top", toggleAlwaysOnTop, "Wayland does not let a program keep its own window on top", true],
    ["the mini window", toggleMiniWindow, "Wayland does not let a program place its own window", true],
    ["keeping on top, before the page has heard", toggleAlwaysOnTop, "Wayland does not let a program keep its own window on top", false],
    ["the mini window, before the page has heard", toggleMiniWindow, "Wayland does not let a program place its own window", false],
  ])("%s, where the display allows no placing, asks nothing of the window and says why", async (_, toggle, why, heard) => {
    useDesktopFeatures.setState({ windowPlacement: heard ? false : null });
    const fake = installFakeShell({ desktop_features: { ok: { trayHost: true, windowPlacement: false } } });
    await toggle();
    expect(fake.calls.map((c) => c.cmd)).toEqual(heard ? [] : ["desktop_features"]);
    expect(useNotices.getState().notices.map((n) => [n.kind, n.msg])).toEqual([["info", why]]);
    expect(useWindowStore.getState()).toMatchObject({ alwaysOnTop: false, miniFrom: null });
    fake.remove();
  });

  it("toggleAlwaysOnTop leaves the flag when the window refuses", async () => {
    const fake = installFakeShell({ "plugin:window|set_always_on_top": { err: "keeping a window above others needs X11" } });
    await expect(toggleAlwaysOnTop()).rejects.toBe("keeping a window above others needs X11");
    expect(useWindowStore.getState().alwaysOnTop).toBe(false);
    fake.remove();
  });

  it("toggleAlwaysOnTop asks for the negation and stores it", async () => {
    const fake = installFakeShell({ "plugin:window|set_always_on_top": { ok: null } });
    await toggleAlwaysOnTop();
    await toggleAlwaysOnTop();
    expect(fake.calls.map((c) => c.args)).toEqual([{ value: true }, { value: false }]);
    fake.remove();
  });

  it("the mini window unmaximises first and reads logical pixels", async () => {
    let maximized = true;
    const fake = installFakeShell({
      "plugin:window|is_fullscreen": { ok: false },
      "plugin:window|is_maximized": () => ({ ok: maximized }),
      "plugin:window|unmaximize": () => ((maximized = false), { ok: null }),
      "plugin:window|scale_factor": { ok: 2 },
      "plugin:window|outer_position": { ok: { x: 80, y: 100 } },
      "plugin:window|inner_size": { ok: { width: 1580, height: 1200 } },
      "plugin:window|set_size": { ok: null },
      "plugin:window|set_position": { ok: null },
    });
    await toggleMiniWindow();
    const ops = fake.calls.map((c) => c.cmd.replace("plugin:window|", ""));
    expect(ops.indexOf("unmaximize")).toBeLessThan(ops.indexOf("inner_size"));
    expect(fake.calls.filter((c) => c.cmd.endsWith("set_size") || c.cmd.endsWith("set_position")).map((c) => c.args)).toEqual([
      { value: { Logical: { width: 600, height: 480 } } },
      { value: { Logical: { x: 40, y: 50 } } },
    ]);
    expect(useWindowStore.getState().miniFrom).toEqual({ x: 40, y: 50, width: 790, height: 600 });
    fake.remove();
  });

  it("the mini window does nothing in full screen", async () => {
    const fake = installFakeShell({ "plugin:window|is_fullscreen": { ok: true } });
    await toggleMiniWindow();
    expect(fake.calls.map((c) => c.cmd)).toEqual(["plugin:window|is_fullscreen"]);
    fake.remove();
  });
});

describe("app info", () => {
  it.each([
    [null, { channel: "release", productName: "Quillory", updates: true }],
    [{ channel: "dev", productName: "Quillory" }, { channel: "dev", productName: "Quillory", updates: false }],
    [{ channel: "release", productName: "Quillory" }, { channel: "release", productName: "Quillory", updates: true }],
    [{ channel: "beta", productName: "X", updates: false }, { channel: "release", productName: "Quillory", updates: true }],
    [{ channel: "release", productName: "Q", updates: false }, { channel: "release", productName: "Q", updates: false }],
  ])("%j", (answer, want) => {
    expect(normalizeAppInfo(answer)).toEqual(want);
  });

  it("asks once per page; a failure gives the defaults and one console line", async () => {
    resetAppInfoForTests();
    const err = vi.spyOn(console, "error").mockImplementation(() => {});
    const fake = installFakeShell({ app_channel: { err: "boom" } });
    const [a, b] = await Promise.all([getAppInfo(), getAppInfo()]);
    expect(a).toEqual({ channel: "release", productName: "Quillory", updates: true });
    expect(b).toBe(a);
    expect(fake.calls.length).toBe(1);
    expect(err).toHaveBeenCalledTimes(1);
    err.mockRestore();
    fake.remove();
  });
});
