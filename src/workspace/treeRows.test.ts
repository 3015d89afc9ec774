import { describe, expect, it } from "vitest";
import type { DirEntry } from "./homeFeed";
import { flattenTree, revealScrollTop, rowIndexOf, visibleRange, type Creation, type Viewport } from "./treeRows";

const entry = (path: string, is_dir = false): DirEntry => ({ name: path.slice(path.lastIndexOf("/") + 1), path, is_dir });
const listings = new Map<string, DirEntry[]>([
  ["/h", [entry("/h/a", true), entry("/h/b", true), entry("/h/z.md")]],
  ["/h/a", [entry("/h/a/c", true), entry("/h/a/x.md")]],
  ["/h/a/c", [entry("/h/a/c/deep.md")]],
]);
const view = (scrollTop: number, height: number, offset = 0, rowHeight = 24): Viewport => ({ scrollTop, height, offset, rowHeight });

describe("flattenTree", () => {
  it.each<[string, string[], Creation | null, string[], string[]]>([
    ["nothing expanded", [], null, ["/h/a", "/h/b", "/h/z.md"], ["/h"]],
    ["a folder and its child", ["/h/a", "/h/a/c"], null, ["/h/a", "/h/a/c", "/h/a/c/deep.md", "/h/a/x.md", "/h/b", "/h/z.md"], ["/h", "/h/a", "/h/a/c"]],
    // An expanded folder under a collapsed one is not shown, nor listed.
    ["a child under a collapsed folder", ["/h/a/c"], null, ["/h/a", "/h/b", "/h/z.md"], ["/h"]],
    // An expanded folder not yet listed shows no rows but is a level to list.
    ["a folder not yet listed", ["/h/b"], null, ["/h/a", "/h/b", "/h/z.md"], ["/h", "/h/b"]],
    ["a creation first in its level", ["/h/a"], { dir: "/h/a", kind: "note" }, ["/h/a", "+/h/a", "/h/a/c", "/h/a/x.md", "/h/b", "/h/z.md"], ["/h", "/h/a"]],
    ["a creation in a level not listed", ["/h/b"], { dir: "/h/b", kind: "folder" }, ["/h/a", "/h/b", "/h/z.md"], ["/h", "/h/b"]],
  ])("%s", (_, open, creating, rows, levels) => {
    const out = flattenTree("/h", listings, new Set(open), creating);
    expect(out.rows.map((r) => (r.kind === "create" ? "+" + r.dir : r.entry.path))).toEqual(rows);
    expect(out.levels).toEqual(levels);
  });

  it("gives each row its depth and folder; no root, no rows", () => {
    const { rows } = flattenTree("/h", listings, new Set(["/h/a", "/h/a/c"]), null);
    expect(rows.map((r) => [r.depth, r.dir])).toEqual([[0, "/h"], [1, "/h/a"], [2, "/h/a/c"], [1, "/h/a"], [0, "/h"], [0, "/h"]]);
    expect(flattenTree("", listings, new Set(), null)).toEqual({ rows: [], levels: [] });
  });

  it("finds a path's row and a creation's row", () => {
    const { rows } = flattenTree("/h", listings, new Set(["/h/a"]), { dir: "/h/a", kind: "note" });
    expect([rowIndexOf(rows, "/h/a"), rowIndexOf(rows, "/h/a", true), rowIndexOf(rows, "/h/a/x.md"), rowIndexOf(rows, "/h/gone.md")]).toEqual([0, 1, 3, -1]);
  });
});

describe("visibleRange", () => {
  it.each<[string, Viewport, number, number, [number, number]]>([
    ["top of a long list", view(0, 240), 1000, 5, [0, 15]],
    ["scrolled to a row's edge", view(2400, 240), 1000, 5, [95, 115]],
    ["scrolled into a row", view(2410, 240), 1000, 5, [95, 116]],
    ["bottom of the list", view(23760, 240), 1000, 5, [985, 1000]],
    ["list shorter than the panel", view(0, 240), 4, 5, [0, 4]],
    ["empty list", view(0, 240), 0, 5, [0, 0]],
    ["no overscan", view(48, 240), 1000, 0, [2, 12]],
    // The list starts 100 px down the scrolled content (rows above it).
    ["list below other content", view(0, 240, 100), 1000, 0, [0, 6]],
    ["scrolled past content above", view(148, 240, 100), 1000, 0, [2, 12]],
    ["scrolled past the end", view(50000, 240), 1000, 5, [1000, 1000]],
    ["zero height panel", view(240, 0), 1000, 2, [8, 12]],
    ["no row height", view(0, 240, 0, 0), 1000, 2, [0, 0]],
  ])("%s", (_, v, count, overscan, [start, end]) => {
    expect(visibleRange(v, count, overscan)).toEqual({ start, end });
  });
});

describe("revealScrollTop", () => {
  it.each<[string, Viewport, number, number | null]>([
    ["a row in view stays", view(0, 240), 3, null],
    ["the last fully visible row stays", view(0, 240), 9, null],
    ["a row below comes up to the bottom edge", view(0, 240), 10, 24],
    ["a row far below", view(0, 240), 301, 302 * 24 - 240],
    ["a row above goes to the top edge", view(2400, 240), 50, 1200],
    ["a row cut at the top", view(2410, 240), 100, 2400],
    ["a row cut at the bottom", view(2410, 240), 110, 2424],
    ["the list's offset counts", view(0, 240, 100), 6, 100 + 7 * 24 - 240],
    ["the first row under content above", view(500, 240, 100), 0, 100],
    ["a panel shorter than a row shows the row's top", view(0, 10), 3, 72],
  ])("%s", (_, v, index, top) => {
    expect(revealScrollTop(v, index)).toBe(top);
  });
});
