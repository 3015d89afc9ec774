import { describe, expect, it } from "vitest";
import {
  capSwitchBudget,
  dragPair,
  emptyShows,
  emptyTier,
  miniWindowStep,
  naturalBounds,
  ratiosFromHeights,
  regionDragWidth,
  splitRegionSwitches,
  stackLayout,
  switchBudget,
} from "./layoutMath";

describe("regionDragWidth", () => {
  it.each([
    // side, target, window, other docked, width, collapse
    ["left", 400, 1000, 320, 200, false],
    ["left", 150, 1000, 320, 180, true],
    ["left", 179.6, 1400, 0, 180, true],
    ["left", 300.4, 1400, 0, 300, false],
    ["left", 600, 1400, 0, 480, false],
    ["right", 200, 1400, 224, 260, false],
    ["right", 700, 1000, 0, 520, false],
    ["left", 300, 500, 0, 180, false],
  ] as const)("%s to %d in %d beside %d", (side, t, w, other, width, collapse) => {
    expect(regionDragWidth(side, t, w, other)).toEqual({ width, collapse });
  });
});

describe("panel stack", () => {
  it("dragPair keeps the total and both minima", () => {
    expect(dragPair(300, 200, -250, 96, 72)).toEqual([96, 404]);
    expect(dragPair(300, 200, 250, 96, 72)).toEqual([428, 72]);
    expect(dragPair(300, 200, 20, 96, 72)).toEqual([320, 180]);
    expect(dragPair(50, 40, 10, 96, 72)).toEqual([50, 40]);
  });

  it("stackLayout gives mean ratios to the unset and inert handles around a fold", () => {
    const l = stackLayout(["home", "files", "outline"], new Set(["files"]), { home: 2, outline: 4, files: -1 });
    expect(l.map((e) => [e.ratio, e.grow, e.handle])).toEqual([
      [2, 2, false],
      [3, 0, false],
      [4, 4, false],
    ]);
    expect(stackLayout(["a", "b"], new Set(), {}).map((e) => [e.ratio, e.handle])).toEqual([
      [1, false],
      [1, true],
    ]);
  });

  it("ratiosFromHeights: open panels take their heights, folded keep their share in pixels", () => {
    const r = ratiosFromHeights(["home", "files", "outline"], new Set(["home"]), { home: 1, files: 1, outline: 1 }, [28, 400, 200]);
    expect(r).toEqual({ home: 300, files: 400, outline: 200 });
    expect(ratiosFromHeights(["a"], new Set(), {}, [0])).toEqual({ a: 1 });
  });

  it("naturalBounds", () => {
    expect(naturalBounds(96, undefined)).toEqual({ min: 96 });
    expect(naturalBounds(96, 50)).toEqual({ min: 50, max: 50 });
    expect(naturalBounds(96, 300)).toEqual({ min: 96, max: 300 });
    expect(naturalBounds(96, -5)).toEqual({ min: 0, max: 0 });
  });
});

describe("region switches", () => {
  it.each([
    [516, ["viewer"], ["viewer"], []],
    [0, ["viewer"], [], ["viewer"]],
    [64, ["a", "b", "c"], ["a"], ["b", "c"]],
    [96, ["a", "b", "c"], ["a", "b", "c"], []],
    [31, ["a"], [], ["a"]],
  ])("budget %d", (budget, cands, shown, overflow) => {
    expect(splitRegionSwitches(cands, budget)).toEqual({ shown, overflow });
  });
  it("budget of the full bar", () => {
    expect(switchBudget(1100, 224)).toBe(516);
    expect(switchBudget(300, 0)).toBe(0);
  });
  it("a capped budget splits the switches as the budget does, and stays put while the split does", () => {
    const cands = ["a", "b", "c"];
    for (let budget = 0; budget <= 200; budget++) {
      expect(splitRegionSwitches(cands, capSwitchBudget(budget, cands.length))).toEqual(splitRegionSwitches(cands, budget));
    }
    expect([96, 97, 300, 516].map((b) => capSwitchBudget(b, 3))).toEqual([96, 96, 96, 96]);
    expect([63, 64, 95].map((b) => capSwitchBudget(b, 3))).toEqual([32, 64, 64]);
    expect(capSwitchBudget(516, 0)).toBe(0);
  });
});

describe("PanelEmpty tiers", () => {
  it.each([
    [200, 0, "full"],
    [149, 0, "compact"],
    [200, 2, "compact"],
    [164, 2, "compact"],
    [150, 2, "minimal"],
    [300, 2, "full"],
  ] as const)("%d px with %d choices", (h, c, tier) => {
    expect(emptyTier(h, c)).toBe(tier);
  });

  it("spends a small budget on the hint first, then the secondary block, then the title", () => {
    expect(emptyShows(140, 0, "compact", true)).toEqual({ icon: false, hint: true, secondary: true, title: false });
    expect(emptyShows(100, 0, "compact", true)).toEqual({ icon: false, hint: true, secondary: false, title: true });
    expect(emptyShows(100, 0, "compact", false)).toEqual({ icon: false, hint: true, secondary: false, title: true });
    expect(emptyShows(60, 0, "compact", false)).toEqual({ icon: false, hint: false, secondary: false, title: false });
    expect(emptyShows(150, 2, "minimal", false)).toEqual({ icon: false, hint: true, secondary: false, title: true });
  });
});

describe("miniWindowStep", () => {
  const big = { x: 40, y: 50, width: 790, height: 600 };
  it.each([
    ["shrinks and remembers", big, null, { x: 40, y: 50, width: 600, height: 480 }, big],
    ["restores within a pixel", { x: 40, y: 50, width: 600.8, height: 479 }, big, big, null],
    ["a resized mini window shrinks again", { x: 10, y: 10, width: 640, height: 480 }, big, { x: 10, y: 10, width: 600, height: 480 }, { x: 10, y: 10, width: 640, height: 480 }],
    ["a mini window with nothing remembered stays", { x: 1, y: 2, width: 600, height: 480 }, null, { x: 1, y: 2, width: 600, height: 480 }, { x: 1, y: 2, width: 600, height: 480 }],
  ])("%s", (_, cur, from, target, remember) => {
    expect(miniWindowStep(cur, from)).toEqual({ target, remember });
  });
});
