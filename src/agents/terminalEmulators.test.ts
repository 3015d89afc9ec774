import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { installFakeShell } from "../call/testShell";
import { channelEvent } from "../call/channel";
import { applyEffectiveTheme } from "../ground/theme";
import { setContentZoom } from "../editor/core/theme";
import {
  disposeAllEmulators,
  emulatorIds,
  emulatorOf,
  focusEmulator,
  followAppearance,
  setEmulatorFactory,
  showEmulator,
  syncEmulators,
  type EmulatorLike,
} from "./terminalEmulators";

class FakeEmulator implements EmulatorLike {
  cols = 80;
  rows = 24;
  options: EmulatorLike["options"] = {};
  written: string[] = [];
  opened: HTMLElement | null = null;
  focused = 0;
  disposed = false;
  dataListener: ((d: string) => void) | null = null;
  keyHandler: ((ev: KeyboardEvent) => boolean) | null = null;
  open(parent: HTMLElement) {
    this.opened = parent;
  }
  write(data: string | Uint8Array) {
    this.written.push(typeof data === "string" ? data : new TextDecoder().decode(data));
  }
  onData(listener: (d: string) => void) {
    this.dataListener = listener;
    return { dispose: () => (this.dataListener = null) };
  }
  attachCustomKeyEventHandler(h: (ev: KeyboardEvent) => boolean) {
    this.keyHandler = h;
  }
  focus() {
    this.focused++;
  }
  scrollToBottom() {}
  dispose() {
    this.disposed = true;
  }
}

let fakes: FakeEmulator[];
let shell: ReturnType<typeof installFakeShell>;
let attachAnswer: (v: unknown) => void;
const bytes = (s: string) => [...new TextEncoder().encode(s)];
const flush = () => new Promise((r) => setTimeout(r, 0));

beforeEach(() => {
  fakes = [];
  setEmulatorFactory(() => {
    const term = new FakeEmulator();
    fakes.push(term);
    return {
      term,
      fit: {
        fit: () => {
          term.cols = 100;
          term.rows = 30;
        },
      },
    };
  });
  shell = installFakeShell({
    terminal_attach: () => ({ ok: new Promise((r) => (attachAnswer = r)) }),
    terminal_write: { ok: null },
    terminal_resize: { ok: null },
  });
});
afterEach(() => {
  disposeAllEmulators();
  setEmulatorFactory(null);
  shell.remove();
  document.body.innerHTML = "";
});

function outputOf(call: { args: unknown }): string {
  return channelEvent((call.args as { output: { id: string } }).output.id);
}

describe("terminal emulators", () => {
  it("writes the backlog first, then output that came during the attach in order, then live output", async () => {
    syncEmulators([7]);
    const attach = shell.calls.find((c) => c.cmd === "terminal_attach")!;
    expect((attach.args as { id: number }).id).toBe(7);
    shell.emit(outputOf(attach), bytes("one "));
    shell.emit(outputOf(attach), "two ");
    expect(fakes[0].written).toEqual([]);
    attachAnswer(bytes("backlog "));
    await flush();
    shell.emit(outputOf(attach), "three");
    expect(fakes[0].written).toEqual(["backlog ", "one ", "two ", "three"]);
  });

  it("a failed attach still lets the held output through, without a backlog", async () => {
    shell.remove();
    shell = installFakeShell({ terminal_attach: { err: { code: "TERMINAL_UNAVAILABLE", params: {} } } });
    const errors: unknown[] = [];
    const log = console.error;
    console.error = (...a: unknown[]) => void errors.push(a);
    try {
      syncEmulators([3]);
      const attach = shell.calls.find((c) => c.cmd === "terminal_attach")!;
      shell.emit(outputOf(attach), "early");
      await flush();
      shell.emit(outputOf(attach), " late");
    } finally {
      console.error = log;
    }
    expect(fakes[0].written).toEqual(["early", " late"]);
    expect(errors).toHaveLength(1);
  });

  it("keeps one emulator per listed session and disposes those no longer listed", () => {
    syncEmulators([1, 2]);
    const first = emulatorOf(1)!;
    syncEmulators([2, 3]);
    expect(emulatorIds()).toEqual([2, 3]);
    expect(fakes.map((f) => f.disposed)).toEqual([true, false, false]);
    expect(first.host.isConnected).toBe(false);
    expect(emulatorOf(2)!.host.getAttribute("data-ql-terminal-session")).toBe("2");
  });

  it("sends typed input, routes keys, and fits with a resize once shown", async () => {
    syncEmulators([5]);
    const e = emulatorOf(5)!;
    fakes[0].dataListener!("ls\r");
    expect(fakes[0].keyHandler!(new KeyboardEvent("keydown", { key: "c", ctrlKey: true }))).toBe(true);
    expect(fakes[0].keyHandler!(new KeyboardEvent("keydown", { key: "`", ctrlKey: true }))).toBe(false);
    const viewport = document.createElement("div");
    document.body.append(viewport);
    showEmulator(e, viewport);
    expect(fakes[0].opened).toBe(e.host);
    expect(shell.calls.filter((c) => c.cmd !== "terminal_attach")).toEqual([
      { cmd: "terminal_write", args: { id: 5, data: "ls\r" } },
      { cmd: "terminal_resize", args: { id: 5, cols: 100, rows: 30 } },
    ]);
  });

  it("a focus request waits for the emulator to be on the page", () => {
    syncEmulators([9]);
    focusEmulator(9, true);
    expect(fakes[0].focused).toBe(0);
    const viewport = document.createElement("div");
    document.body.append(viewport);
    showEmulator(emulatorOf(9)!, viewport);
    focusEmulator(9, false);
    expect(fakes[0].focused).toBe(1);
  });

  it("takes the new font size at a zoom change and the colours again at a theme change", () => {
    const stop = followAppearance();
    syncEmulators([4]);
    setContentZoom(1.1);
    expect(fakes[0].options.fontSize).toBe(13.2);
    applyEffectiveTheme("dark");
    expect(fakes[0].options.theme).toHaveProperty("background");
    stop();
    setContentZoom(1);
    applyEffectiveTheme("light");
  });
});
