import { describe, expect, it } from "vitest";
import {
  closablePanels,
  defaultRegions,
  EMPTY_REGIONS,
  panelActions,
  panelById,
  panelLayoutFor,
  panelOrder,
  readWindowFolded,
  regionModes,
  restoreRegions,
  withLeftDocked,
  withPanelFolded,
  withPanelOpen,
  wouldLeftDock,
  clampRegionWidth,
  leftToggleAction,
  type PanelRegions,
} from "./panelModel";

const ctx = { homeRoot: "/n/notes" };

describe("regionModes", () => {
  it.each([
    // window, left, right, expected left, expected right
    [1100, 224, 320, "docked", "docked"],
    [1000, 224, 320, "floating", "docked"],
    [700, null, 320, "hidden", "floating"],
    [800, null, 320, "docked", "docked"],
    [704, 224, null, "docked", "hidden"],
    [703, 224, null, "floating", "hidden"],
    [600, 224, 320, "floating", "floating"],
  ] as const)("%i px with %s / %s", (w, left, right, l, r) => {
    const m = regionModes(w, { left, right });
    expect(m.left).toBe(left === null ? "hidden" : l);
    expect(m.right).toBe(r);
  });

  it("exactly 480 px of content keeps both docked", () => {
    expect(regionModes(480 + 224 + 320, { left: 224, right: 320 })).toEqual({ left: "docked", right: "docked" });
    expect(regionModes(479 + 224 + 320, { left: 224, right: 320 }).left).toBe("floating");
  });
});

describe("restoreRegions", () => {
  it.each<[string, unknown, { sidebarOpen?: unknown; agentOpen?: unknown } | null, PanelRegions]>([
    [
      "right docked with no panels restores undocked",
      { left: { docked: true, open: ["files"] }, right: { docked: true, open: [] }, folded: [] },
      null,
      { left: { docked: true, open: ["home", "files", "outline"] }, right: { docked: false, open: [] }, folded: [] },
    ],
    [
      "an empty left list still opens the three left panels",
      { left: { docked: false, open: [] }, right: { docked: false, open: ["viewer", "bogus", "files"] }, folded: ["files", "home", "viewer"] },
      null,
      { left: { docked: false, open: ["home", "files", "outline"] }, right: { docked: true, open: ["viewer"] }, folded: ["files"] },
    ],
    [
      "the older fields decide when a side is invalid",
      { left: { docked: "yes", open: [] }, right: { docked: false, open: [] } },
      { sidebarOpen: true, agentOpen: true },
      { left: { docked: true, open: ["home", "files", "outline"] }, right: { docked: true, open: ["intercom"] }, folded: [] },
    ],
    ["nothing stored", undefined, null, { left: { docked: false, open: ["home", "files", "outline"] }, right: { docked: false, open: [] }, folded: [] }],
  ])("%s", (_, stored, legacy, want) => {
    expect(restoreRegions(stored, legacy, ctx)).toEqual(want);
  });
});

describe("record operations", () => {
  const docked = restoreRegions({ left: { docked: true, open: [] }, right: { docked: false, open: [] } }, null, ctx);

  it("opening a right panel docks the side, closing the last undocks it", () => {
    const opened = withPanelOpen(docked, "viewer", true);
    expect(opened.right).toEqual({ docked: true, open: ["viewer"] });
    expect(withPanelOpen(opened, "viewer", false).right).toEqual({ docked: false, open: [] });
  });

  it("closing a left panel or naming no panel changes nothing", () => {
    expect(withPanelOpen(docked, "files", false)).toBe(docked);
    expect(withPanelOpen(docked, "nope", true)).toBe(docked);
  });

  it("opening an open left panel docks an undocked side", () => {
    const undocked = withLeftDocked(docked, false);
    expect(undocked.left.docked).toBe(false);
    expect(withPanelOpen(undocked, "outline", true).left.docked).toBe(true);
  });

  it("an empty left side stays undocked", () => {
    expect(withLeftDocked(EMPTY_REGIONS, true).left.docked).toBe(false);
  });

  it("folding picks the scope's list and leaves the other the same array", () => {
    const lists = { regions: docked, window: [] as string[] };
    const home = withPanelFolded(lists, "home", true);
    expect(home.window).toEqual(["home"]);
    expect(home.regions).toBe(docked);
    const files = withPanelFolded(lists, "files", true);
    expect(files.regions.folded).toEqual(["files"]);
    expect(files.window).toBe(lists.window);
    expect(withPanelFolded(lists, "viewer", true)).toBe(lists);
    expect(withPanelFolded(files, "files", true)).toBe(files);
  });

  it("the stored window-fold list keeps titled window-scope panels only", () => {
    expect(readWindowFolded(["files", "home", "viewer", "ghost"])).toEqual(["home"]);
    expect(readWindowFolded([])).toEqual([]);
    expect(readWindowFolded("home")).toEqual(["home"]);
    expect(readWindowFolded(null)).toEqual(["home"]);
  });

  it("default record", () => {
    expect(defaultRegions(ctx)).toEqual({ left: { docked: false, open: ["home", "files", "outline"] }, right: { docked: false, open: [] }, folded: [] });
  });
});

describe("lookups and layout", () => {
  it("orders ids and lists closable panels and actions", () => {
    expect(panelOrder(["viewer", "files", "x", "home", "files"])).toEqual(["home", "files", "viewer"]);
    expect(closablePanels().map((p) => p.id)).toEqual(["intercom", "viewer", "terminal"]);
    expect(panelActions(panelById("viewer")!, { add: true })).toEqual(["add", "maximize", "close"]);
    expect(panelActions(panelById("files")!, { add: true })).toEqual([]);
    expect(panelById("home")!.summary!({ homeRoot: "/n/notes/" })).toBe("notes");
  });

  it("clamps widths", () => {
    expect([clampRegionWidth("left", 1000), clampRegionWidth("left", 100), clampRegionWidth("left", NaN), clampRegionWidth("right", 300.6)]).toEqual([480, 180, 224, 301]);
  });

  it("hides unavailable panels and sides without shown panels", () => {
    const r: PanelRegions = { left: { docked: true, open: ["home", "files", "outline"] }, right: { docked: true, open: ["intercom"] }, folded: [] };
    const l = panelLayoutFor(1100, r, { left: 224, right: 320 });
    expect(l).toEqual({ left: "docked", right: "hidden", windowWidth: 1100, shown: { left: ["home", "files", "outline"], right: [] } });
  });

  it("left toggle decision", () => {
    expect(wouldLeftDock(1024, 224, 320)).toBe(true);
    expect(wouldLeftDock(1023, 224, 320)).toBe(false);
    expect(wouldLeftDock(704, 224, 0)).toBe(true);
    expect(leftToggleAction(true, false, true)).toBe("collapse");
    expect(leftToggleAction(false, true, true)).toBe("dock");
    expect(leftToggleAction(false, false, true)).toBe("unpin");
    expect(leftToggleAction(false, false, false)).toBe("pin");
  });
});
