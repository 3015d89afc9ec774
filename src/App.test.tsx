import { act, cleanup, render } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { App } from "./App";
import { pushNotice, resetNotices } from "./call/notices";
import "./editor/testDom";
import { perfMarks } from "./shell/perf";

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
