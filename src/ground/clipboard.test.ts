import { afterEach, describe, expect, it } from "vitest";
import { installFakeShell, type Answer } from "../call/testShell";
import { useNotices } from "../call/notices";
import { copyText } from "./clipboard";

type Write = "takes" | "refuses" | "missing";
type Shell = Answer | "absent";

const realClipboard = Object.getOwnPropertyDescriptor(navigator, "clipboard");

function setWrite(write: Write, written: string[]): void {
  const value =
    write === "missing"
      ? undefined
      : {
          writeText: (text: string) => {
            if (write === "refuses") return Promise.reject(new Error("write refused"));
            written.push(text);
            return Promise.resolve();
          },
        };
  Object.defineProperty(navigator, "clipboard", { value, configurable: true });
}

afterEach(() => {
  if (realClipboard) Object.defineProperty(navigator, "clipboard", realClipboard);
  else delete (navigator as { clipboard?: unknown }).clipboard;
  delete (window as { __QUILLORY__?: unknown }).__QUILLORY__;
  useNotices.setState({ notices: [] });
});

describe("copyText", () => {
  it.each<[Write, Shell, boolean, string, string]>([
    ["takes", { ok: null }, true, "page", "Copied to clipboard"],
    ["refuses", { ok: null }, true, "shell", "Copied to clipboard"],
    ["missing", { ok: null }, true, "shell", "Copied to clipboard"],
    ["refuses", { err: "clipboard unavailable" }, false, "", "clipboard unavailable"],
    ["refuses", "absent", false, "", "write refused"],
    ["missing", "absent", false, "", "clipboard unavailable"],
  ])("page write %s, shell %j: %s through %j, notice %j", async (write, answer, ok, through, notice) => {
    const written: string[] = [];
    setWrite(write, written);
    const fake = answer === "absent" ? null : installFakeShell({ clipboard_write: answer });
    expect(await copyText("a\nb ☑")).toBe(ok);
    const shellCalls = fake?.calls.filter((c) => c.cmd === "clipboard_write") ?? [];
    expect(written).toEqual(through === "page" ? ["a\nb ☑"] : []);
    expect(shellCalls.map((c) => c.args)).toEqual(through === "shell" || (!ok && fake) ? [{ text: "a\nb ☑" }] : []);
    const shown = useNotices.getState().notices.map((n) => n.msg);
    expect(shown.join("|")).toContain(notice);
    if (!ok) expect(shown.join("|")).not.toContain("Copied");
  });

  it("hands the shell a lone surrogate as U+FFFD and keeps the rest", async () => {
    setWrite("refuses", []);
    const fake = installFakeShell({ clipboard_write: { ok: null } });
    expect(await copyText("a\uD83D b 😀")).toBe(true);
    expect(fake.calls.map((c) => c.args)).toEqual([{ text: "a\uFFFD b 😀" }]);
  });
});
