import { cleanup, render } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { resetWorkspaceStore, useWorkspaceStore } from "../workspace/store";

// Every panel's content is a scroll body, as the real panels' are.
vi.mock("./lazy", async () => {
  const { PanelScroll } = await import("./PanelParts");
  const Content = () => (
    <PanelScroll>
      <p>rows</p>
    </PanelScroll>
  );
  return { WorkspacePanel: Content, Sidebar: Content, OutlinePanel: Content, AgentSidebar: Content, ImageViewer: Content, TerminalPanel: Content };
});

const { PanelStack } = await import("./PanelStack");

afterEach(() => {
  cleanup();
  resetWorkspaceStore();
});

const cards = () =>
  [...document.querySelectorAll("[data-ql-panel]")].map((c) => [c.getAttribute("data-ql-panel"), c.getAttribute("data-ql-panel-state")]);
const splits = () => [...document.querySelectorAll("[data-ql-split=y]")].map((s) => s.hasAttribute("data-ql-split-inert"));

describe("panel stack", () => {
  it("settles with scroll bodies reporting their heights, and re-renders without looping", () => {
    const errors = vi.spyOn(console, "error").mockImplementation(() => {});
    const { rerender } = render(<PanelStack side="left" ids={["home", "files", "outline"]} />);
    rerender(<PanelStack side="left" ids={["home", "files", "outline"]} />);
    expect(errors).not.toHaveBeenCalled();
    // `home` starts folded at window scope: its card is a head and both splitters beside it are inert.
    expect(cards()).toEqual([
      ["home", "folded"],
      ["files", "open"],
      ["outline", "open"],
    ]);
    expect(splits()).toEqual([true, false]);
    errors.mockRestore();
  });

  it("a maximized panel alone grows, the others show their heads and no splitter stands between", () => {
    useWorkspaceStore.setState({ maximized: { right: "viewer" } });
    render(<PanelStack side="right" ids={["intercom", "viewer", "terminal"]} />);
    expect(cards()).toEqual([
      ["intercom", "head"],
      ["viewer", "maximized"],
      ["terminal", "head"],
    ]);
    expect(splits()).toEqual([]);
  });

});
