import { afterEach, describe, expect, it, vi } from "vitest";
import { installFakeShell } from "../call/testShell";
import { markPerf, perfLine, perfMarks, startupTraceLines } from "./perf";

afterEach(() => vi.restoreAllMocks());

describe("startup trace lines", () => {
  const marks: Array<[string, number]> = [
    ["main-start", 40.4],
    ["react-render-called", 80.5],
    ["app-mounted", 120.2],
    ["content-visible", 150.6],
  ];

  it("a cold start counts every mark from the start of the process", () => {
    expect(startupTraceLines({ marks, now: 200, elapsedMs: 1234, kind: "cold" })).toEqual([
      "[perf.startup] COLD — webview navigation began 1034 ms after process start",
      "[perf.startup] (ms since process start) main-start=1074 react-render-called=1115 app-mounted=1154 content-visible=1185",
    ]);
  });

  it("a hot start keeps page times and heads with content-visible", () => {
    expect(startupTraceLines({ marks, now: 200, elapsedMs: 99_000, kind: "hot" })).toEqual([
      "[perf.startup] HOT (resident reopen) — reopen→content-visible 151 ms",
      "[perf.startup] (ms since reopen (webview nav)) main-start=40 react-render-called=81 app-mounted=120 content-visible=151",
    ]);
  });

  it("a hot start without content-visible falls back to editor-ready, then 0", () => {
    const head = (m: Array<[string, number]>) => startupTraceLines({ marks: m, now: 1, elapsedMs: 5, kind: "hot" })[0];
    expect(head([["main-start", 3], ["editor-ready", 77.7]])).toMatch(/content-visible 78 ms$/);
    expect(head([["main-start", 3]])).toMatch(/content-visible 0 ms$/);
  });

  it("without the native answers it is a cold trace with offset 0; marks sort by time, ties keep order", () => {
    const lines = startupTraceLines({
      marks: [["b", 20], ["a", 10], ["c", 20]],
      now: 50,
      elapsedMs: undefined,
      kind: undefined,
    });
    expect(lines).toEqual([
      "[perf.startup] COLD — webview navigation began 0 ms after process start",
      "[perf.startup] (ms since process start) a=10 b=20 c=20",
    ]);
  });

  it("no marks, no lines; an offset never goes below 0", () => {
    expect(startupTraceLines({ marks: [], now: 1, elapsedMs: 1, kind: "cold" })).toEqual([]);
    expect(startupTraceLines({ marks: [["m", 5]], now: 500, elapsedMs: 10, kind: "cold" })[0]).toContain("began 0 ms");
  });
});

describe("marks and lines", () => {
  it("a re-recorded mark keeps its place and takes the later time", () => {
    perfMarks.clear();
    const now = vi.spyOn(performance, "now");
    now.mockReturnValueOnce(10).mockReturnValueOnce(20).mockReturnValueOnce(30);
    markPerf("x");
    markPerf("y");
    markPerf("x");
    expect([...perfMarks.entries()]).toEqual([["x", 30], ["y", 20]]);
  });

  it("goes to perf_log inside the shell and to the console outside", async () => {
    const log = vi.spyOn(console, "log").mockImplementation(() => {});
    perfLine("outside");
    expect(log).toHaveBeenCalledWith("outside");
    const fake = installFakeShell({ perf_log: { ok: null } });
    perfLine("inside");
    await Promise.resolve();
    expect(fake.calls).toEqual([{ cmd: "perf_log", args: { line: "inside" } }]);
    fake.remove();
  });
});
