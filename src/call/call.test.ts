import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { call, handle, installRejectionLogger, report } from "./call";
import { resetNotices, useNotices } from "./notices";
import { installFakeShell } from "./testShell";

const failing = { code: "NAME_EXISTS", params: { name: "a.md" } };
let fake: ReturnType<typeof installFakeShell>;
let consoleError: ReturnType<typeof vi.spyOn>;

beforeEach(() => {
  resetNotices();
  fake = installFakeShell({
    read_file: { err: failing },
    get_language: { ok: "ja" },
    broken: () => {
      throw new Error("bridge gone");
    },
  });
  consoleError = vi.spyOn(console, "error").mockImplementation(() => {});
});
afterEach(() => {
  fake.remove();
  consoleError.mockRestore();
});

const notices = () => useNotices.getState().notices;

describe("call", () => {
  it("sends the command with its arguments, or an empty object", async () => {
    await call("get_language");
    await call("get_language", { a: 1 });
    expect(fake.calls).toEqual([
      { cmd: "get_language", args: {} },
      { cmd: "get_language", args: { a: 1 } },
    ]);
  });

  it('"throw" hands the caller the CmdError itself and shows and logs nothing', async () => {
    await expect(call("read_file", { path: "/a" }, { onError: "throw" })).rejects.toBe(failing);
    expect(notices()).toEqual([]);
    expect(consoleError).not.toHaveBeenCalled();
  });

  it('"log" writes one console line labelled with the command and resolves to the fallback', async () => {
    expect(await call("read_file", {}, { onError: "log" })).toBeUndefined();
    expect(await call("read_file", {}, { onError: "log" }, "fb")).toBe("fb");
    expect(consoleError).toHaveBeenCalledTimes(2);
    expect(consoleError.mock.calls[0]).toEqual(["[qlr] read_file:", failing]);
    expect(notices()).toEqual([]);
  });

  it('"ignore" does nothing and resolves to the fallback', async () => {
    expect(await call("read_file", {}, { onError: "ignore" }, [])).toEqual([]);
    expect(notices()).toEqual([]);
    expect(consoleError).not.toHaveBeenCalled();
  });

  it.each([[{}], [{ onError: "notify" }], [{ onError: "whatever" }]])(
    "options %j become one sticky error notice with the translated message",
    async (options) => {
      expect(await call("read_file", {}, options, 0)).toBe(0);
      expect(notices()).toMatchObject([{ kind: "error", msg: "An entry named a.md already exists", count: 1 }]);
      expect(consoleError).not.toHaveBeenCalled();
    },
  );

  it("folds a repeated failure into one card, and a keyed one replaces the card", async () => {
    await call("read_file");
    await call("read_file");
    expect(notices()).toMatchObject([{ count: 2 }]);
    resetNotices();
    await call("read_file", {}, { key: "doc:/a", about: "/a" });
    const id = notices()[0].id;
    await call("read_file", {}, { key: "doc:/a", about: "/a" });
    expect(notices()).toMatchObject([{ id, count: 1, key: "doc:/a", about: "/a" }]);
  });

  it("turns an invoke that throws at once, or a missing shell, into a rejection", async () => {
    await expect(call("broken", {}, { onError: "throw" })).rejects.toThrow("bridge gone");
    fake.remove();
    const p = call("get_language", {}, { onError: "throw" });
    await expect(p).rejects.toBeInstanceOf(Error);
    expect(await call("get_language", {}, { onError: "ignore" }, "none")).toBe("none");
  });

  it("shows a command the program lacks with the shell's text", async () => {
    await call("no_such_command");
    expect(notices()[0].msg).toBe("Unexpected error: Command no_such_command not found");
  });
});

describe("handle and report", () => {
  it("handle passes values through and applies the policy to a rejection", async () => {
    expect(await handle(Promise.resolve(5), { onError: "log" }, "open tab", 0)).toBe(5);
    expect(await handle(Promise.reject(new Error("no")), { onError: "log" }, "open tab", 0)).toBe(0);
    expect(consoleError.mock.calls[0][0]).toBe("[qlr] open tab:");
    const p = Promise.reject(failing);
    expect(handle(p, { onError: "throw" }, "x")).toBe(p);
    await p.catch(() => {});
  });

  it('report treats "throw" like "notify"', () => {
    report("boom", { onError: "throw" }, "x");
    expect(notices()).toMatchObject([{ kind: "error", msg: "Unexpected error: boom" }]);
  });
});

describe("installRejectionLogger", () => {
  it("logs an unhandled rejection once, however often it is installed", () => {
    installRejectionLogger();
    installRejectionLogger();
    const ev = new Event("unhandledrejection") as Event & { reason?: unknown };
    ev.reason = failing;
    window.dispatchEvent(ev);
    expect(consoleError).toHaveBeenCalledTimes(1);
    expect(consoleError.mock.calls[0]).toEqual(["[qlr] unhandled rejection:", failing]);
  });
});
