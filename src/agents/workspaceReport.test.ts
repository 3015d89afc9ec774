import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { useDocumentStore } from "../documents/store";
import { resetWorkspaceStore, useWorkspaceStore } from "../workspace/store";
import { makeWorld, type World } from "../workspace/testWorld";
import { startWorkspaceReport } from "./workspaceReport";

let world: World;
const reports = () => world.calls("report_workspace_state");

beforeEach(() => {
  vi.useFakeTimers();
  localStorage.clear();
  resetWorkspaceStore();
  world = makeWorld(["/n/a.md"], { extra: { report_workspace_state: { ok: null } } });
});
afterEach(() => {
  vi.useRealTimers();
  world.remove();
});

describe("startWorkspaceReport", () => {
  it("reports once at start, and ten changes within 50 ms as one report 100 ms after the first", async () => {
    const stop = startWorkspaceReport();
    await vi.advanceTimersByTimeAsync(100);
    expect(reports()).toEqual([{ folder: null, tabs: [], active: null }]);
    for (let i = 0; i < 10; i++) {
      useWorkspaceStore.setState({ tabs: [...useWorkspaceStore.getState().tabs, { path: `/n/${i}.md`, pinned: true, mode: "live" }] });
      await vi.advanceTimersByTimeAsync(5);
    }
    expect(reports()).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(49);
    expect(reports()).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(reports()).toHaveLength(2);
    expect((reports()[1] as { tabs: string[] }).tabs).toHaveLength(10);
    stop();
  });

  it("reads the home, the tabs and the open document when it runs", async () => {
    const stop = startWorkspaceReport();
    useWorkspaceStore.getState().setDefaultRoot("/n");
    await useWorkspaceStore.getState().enterHome("/n");
    await useWorkspaceStore.getState().openPath("/n/a.md", { pin: true });
    await vi.advanceTimersByTimeAsync(500);
    expect(reports().at(-1)).toEqual({ folder: "/n", tabs: ["/n/a.md"], active: "/n/a.md" });
    stop();
  });

  it("stopping clears a scheduled report and the subscriptions", async () => {
    const stop = startWorkspaceReport();
    stop();
    useDocumentStore.setState({ path: "/n/a.md" });
    await vi.advanceTimersByTimeAsync(500);
    expect(reports()).toEqual([]);
  });
});
