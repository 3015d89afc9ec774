import { afterEach, describe, expect, it } from "vitest";
import { setUiLanguage } from "../i18n";
import { errorMessage } from "./errorMessage";

afterEach(() => setUiLanguage("en"));

class NamedError extends Error {
  constructor(message: string, name: string) {
    super(message);
    this.name = name;
  }
}

describe("errorMessage", () => {
  it.each([
    ["a CmdError with its message", { code: "NAME_EXISTS", params: { name: "a.md" } }, "An entry named a.md already exists"],
    ["a CmdError without params keeps its placeholders", { code: "READ_FAILED" }, "Failed to read {path}: {detail}"],
    [
      "a code without a message, with params",
      { code: "NOT_IN_HOME", params: { path: "/x/a.md", root: "/y" } },
      'Unexpected error: NOT_IN_HOME {"path":"/x/a.md","root":"/y"}',
    ],
    [
      "a lane fault",
      { code: "COMMAND_PANICKED", params: { command: "write_file" } },
      'Unexpected error: COMMAND_PANICKED {"command":"write_file"}',
    ],
    ["a code without a message, empty params", { code: "NOT_BUILT", params: {} }, "Unexpected error: NOT_BUILT"],
    [
      "a code without a message, with params",
      { code: "NOT_BUILT", params: { command: "open_external" } },
      'Unexpected error: NOT_BUILT {"command":"open_external"}',
    ],
    ["the shell's own text", "Command nope not found", "Unexpected error: Command nope not found"],
    ["a script error", new TypeError("x is not a function"), "Unexpected error: x is not a function"],
    ["a script error without a message", new NamedError("", "AbortError"), "Unexpected error: AbortError"],
    ["null", null, "Unexpected error: null"],
    ["a number", 42, "Unexpected error: 42"],
    ["an object without code", { reason: "gone" }, 'Unexpected error: {"reason":"gone"}'],
  ])("%s", (_what, error, text) => {
    expect(errorMessage(error)).toBe(text);
  });

  it("shows a browser exception by its own message even when it carries a code", () => {
    // A DOMException's code is a number; an Error with a text code is still a script error.
    const dom = new DOMException("The quota has been exceeded.", "QuotaExceededError");
    expect(errorMessage(dom)).toBe("Unexpected error: The quota has been exceeded.");
    const coded = Object.assign(new Error("socket hang up"), { code: "ECONNRESET" });
    expect(errorMessage(coded)).toBe("Unexpected error: socket hang up");
  });

  it("treats an object as a native failure only when its code is a text", () => {
    expect(errorMessage({ code: 7, params: {} })).toBe('Unexpected error: {"code":7,"params":{}}');
  });

  it.each([
    ["en", "Unexpected error: "],
    ["zh", "发生未知错误:"],
    ["ja", "予期しないエラー:"],
    ["ko", "알 수 없는 오류가 발생했습니다: "],
  ] as const)("shows the codes without a message through err.unknown in %s", async (lang, prefix) => {
    await setUiLanguage(lang);
    expect(errorMessage({ code: "COMMAND_PANICKED", params: { command: "write_file" } })).toBe(
      prefix + 'COMMAND_PANICKED {"command":"write_file"}',
    );
    expect(errorMessage({ code: "NOT_IN_HOME", params: { path: "/x/a.md", root: "/y" } })).toBe(
      prefix + 'NOT_IN_HOME {"path":"/x/a.md","root":"/y"}',
    );
  });

  it("speaks the UI language", async () => {
    await setUiLanguage("ja");
    expect(errorMessage({ code: "UNKNOWN_SETTING", params: { key: "colour" } })).toBe("不明な設定項目:colour");
    expect(errorMessage("boom")).toBe("予期しないエラー:boom");
    await setUiLanguage("zh");
    expect(errorMessage({ code: "UNKNOWN_SETTING", params: { key: "colour" } })).toBe("未知的设置项:colour");
  });
});
