import { afterEach, describe, expect, it, vi } from "vitest";
import { normalizeZoom, readPref, recentFiles, UI_PREF_KEYS, writePref } from "./prefs";

afterEach(() => {
  vi.restoreAllMocks();
  localStorage.clear();
});

describe("readPref and writePref", () => {
  it("round-trip JSON values", () => {
    writePref(UI_PREF_KEYS.windowFolded, ["home"]);
    expect(localStorage.getItem("ql.ui.windowFolded")).toBe('["home"]');
    expect(readPref(UI_PREF_KEYS.windowFolded, [])).toEqual(["home"]);
  });

  it.each([
    ["missing", null],
    ["not JSON", "{oops"],
  ])("fall back when the value is %s", (_what, stored) => {
    if (stored !== null) localStorage.setItem("ql.ui.zoom", stored);
    expect(readPref("ql.ui.zoom", 1)).toBe(1);
  });

  it("fall back when reading throws and drop writes that throw", () => {
    vi.spyOn(Storage.prototype, "getItem").mockImplementation(() => {
      throw new DOMException("denied", "SecurityError");
    });
    vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new DOMException("full", "QuotaExceededError");
    });
    expect(readPref("ql.ui.outlineOverlayEnabled", true)).toBe(true);
    expect(() => writePref("ql.ui.zoom", 1.5)).not.toThrow();
    expect(recentFiles.read()).toEqual([]);
    expect(recentFiles.push("/a.md")).toEqual(["/a.md"]);
  });
});

describe("recent files", () => {
  it("keep a path once, at the front, and at most twenty", () => {
    recentFiles.push("/a.md");
    recentFiles.push("/b.md");
    expect(recentFiles.push("/a.md")).toEqual(["/a.md", "/b.md"]);
    for (let i = 0; i < 20; i++) recentFiles.push(`/f${i}.md`);
    const list = recentFiles.read();
    expect(list).toHaveLength(20);
    expect(list[0]).toBe("/f19.md");
    expect(list).not.toContain("/b.md");
  });

  it("drop stored entries that are not text, and a stored non-list", () => {
    localStorage.setItem("ql.ui.recentFiles", JSON.stringify(["/a.md", 3, null, "/b.md"]));
    expect(recentFiles.read()).toEqual(["/a.md", "/b.md"]);
    localStorage.setItem("ql.ui.recentFiles", '{"a":1}');
    expect(recentFiles.read()).toEqual([]);
  });
});

describe("content zoom", () => {
  it.each([
    [3, 2], [0.1, 0.5], [1.26, 1.3], [1, 1], [NaN, 1], [Infinity, 1], ["1.5", 1], [null, 1],
  ])("%j is used as %j", (stored, zoom) => {
    expect(normalizeZoom(stored)).toBe(zoom);
  });
});
