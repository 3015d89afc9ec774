import { describe, expect, it } from "vitest";
import { dropGap, fitPanelTabs, inDropBand, markerX, noteFileName, reorderTarget, tabScrollEdges, validateTabName } from "./tabMath";

const view = (f: ReturnType<typeof fitPanelTabs>) => ({
  tabs: f.tabs.map((t) => [t.index, Math.round(t.width * 100) / 100, t.close, t.faded]),
  overflow: f.overflow,
});

describe("fitPanelTabs", () => {
  it.each([
    ["300 px, three 40 px labels: all with close buttons", 300, [40, 40, 40], 1, { tabs: [[0, 76, true, false], [1, 76, true, false], [2, 76, true, false]], overflow: false }],
    ["200 px: only the active keeps its close button", 200, [40, 40, 40], 1, { tabs: [[0, 52, false, false], [1, 76, true, false], [2, 52, false, false]], overflow: false }],
    ["150 px: only the active tab and the overflow button", 150, [40, 40, 40], 1, { tabs: [[1, 76, true, false]], overflow: true }],
    ["one long tab in 100 px: faded, with close", 100, [300], 0, { tabs: [[0, 100, true, true]], overflow: false }],
    ["one long tab in 70 px: no close, no overflow", 70, [300], 0, { tabs: [[0, 70, false, true]], overflow: false }],
    ["several tabs too narrow for the active at its minimum", 100, [300, 300, 300], 2, { tabs: [[2, 72, false, true]], overflow: true }],
    ["a negative width counts as none", -5, [10], 0, { tabs: [[0, 0, false, true]], overflow: false }],
  ])("%s", (_, available, labels, active, want) => {
    expect(view(fitPanelTabs({ available, labels, active }))).toEqual(want);
  });

  it("shares a cap between 88 and 160 when every tab keeps its close button", () => {
    const f = fitPanelTabs({ available: 300, labels: [200, 200, 20], active: 0 });
    expect(view(f)).toEqual({ tabs: [[0, 122, true, true], [1, 122, true, true], [2, 56, true, false]], overflow: false });
  });

  it("the window of tabs ends at the active one, or starts at the first", () => {
    const labels = [40, 40, 40, 40, 40, 40];
    expect(fitPanelTabs({ available: 200, labels, active: 4 }).tabs.map((t) => t.index)).toEqual([3, 4]);
    expect(fitPanelTabs({ available: 200, labels, active: 0 }).tabs.map((t) => t.index)).toEqual([0, 1]);
    expect(fitPanelTabs({ available: 200, labels, active: 99 }).tabs.map((t) => t.index)).toEqual([4, 5]);
    expect(fitPanelTabs({ available: 200, labels: [], active: 0 })).toEqual({ tabs: [], overflow: false });
  });
});

describe("document tab bar", () => {
  const rects = [
    { left: 0, right: 100 },
    { left: 104, right: 204 },
    { left: 208, right: 308 },
  ];
  it("drop gaps, marker and target", () => {
    expect([dropGap(rects, -10), dropGap(rects, 60), dropGap(rects, 300), dropGap(rects, 400)]).toEqual([0, 1, 3, 3]);
    expect([markerX(rects, 0), markerX(rects, 1), markerX(rects, 3)]).toEqual([0, 102, 308]);
    // the first of three dragged after the third lands at index 2
    expect(reorderTarget(0, dropGap(rects, 320))).toBe(2);
    expect(reorderTarget(2, 0)).toBe(0);
    expect([inDropBand(30 + 24, 0, 30), inDropBand(30 + 25, 0, 30), inDropBand(-24, 0, 30)]).toEqual([true, false, true]);
  });

  it("scroll edges", () => {
    expect(tabScrollEdges(0, 300, 900)).toEqual({ hasLeft: false, hasRight: true, overflowing: true });
    expect(tabScrollEdges(600, 300, 900)).toEqual({ hasLeft: true, hasRight: false, overflowing: true });
    expect(tabScrollEdges(0, 300, 300)).toEqual({ hasLeft: false, hasRight: false, overflowing: false });
  });
});

describe("tab rename", () => {
  it.each([
    ["notes", "Notes.md", ["Notes.md", "NOTES.md"], "An entry with this name already exists"],
    ["Notes", "Notes.md", ["Notes.md", "NOTES.md"], null],
    ["a/b", "Notes.md", ["Notes.md"], "Name cannot contain / or :"],
    ["c:d.md", "Notes.md", [], "Name cannot contain / or :"],
    ["   ", "Notes.md", [], "Name cannot be empty"],
    ["notes.md", "Notes.md", ["Notes.md"], null],
    ["Ideas.txt", "Notes.md", ["Notes.md", "ideas.TXT"], "An entry with this name already exists"],
  ])("%j", (text, current, siblings, message) => {
    expect(validateTabName(text, current, siblings)).toBe(message);
  });

  it("note file names", () => {
    expect(["a", " a.txt ", "a.", "a..", ".md", "v1.2"].map(noteFileName)).toEqual(["a.md", "a.txt", "a..md", "a...md", ".md", "v1.2"]);
  });
});
