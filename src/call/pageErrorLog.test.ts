import { describe, expect, it, vi } from "vitest";
import { installPageErrorLog, installRejectionLogger, logText } from "./call";
import { installFakeShell } from "./testShell";

describe("the page's errors in the program's log", () => {
  it("sends console errors, uncaught exceptions and unhandled rejections, with stacks, as one line each", async () => {
    const shown: unknown[][] = [];
    vi.spyOn(console, "error").mockImplementation((...args) => void shown.push(args));
    const fake = installFakeShell({ page_error: { ok: null } });
    installRejectionLogger();
    installPageErrorLog();
    installPageErrorLog();
    const boom = new Error("boom");
    console.error("CodeMirror plugin crashed:", boom);
    window.dispatchEvent(new ErrorEvent("error", { error: new TypeError("x is undefined"), message: "x is undefined" }));
    const ev = new Event("unhandledrejection") as Event & { reason?: unknown };
    ev.reason = { code: "READ_FAILED", params: { path: "/a.md" } };
    window.dispatchEvent(ev);
    const lines = fake.calls.filter((c) => c.cmd === "page_error").map((c) => (c.args as { line: string }).line);
    expect(lines).toHaveLength(3);
    expect(lines[0]).toBe("CodeMirror plugin crashed: " + logText(boom));
    expect(lines[0]).toContain("Error: boom\n");
    expect(lines[0]).toContain("pageErrorLog.test.ts");
    expect(lines[1]).toMatch(/^\[qlr\] uncaught exception: TypeError: x is undefined/);
    expect(lines[2]).toBe('[qlr] unhandled rejection: {"code":"READ_FAILED","params":{"path":"/a.md"}}');
    // The console still shows each line as it was written.
    expect(shown[0]).toEqual(["CodeMirror plugin crashed:", boom]);

    // A loop of errors reaches the log sixty lines a minute, then says how many it left out.
    for (let i = 0; i < 100; i++) console.error("again", i);
    const sent = fake.calls.filter((c) => c.cmd === "page_error").length;
    expect(sent).toBe(60);
    vi.useFakeTimers({ now: Date.now() + 61_000 });
    console.error("later");
    vi.useRealTimers();
    const last = fake.calls[fake.calls.length - 1].args as { line: string };
    expect(last.line).toBe("(43 earlier lines not logged) later");
    fake.remove();
  });
});
