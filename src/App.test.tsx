import { act, cleanup, fireEvent, render } from "@testing-library/react";
import { Profiler } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { App } from "./App";
import { pushNotice, resetNotices } from "./call/notices";
import "./editor/core/testDom";
import { usePanelLayoutStore } from "./ground/layoutStore";
import { perfMarks } from "./ground/perf";
import "./frame/testPointer";
import { resetWorkspaceStore, useWorkspaceStore } from "./workspace/store";

afterEach(() => {
  cleanup();
  resetNotices();
  vi.restoreAllMocks();
});

describe("the window root outside the shell", () => {
  it("mounts the notices and the tooltip, marks its moments and writes the trace to the console", async () => {
    const log = vi.spyOn(console, "log").mockImplementation(() => {});
    perfMarks.clear();
    render(<App />);
    expect(document.querySelector("[data-ql-root]")).not.toBeNull();
    expect(document.querySelector("[data-ql-tooltip]")).not.toBeNull();
    expect(document.querySelector("[data-ql-editor-area] .cm-editor")).not.toBeNull();
    act(() => {
      pushNotice({ kind: "info", msg: "hello" });
    });
    expect(document.querySelector("[data-ql-editor-area] [data-ql-notices]")?.textContent).toContain("hello");
    await act(() => new Promise((r) => setTimeout(r, 50)));
    expect([...perfMarks.keys()]).toEqual(["editor-ready", "app-mounted"]);
    expect(log.mock.calls.map((c) => c[0])).toEqual([
      "[perf.startup] COLD — webview navigation began 0 ms after process start",
      expect.stringMatching(/^\[perf\.startup\] \(ms since process start\) editor-ready=\d+ app-mounted=\d+$/),
    ]);
  });
});

describe("the window root inside the shell", () => {
  it("shows the editor once start-up settles even when it fails, flushes on blur and keeps the web view's menu shut", async () => {
    const { installFakeShell } = await import("./call/testShell");
    const { useDocumentStore } = await import("./documents/store");
    const { useNotices } = await import("./call/notices");
    vi.spyOn(console, "error").mockImplementation(() => {});
    vi.spyOn(console, "log").mockImplementation(() => {});
    const fake = installFakeShell({
      default_home_dir: { ok: "/n/Quillory" },
      take_pending_open: { err: { code: "BOOM", params: {} } },
      app_channel: { ok: { channel: "release", productName: "Quillory", updates: true } },
      "plugin:window|set_title": { ok: null },
    });
    const flush = vi.fn(() => Promise.resolve());
    useDocumentStore.setState({ flush });
    try {
      render(<App />);
      expect(document.querySelector("[data-ql-editor-area] .cm-editor")).toBeNull();
      await act(() => new Promise((r) => setTimeout(r, 50)));
      expect(document.querySelector("[data-ql-editor-area] .cm-editor")).not.toBeNull();
      expect(useNotices.getState().notices.map((n) => n.kind)).toContain("error");
      expect(perfMarks.has("content-visible")).toBe(true);
      expect(fake.calls.find((c) => c.cmd === "plugin:window|set_title")?.args).toEqual({ value: "Quillory" });
      act(() => {
        window.dispatchEvent(new Event("blur"));
      });
      expect(flush).toHaveBeenCalledTimes(1);
      const menu = new MouseEvent("contextmenu", { bubbles: true, cancelable: true });
      document.querySelector("[data-ql-top-bar]")!.dispatchEvent(menu);
      expect(menu.defaultPrevented).toBe(true);
    } finally {
      fake.remove();
    }
  });
});

describe("the window root through a splitter drag and a resize", () => {
  const setWindowWidth = (w: number) =>
    act(() => {
      Object.defineProperty(window, "innerWidth", { value: w, configurable: true });
      window.dispatchEvent(new Event("resize"));
    });

  async function mount() {
    vi.spyOn(console, "log").mockImplementation(() => {});
    localStorage.clear();
    usePanelLayoutStore.setState({ regionWidth: { left: 224, right: 320 }, stackRatios: { left: {}, right: {} } });
    useWorkspaceStore.setState({ regions: { left: { docked: true, open: ["outline"] }, right: { docked: false, open: [] }, folded: [] } });
    const commits: string[] = [];
    render(
      <Profiler id="root" onRender={(_id, phase) => commits.push(phase)}>
        <App />
      </Profiler>,
    );
    await act(() => new Promise((r) => setTimeout(r, 50)));
    commits.length = 0;
    return commits;
  }
  afterEach(() => {
    setWindowWidth(1024);
    resetWorkspaceStore();
  });

  const left = () => document.querySelector<HTMLElement>("[data-ql-region=left]")!;
  const widths = () => [left().style.width, document.querySelector<HTMLElement>("[data-ql-top-bar-left]")!.style.width];

  it("writes each move's width to the stored layout, the region and the top bar, and renders nothing", async () => {
    setWindowWidth(1024);
    const commits = await mount();
    expect(widths()).toEqual(["224px", "224px"]);
    const split = left().querySelector("[data-ql-split=x]")!;
    fireEvent.pointerDown(split, { button: 0, clientX: 500, pointerId: 1 });
    // [pointer x, width]: past the least width it stops at 180, past the most at 480.
    for (const [x, want] of [
      [576, 300],
      [530, 254],
      [400, 180],
      [900, 480],
      [501, 225],
    ]) {
      fireEvent.pointerMove(split, { buttons: 1, clientX: x, pointerId: 1 });
      expect(JSON.parse(localStorage.getItem("ql.ui.panelLayout")!)).toEqual({
        regionWidth: { left: want, right: 320 },
        stackRatios: { left: {}, right: {} },
      });
      expect(widths()).toEqual([want + "px", want + "px"]);
    }
    expect(commits).toEqual([]);
    fireEvent.pointerUp(split, { clientX: 501, pointerId: 1 });
    expect(left().getAttribute("data-ql-region-state")).toBe("docked");
  });

  it("renders on a resize only where the region's mode changes", async () => {
    setWindowWidth(1100);
    const commits = await mount();
    // [window width, left region's state, whether the root renders]
    for (const [w, state, renders] of [
      [1050, "docked", false],
      [704, "docked", true], // the top bar turns compact below 800
      [703, "hidden", true], // less than 480 px of content is left: the region gives way
      [650, "hidden", false],
      [1024, "docked", true],
    ] as const) {
      commits.length = 0;
      setWindowWidth(w);
      expect([w, left().getAttribute("data-ql-region-state"), commits.length > 0]).toEqual([w, state, renders]);
    }
    expect(widths()).toEqual(["224px", "224px"]);
  });
});
