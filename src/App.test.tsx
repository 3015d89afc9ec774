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
