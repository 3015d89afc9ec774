import { afterEach, describe, expect, it, vi } from "vitest";
import type { LazyModule } from "../ground/lazy";
import { OutlinePanel, Sidebar, TabBar, TerminalPanel } from "./lazyChunks";
import { useWorkspaceStore } from "../workspace/store";
import { frameModules, frameModulesLoaded } from "./firstFrame";

const initial = useWorkspaceStore.getState();
afterEach(() => {
  useWorkspaceStore.setState(initial, true);
  vi.useRealTimers();
});

const tab = { path: "/h/note.md", mode: "live" } as unknown as (typeof initial.tabs)[number];

describe("the modules of the window's first frame", () => {
  it.each([
    ["no tab, no region", [], { left: { docked: false, open: [] }, right: { docked: false, open: [] } }, []],
    ["a tab", [tab], { left: { docked: false, open: [] }, right: { docked: false, open: [] } }, [TabBar.module]],
    ["a tab, the left region docked", [tab], { left: { docked: true, open: ["files", "outline"] }, right: { docked: false, open: [] } }, [TabBar.module, Sidebar.module, OutlinePanel.module]],
    ["the left region undocked, its panels left to its peek", [], { left: { docked: false, open: ["outline"] }, right: { docked: false, open: [] } }, []],
  ] as const)("%s", (_name, tabs, regions, expected) => {
    useWorkspaceStore.setState({ tabs: [...tabs], regions: { ...regions, left: { ...regions.left, open: [...regions.left.open] }, right: { ...regions.right, open: [...regions.right.open] }, folded: [] } });
    expect(frameModules()).toEqual(expected);
  });

  it("are waited for until loaded, and no longer than the limit when one never arrives", async () => {
    vi.useFakeTimers();
    useWorkspaceStore.setState({ tabs: [tab], regions: { left: { docked: false, open: [] }, right: { docked: false, open: [] }, folded: [] } });
    const mod = TabBar.module as LazyModule;
    const load = vi.spyOn(mod, "load").mockImplementation(() => new Promise(() => {}));
    const saved = mod.component;
    mod.component = null;
    let done = false;
    void frameModulesLoaded(500).then(() => (done = true));
    await vi.advanceTimersByTimeAsync(499);
    expect(done).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(done).toBe(true);
    expect(load).toHaveBeenCalledTimes(1);
    load.mockRestore();
    mod.component = saved;
  });

  it("resolve at once when every module the frame shows is loaded", async () => {
    useWorkspaceStore.setState({ tabs: [], regions: { left: { docked: false, open: [] }, right: { docked: true, open: ["terminal"] }, folded: [] } });
    const mod = TerminalPanel.module;
    const saved = mod.component;
    mod.component = () => null;
    const load = vi.spyOn(mod, "load");
    await frameModulesLoaded();
    expect(load).not.toHaveBeenCalled();
    load.mockRestore();
    mod.component = saved;
  });
});
