import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { resetWorkspaceStore, useWorkspaceStore } from "../workspace/store";
import { leftPeek } from "./leftPeek";
import { usePanelLayoutStore } from "../ground/layoutStore";
import { useIntercomStore } from "../ground/intercomStore";
import { closePanel, leftRegionToggle, revealAgentSidebar, togglePanel, togglePanelFold, togglePanelMaximize } from "./shellCommands";

function windowOf(width: number) {
  Object.defineProperty(document.body, "clientWidth", { value: width, configurable: true });
}

const open = ["home", "files", "outline"];

beforeEach(() => {
  resetWorkspaceStore();
  leftPeek.reset();
  usePanelLayoutStore.setState({ regionWidth: { left: 224, right: 320 } });
});
afterEach(() => leftPeek.reset());

describe("the left-region toggle", () => {
  it.each([
    // window, left docked, right open, pinned before, then: docked, shown, pinned
    ["docked: collapses", 1100, true, [], false, false, false, false],
    ["room to dock: docks", 1100, false, [], false, true, false, false],
    ["no room beside the right region: pins the peek", 1000, false, ["viewer"], false, false, true, true],
    ["pinned already: unpins and holds", 1000, false, ["viewer"], true, false, false, false],
    ["exactly enough room (1024 with both docked)", 1024, false, ["viewer"], false, true, false, false],
  ] as const)("%s", (_, width, docked, right, pinned, wantDocked, wantShown, wantPinned) => {
    windowOf(width);
    useWorkspaceStore.setState({
      regions: { left: { docked, open: [...open] }, right: { docked: right.length > 0, open: [...right] }, folded: [] },
    });
    if (pinned) leftPeek.pin();
    leftRegionToggle();
    expect([useWorkspaceStore.getState().regions.left.docked, leftPeek.get(), leftPeek.pinned()]).toEqual([wantDocked, wantShown, wantPinned]);
  });

  it("an unpinned peek is held: resting on the toggle does not reopen it", () => {
    windowOf(900);
    useWorkspaceStore.setState({ regions: { left: { docked: false, open: [...open] }, right: { docked: true, open: ["viewer"] }, folded: [] } });
    leftRegionToggle();
    leftRegionToggle();
    leftPeek.enter();
    expect(leftPeek.get()).toBe(false);
  });
});

describe("panel commands", () => {
  it("toggle, close, maximize and fold act only on panels of the right side", () => {
    const ran: string[] = [];
    togglePanel("viewer", (id) => ran.push(id));
    expect(useWorkspaceStore.getState().regions.right).toEqual({ docked: true, open: ["viewer"] });
    togglePanelMaximize("viewer");
    expect(useWorkspaceStore.getState().maximized).toEqual({ right: "viewer" });
    togglePanelMaximize("files");
    closePanel("files");
    closePanel("viewer");
    expect(useWorkspaceStore.getState().regions.right).toEqual({ docked: false, open: [] });
    togglePanelFold("viewer");
    expect(useWorkspaceStore.getState().windowFolded).toEqual(["home"]);
    togglePanelFold("home");
    expect(useWorkspaceStore.getState().windowFolded).toEqual([]);
    expect(ran).toEqual([]);
  });
});

describe("revealing the agent sidebar", () => {
  it("opens the intercom panel and asks the sidebar for the focus, each time", async () => {
    const before = useIntercomStore.getState().focusRequest;
    revealAgentSidebar();
    await vi.waitFor(() => expect(useIntercomStore.getState().focusRequest).toBe(before + 1));
    expect(useWorkspaceStore.getState().regions.right.open).toContain("intercom");
    revealAgentSidebar();
    await vi.waitFor(() => expect(useIntercomStore.getState().focusRequest).toBe(before + 2));
    expect(useIntercomStore.getState().open).toBe(true);
  });
});
