import { act, cleanup, render } from "@testing-library/react";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { soloMode } from "../editor/host/MainEditor";
import { registerAppCommands } from "../frame/commands/register";
import { usePaletteStore } from "../commands/stores";
import CommandPalette from "../palette/CommandPalette";
import HomesPanel from "../panels/HomesPanel";
import { resetWorkspaceStore, useWorkspaceStore } from "../workspace/store";
import { makeWorld, type World } from "../workspace/testWorld";
import { applyLit, litHomeSource, resetAttention, setLitHomeSource } from "./attention";

const ws = () => useWorkspaceStore.getState();
let world: World;
let stopCommands: () => void = () => {};

beforeAll(async () => {
  Element.prototype.scrollIntoView = () => {};
  globalThis.ResizeObserver ??= class {
    observe() {}
    unobserve() {}
    disconnect() {}
  } as unknown as typeof ResizeObserver;
  stopCommands = registerAppCommands(soloMode);
});
afterAll(() => stopCommands());
beforeEach(async () => {
  localStorage.clear();
  resetWorkspaceStore();
  resetAttention();
  world = makeWorld(["/a/x.md", "/b/y.md"]);
  await ws().enterHome("/b", { kind: "opened" });
  await ws().enterHome("/a", { kind: "opened" });
  setLitHomeSource(litHomeSource);
});
afterEach(() => {
  cleanup();
  setLitHomeSource(null);
  world.remove();
});

const settle = () => act(() => new Promise((r) => setTimeout(r, 20)));
const dotted = (rowSelector: string, attr: string) =>
  [...document.querySelectorAll(rowSelector)]
    .filter((r) => r.querySelector('[data-ql-agent-dot="attention"]'))
    .map((r) => r.getAttribute(attr) ?? r.textContent);

describe("the attention dot in the home lists", () => {
  it("the homes panel shows it beside a lit home only, until that home is entered", async () => {
    render(<HomesPanel />);
    expect(dotted("[data-ql-home-row]", "data-ql-home-row")).toEqual([]);
    act(() => applyLit({ kind: "lit", home: "/b" }, "/a"));
    expect(dotted("[data-ql-home-row]", "data-ql-home-row")).toEqual(["/b"]);
    act(() => applyLit({ kind: "enter", home: "/b" }, "/b"));
    expect(dotted("[data-ql-home-row]", "data-ql-home-row")).toEqual([]);
  });

  it("the palette's homes rows show it beside a lit home only", async () => {
    act(() => applyLit({ kind: "lit", home: "/b" }, "/a"));
    usePaletteStore.setState({ open: true, initialQuery: "", mode: "workspace" });
    render(<CommandPalette />);
    await settle();
    const rows = [...document.querySelectorAll("[data-ql-palette-row]")];
    const withDot = rows.filter((r) => r.querySelector('[data-ql-agent-dot="attention"]')).map((r) => r.textContent);
    expect(withDot).toHaveLength(1);
    expect(withDot[0]).toContain("/b");
  });
});
