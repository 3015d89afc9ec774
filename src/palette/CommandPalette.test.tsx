import { act, cleanup, fireEvent, render } from "@testing-library/react";
import { afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { installFakeShell } from "../call/testShell";
import { soloMode } from "../editor/host/MainEditor";
import { resetWorkspaceStore, useWorkspaceStore } from "../workspace/store";
import { registerAppCommands } from "../frame/commands/register";
import { usePaletteStore } from "../commands/stores";
import CommandPalette from "./CommandPalette";

let fake: ReturnType<typeof installFakeShell>;
beforeAll(() => {
  Object.defineProperty(navigator, "platform", { value: "Linux x86_64", configurable: true });
  Element.prototype.scrollIntoView = () => {};
  // cmdk measures its list; jsdom has no layout to measure.
  globalThis.ResizeObserver ??= class {
    observe() {}
    unobserve() {}
    disconnect() {}
  } as unknown as typeof ResizeObserver;
  registerAppCommands(soloMode);
});
beforeEach(() => {
  localStorage.clear();
  fake = installFakeShell({
    home_files: { ok: { files: ["a.md", "b/a.png"], truncated: true, version: 1 } },
    paths_exist: (args) => ({ ok: (args as { paths: string[] }).paths.map(() => false) }),
    is_dir: { ok: false },
    "plugin:path|resolve_directory": { ok: "/home/u/" },
  });
});
afterEach(() => {
  cleanup();
  resetWorkspaceStore();
  fake.remove();
});

const input = () => document.querySelector<HTMLInputElement>("[data-ql-palette-input]")!;
const rows = () =>
  [...document.querySelectorAll<HTMLElement>("[data-ql-palette-row]")].map((r) => ({
    text: r.textContent,
    disabled: r.getAttribute("aria-disabled") === "true",
    selected: r.getAttribute("aria-selected") === "true",
  }));
const settle = () => act(() => new Promise((r) => setTimeout(r, 20)));

async function open(query: string, mode: "default" | "workspace" = "default") {
  usePaletteStore.setState({ open: true, initialQuery: query, mode });
  render(<CommandPalette />);
  await settle();
}

describe("the palette's input", () => {
  it("ArrowLeft and ArrowRight on an empty input switch to @ and >; a chip swaps the prefix", async () => {
    await open("");
    fireEvent.keyDown(input(), { key: "ArrowRight" });
    expect(input().value).toBe(">");
    fireEvent.change(input(), { target: { value: "" } });
    fireEvent.keyDown(input(), { key: "ArrowLeft" });
    expect(input().value).toBe("@");
    fireEvent.change(input(), { target: { value: ">word" } });
    fireEvent.click(document.querySelector("[data-ql-palette-chip=outline]")!);
    expect(input().value).toBe("@word");
    expect(document.querySelector("[data-ql-palette-chip=outline]")!.getAttribute("aria-pressed")).toBe("true");
    fireEvent.change(input(), { target: { value: "abc" } });
    fireEvent.keyDown(input(), { key: "ArrowRight" });
    expect(input().value).toBe("abc");
  });

  it("a truncated home list says so below its matches", async () => {
    useWorkspaceStore.setState({ home: { root: "/h", kind: "opened" } });
    await open("a");
    expect(rows().map((r) => r.text)).toEqual(["a.md", "a.pngb"]);
    expect(rows()[0].selected).toBe(true);
    expect(document.querySelector("[data-ql-palette-note]")!.textContent).toBe("Index incomplete — open a narrower folder");
  });

  it("a missing typed path is a disabled row that nothing selects", async () => {
    await open("~/none.md");
    expect(fake.calls.find((c) => c.cmd === "paths_exist" && (c.args as { paths: string[] }).paths[0] === "/home/u/none.md"))
      .toBeTruthy();
    expect(rows()).toEqual([{ text: "~/none.mdFile does not exist", disabled: true, selected: false }]);
    fireEvent.keyDown(input(), { key: "Enter" });
    expect(usePaletteStore.getState().open).toBe(true);
  });
});

describe("workspace mode", () => {
  const home = (root: string, lastActive: number) =>
    localStorage.setItem(
      "ql.home:" + root,
      JSON.stringify({ root, kind: "opened", tabs: [], activePath: null, expandedDirs: [], sidebar: { open: true, width: 224 }, addedAt: 1, lastActive }),
    );

  it("the current home is disabled, the next one is highlighted, Open Other Folder always follows", async () => {
    home("/w/a", 2);
    home("/w/b", 1);
    useWorkspaceStore.setState({ home: { root: "/w/a", kind: "opened" } });
    await open("", "workspace");
    expect(input().placeholder).toBe("Search workspaces");
    expect(document.querySelector("[data-ql-palette-chip]")).toBeNull();
    expect(rows()).toEqual([
      { text: "a/w/a", disabled: true, selected: false },
      { text: "b/w/b", disabled: false, selected: true },
      { text: "Open Other Folder…", disabled: false, selected: false },
    ]);
  });

  it("with only the current home nothing is highlighted", async () => {
    home("/w/a", 2);
    useWorkspaceStore.setState({ home: { root: "/w/a", kind: "opened" } });
    await open("", "workspace");
    expect(rows().map((r) => r.selected)).toEqual([false, false]);
    expect(rows()[1].text).toBe("Open Other Folder…");
  });
});
