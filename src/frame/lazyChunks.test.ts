import { describe, expect, it } from "vitest";
import { LAZY_CHUNKS } from "../ground/lazy";

describe("the program's lazy modules", () => {
  it("are the thirteen in their registration order, ahead of any registered later", async () => {
    const m = await import("./lazyChunks");
    const program = [
      m.WorkspacePanel, m.Sidebar, m.OutlinePanel, m.AgentSidebar, m.ImageViewer, m.TerminalPanel, m.WhatsNew,
      m.SetupCard, m.TabBar, m.SettingsPanel, m.CheatSheet, m.FeedbackComposer, m.CommandPalette,
    ].map((c) => c.module);
    expect(LAZY_CHUNKS.slice(0, 13)).toEqual(program);
    expect(new Set(program).size).toBe(13);
    // The idle preload leaves the terminal alone to its first show.
    expect(program.filter((mod) => !mod.preload)).toEqual([m.TerminalPanel.module]);
    // Each loads to a component (the preload above has started them all).
    await Promise.all(program.map((mod) => mod.load()));
    expect(program.every((mod) => typeof mod.component === "function" || typeof mod.component === "object")).toBe(true);
  }, 30000);
});
