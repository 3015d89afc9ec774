import { afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { installFakeShell } from "../../call/testShell";
import { pushDismissible } from "../../ground/controls/dismiss";
import { useSettingsDialog } from "../../ground/windowStore";
import { registerAppCommands } from "./register";
import { usePaletteStore } from "../../commands/stores";
import { drainPendingActions, trayActionToCommand } from "./trayGlue";

describe("tray actions", () => {
  it.each([
    [{ kind: "new-note" }, { id: "file.newTab", ctx: {} }],
    [{ kind: "new-note-from-text", arg: "hi" }, { id: "file.newFromText", ctx: { text: "hi" } }],
    [{ kind: "new-note-from-text" }, { id: "file.newFromText", ctx: { text: "" } }],
    [{ kind: "reveal-session", arg: "12" }, { id: "terminal.revealSession", ctx: { session: 12 } }],
    [{ kind: "reveal-session", arg: "1.5" }, null],
    [{ kind: "reveal-session", arg: "9007199254740991" }, { id: "terminal.revealSession", ctx: { session: 9007199254740991 } }],
    [{ kind: "reveal-session", arg: "9007199254740993" }, null],
    [{ kind: "reveal-session", arg: String(2 ** 53) }, null],
    [{ kind: "reveal-session", arg: null }, null],
    [{ kind: "open-settings" }, { id: "app.openSettings", ctx: {} }],
    [{ kind: "enter-home", arg: "/h" }, { id: "workspace.enter", ctx: { path: "/h" } }],
    [{ kind: "enter-home", arg: "" }, null],
    [{ kind: "open-recent", arg: "/h/a.md" }, { id: "file.openPath", ctx: { path: "/h/a.md", pin: true } }],
    [{ kind: "noop" }, null],
  ])("%j runs %j", (action, target) => {
    expect(trayActionToCommand(action)).toEqual(target);
  });
});

describe("events of the tray and the menu", () => {
  let shell: ReturnType<typeof installFakeShell>;
  let stop: () => void;
  beforeAll(() => {
    shell = installFakeShell({ sync_tray_state: { ok: null }, take_pending_actions: { ok: [{ kind: "open-settings" }] } });
  });
  beforeEach(() => {
    shell.calls.length = 0;
    stop = registerAppCommands({ setSoloMode: () => {}, getSoloMode: () => "live" });
    useSettingsDialog.setState({ open: false });
    usePaletteStore.setState({ open: false });
  });
  afterEach(() => stop());

  it("a tray event runs its command; the cleanup stops listening", () => {
    shell.emit("ql:open-settings", null);
    expect(useSettingsDialog.getState().open).toBe(true);
    stop();
    useSettingsDialog.setState({ open: false });
    shell.emit("ql:open-settings", null);
    expect(useSettingsDialog.getState().open).toBe(false);
    expect(shell.listenerCount("ql:menu-command")).toBe(0);
  });

  it("a menu command runs as from the menu: refused behind a modal layer unless modal-safe", () => {
    const layer = pushDismissible({ modal: true, dismiss: () => {} });
    try {
      shell.emit("ql:menu-command", { id: "palette.openFiles" });
      expect(usePaletteStore.getState().open).toBe(false);
    } finally {
      layer();
    }
    shell.emit("ql:menu-command", { id: "palette.openFiles" });
    expect(usePaletteStore.getState().open).toBe(true);
  });

  it("queued actions are taken once and run in order", async () => {
    await drainPendingActions();
    expect(shell.calls.filter((c) => c.cmd === "take_pending_actions")).toHaveLength(1);
    expect(useSettingsDialog.getState().open).toBe(true);
  });
});
