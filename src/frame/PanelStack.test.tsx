import { act, cleanup, render } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { resetWorkspaceStore, useWorkspaceStore } from "../workspace/store";

const contentRenders = vi.hoisted(() => ({ n: 0 }));

// Every panel's content is a scroll body, as the real panels' are.
vi.mock("./lazyChunks", async () => {
  const { PanelScroll } = await import("../parts/PanelParts");
  const { useWorkspaceStore } = await import("../workspace/store");
  const Content = () => {
    useWorkspaceStore((s) => s.workspaceListVersion);
    contentRenders.n++;
    return (
      <PanelScroll>
        <p>rows</p>
      </PanelScroll>
    );
  };
  return { WorkspacePanel: Content, Sidebar: Content, OutlinePanel: Content, AgentSidebar: Content, ImageViewer: Content, TerminalPanel: Content };
});

const { PanelStack } = await import("./PanelStack");

afterEach(() => {
  cleanup();
  resetWorkspaceStore();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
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

  it("with a resize observer, a body's new height reaches its card's bounds without re-rendering the content or reading the layout on renders", () => {
    const observers: Array<() => void> = [];
    vi.stubGlobal(
      "ResizeObserver",
      class {
        constructor(private fn: () => void) {}
        observe() {
          observers.push(() => this.fn());
        }
        unobserve() {}
        disconnect() {}
      },
    );
    let body = 100;
    const rect = vi.spyOn(HTMLElement.prototype, "getBoundingClientRect").mockImplementation(function (this: HTMLElement) {
      const height = this.hasAttribute("data-ql-panel") ? 300 : this.parentElement?.hasAttribute("data-ql-panel-scroll") ? body : 0;
      return { x: 0, y: 0, top: 0, left: 0, right: 0, bottom: height, width: 0, height, toJSON: () => ({}) } as DOMRect;
    });
    const maxHeight = () => document.querySelector<HTMLElement>("[data-ql-panel=files]")!.style.maxHeight;
    render(<PanelStack side="left" ids={["files", "outline"]} />);
    expect(maxHeight()).toBe("400px");
    const rendered = contentRenders.n;
    body = 20;
    act(() => observers.forEach((fire) => fire()));
    expect(maxHeight()).toBe("320px");
    expect(contentRenders.n).toBe(rendered);
    const reads = rect.mock.calls.length;
    act(() => useWorkspaceStore.setState((st) => ({ workspaceListVersion: st.workspaceListVersion + 1 })));
    expect(contentRenders.n).toBeGreaterThan(rendered);
    expect(rect.mock.calls.length).toBe(reads);
  });

  it("before the editor is shown the cards stand with their heads only; their contents mount together in one commit", () => {
    const { rerender } = render(<PanelStack side="left" ids={["files", "outline"]} contentShown={false} />);
    expect(cards()).toEqual([
      ["files", "open"],
      ["outline", "open"],
    ]);
    expect(document.querySelectorAll("[data-ql-panel] p")).toHaveLength(0);
    const rendered = contentRenders.n;
    rerender(<PanelStack side="left" ids={["files", "outline"]} contentShown />);
    expect([...document.querySelectorAll("[data-ql-panel] p")].map((p) => p.textContent)).toEqual(["rows", "rows"]);
    expect(contentRenders.n).toBe(rendered + 2);
  });
});
