import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeShell } from "../call/testShell";
import {
  applyEffectiveTheme, currentEffectiveTheme, onEffectiveThemeChange, THEME_MIRROR_KEY, toggleTheme, watchWindowTheme,
  WINDOW_THEME_COMMAND, WINDOW_THEME_EVENT,
} from "./theme";

const settle = () => new Promise((r) => setTimeout(r, 0));

beforeEach(() => {
  document.documentElement.classList.remove("dark");
  localStorage.clear();
});
afterEach(() => vi.restoreAllMocks());

describe("effective theme", () => {
  it("toggles the root class, mirrors the value and tells subscribers", () => {
    const seen: string[] = [];
    const off = onEffectiveThemeChange((t) => seen.push(t));
    applyEffectiveTheme("dark");
    expect(currentEffectiveTheme()).toBe("dark");
    expect(localStorage.getItem(THEME_MIRROR_KEY)).toBe("dark");
    applyEffectiveTheme("light");
    off();
    applyEffectiveTheme("dark");
    expect(seen).toEqual(["dark", "light"]);
  });

  it("survives a storage that refuses writes", () => {
    vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new DOMException("full", "QuotaExceededError");
    });
    applyEffectiveTheme("dark");
    expect(document.documentElement.classList.contains("dark")).toBe(true);
  });
});

describe("watchWindowTheme", () => {
  it("does nothing outside the shell", () => {
    const stop = watchWindowTheme();
    stop();
    expect(localStorage.getItem(THEME_MIRROR_KEY)).toBeNull();
  });

  it("applies the window's answer, follows its changes and stops when asked", async () => {
    const fake = installFakeShell({ [WINDOW_THEME_COMMAND]: { ok: "dark" } });
    const stop = watchWindowTheme();
    await settle();
    expect(currentEffectiveTheme()).toBe("dark");
    fake.emit(WINDOW_THEME_EVENT, "light");
    expect(currentEffectiveTheme()).toBe("light");
    expect(localStorage.getItem(THEME_MIRROR_KEY)).toBe("light");
    stop();
    expect(fake.listenerCount(WINDOW_THEME_EVENT)).toBe(0);
    fake.emit(WINDOW_THEME_EVENT, "dark");
    expect(currentEffectiveTheme()).toBe("light");
    fake.remove();
  });

  it("logs a failed query and keeps the class the page started with", async () => {
    const err = vi.spyOn(console, "error").mockImplementation(() => {});
    document.documentElement.classList.add("dark");
    const fake = installFakeShell({ [WINDOW_THEME_COMMAND]: { err: "window gone" } });
    const stop = watchWindowTheme();
    await settle();
    expect(currentEffectiveTheme()).toBe("dark");
    expect(err.mock.calls[0]).toEqual(["[qlr] read window theme:", "window gone"]);
    stop();
    fake.remove();
  });

  it("an unsubscribe before an asynchronous registration removes the listener once registered", async () => {
    const fake = installFakeShell({ [WINDOW_THEME_COMMAND]: { ok: "light" } });
    const q = (window as unknown as { __QUILLORY__: { listen: (...a: unknown[]) => unknown } }).__QUILLORY__;
    const sync = q.listen.bind(q);
    q.listen = (...a: unknown[]) => Promise.resolve().then(() => sync(...a));
    const stop = watchWindowTheme();
    stop();
    await settle();
    expect(fake.listenerCount(WINDOW_THEME_EVENT)).toBe(0);
    fake.remove();
  });
});

describe("toggleTheme", () => {
  it.each([
    ["dark", "light"],
    ["light", "dark"],
  ])("with the window %s it stores %s", async (shown, stored) => {
    const fake = installFakeShell({ [WINDOW_THEME_COMMAND]: { ok: shown }, patch_settings: { ok: {} } });
    await toggleTheme();
    expect(fake.calls.find((c) => c.cmd === "patch_settings")?.args).toEqual({ patch: { theme: stored } });
    fake.remove();
  });
});
