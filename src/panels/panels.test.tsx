import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { registerAppCommands } from "../frame/commands/register";
import { useOutlineItems } from "../editor/core/outline";
import type { HeadingEntry } from "../editor/syntax/headingEntry";
import HomesPanel from "./HomesPanel";
import ImageViewer from "./ImageViewer";
import OutlinePanel from "./OutlinePanel";
import { resetWorkspaceStore, useWorkspaceStore } from "../workspace/store";
import { makeWorld, type World } from "../workspace/testWorld";

const ws = () => useWorkspaceStore.getState();
let world: World;
let stopCommands: () => void = () => {};

beforeAll(() => {
  stopCommands = registerAppCommands({ setSoloMode: () => {}, getSoloMode: () => "live" });
});
afterAll(() => stopCommands());
beforeEach(() => {
  localStorage.clear();
  resetWorkspaceStore();
  world = makeWorld(["/work/Notes/a.md", "/backup/Notes/b.md", "/n/p.png", "/n/q.png"]);
});
afterEach(() => {
  cleanup();
  world.remove();
});

async function settle() {
  await act(async () => {
    for (let i = 0; i < 8; i++) await new Promise((r) => setTimeout(r, 0));
  });
}

describe("homes panel", () => {
  it("two homes named Notes show their parent hints; the entered one cannot be clicked; another is entered", async () => {
    await ws().enterHome("/work/Notes", { kind: "opened" });
    await ws().enterHome("/backup/Notes", { kind: "opened" });
    render(<HomesPanel />);
    const rows = [...document.querySelectorAll("[data-ql-home-row]")];
    expect(rows.map((r) => [r.getAttribute("data-ql-home-row"), r.querySelector("[data-ql-home-hint]")!.textContent])).toEqual([
      ["/work/Notes", "work"],
      ["/backup/Notes", "backup"],
    ]);
    const current = rows[1].querySelector("button")!;
    expect([rows[1].getAttribute("aria-current"), current.disabled]).toEqual(["true", true]);
    fireEvent.click(rows[0].querySelector("button")!);
    await settle();
    expect(ws().home.root).toBe("/work/Notes");
    expect(document.querySelector('[data-ql-home-row="/work/Notes"]')!.getAttribute("aria-current")).toBe("true");
  });

  it("removing a home that is not entered keeps the user in place", async () => {
    await ws().enterHome("/work/Notes", { kind: "opened" });
    await ws().enterHome("/backup/Notes", { kind: "opened" });
    render(<HomesPanel />);
    fireEvent.click(document.querySelector('[data-ql-home-row="/work/Notes"] [data-ql-home-remove]')!);
    await settle();
    expect(ws().home.root).toBe("/backup/Notes");
    expect([...document.querySelectorAll("[data-ql-home-row]")].map((r) => r.getAttribute("data-ql-home-row"))).toEqual([
      "/backup/Notes",
    ]);
  });
});

describe("outline panel", () => {
  it("says so without headings; indents a level-3 heading by 40 pixels", () => {
    act(() => useOutlineItems.getState().set([]));
    render(<OutlinePanel />);
    expect(screen.getByText("No headings in this document")).toBeTruthy();
    const h = (text: string, level: number, from: number) => ({ text, level, from }) as HeadingEntry;
    act(() => useOutlineItems.getState().set([h("Top", 1, 0), h("Deep", 3, 10)]));
    const rows = [...document.querySelectorAll<HTMLElement>("[data-ql-outline]")];
    expect(rows.map((r) => [r.textContent, r.style.paddingLeft])).toEqual([
      ["Top", "12px"],
      ["Deep", "40px"],
    ]);
  });
});

describe("image viewer", () => {
  it("shows the empty state without an image, then the active image fitted", async () => {
    render(<ImageViewer />);
    expect(screen.getByText("No image")).toBeTruthy();
    await act(() => ws().openPath("/n/p.png"));
    await act(() => ws().openPath("/n/q.png"));
    const img = document.querySelector("[data-ql-viewer-image]")!;
    expect([img.getAttribute("data-ql-viewer-image"), img.getAttribute("data-ql-viewer-zoom"), img.getAttribute("alt")]).toEqual([
      "/n/q.png",
      "fit",
      "q.png",
    ]);
    fireEvent.error(img);
    expect(screen.getByText("Can't show q.png")).toBeTruthy();
    act(() => ws().selectImage("/n/p.png"));
    expect(document.querySelector("[data-ql-viewer-image]")!.getAttribute("data-ql-viewer-image")).toBe("/n/p.png");
  });
});
