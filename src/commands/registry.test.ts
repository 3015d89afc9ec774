import { describe, expect, it, vi } from "vitest";
import { installFakeShell } from "../call/testShell";
import { commandState, EMPTY_CONTEXT, type CommandDef } from "./framework";
import { buildKeymaps } from "./keys";
import { isNotBuilt, NOT_BUILT_COMMANDS } from "./notBuilt";
import { appCommandList } from "../frame/commands/register";
import { queryCreatable, queryTarget } from "./createFromQuery";

const solo = { setSoloMode: vi.fn(), getSoloMode: () => "live" };
const list = appCommandList(solo);
const byId = new Map(list.map((c) => [c.id, c]));
const cmd = (id: string): CommandDef => byId.get(id)!;

// The registration order as the palette lists it.
const ORDER = `
view.toggleLeftRegion panel.toggle.intercom panel.toggle.viewer panel.toggle.terminal view.revealAgentSidebar
panel.close panel.toggleMaximize panel.toggleFold
agent.launch terminal.reveal terminal.ensureShell terminal.revealSession terminal.select terminal.closeSession
terminal.dismissRow app.quit
viewer.open viewer.select viewer.close viewer.toggleActualSize
tab.close tab.closeOthers tab.activate tab.togglePin tab.pin tree.toggleDir tab.revealInSidebar tab.next tab.prev
tab.goto1 tab.goto2 tab.goto3 tab.goto4 tab.goto5 tab.goto6 tab.goto7 tab.goto8 tab.goto9 tab.reopenClosed
session.complete session.discard palette.openFiles palette.openCommands mode.live mode.source mode.reading
properties.add skill.insertFrontmatter file.openTodayNote file.openWelcome file.newTab file.newFromText
file.revealInFinder file.copyPath file.rename file.openPath file.save tree.newNote tree.newFolder file.delete
file.open workspace.openFolderPicker workspace.enter workspace.remove workspace.switch workspace.refreshTree
edit.insertDate edit.undoAgentEdit edit.find edit.copyAsPlainText edit.copyAsMarkdown edit.spellReplace edit.cut
edit.insertLink edit.insertAgentTask edit.insertCalloutNote edit.insertCalloutTip edit.insertCalloutImportant
edit.insertCalloutWarning edit.insertCalloutCaution window.toggleAlwaysOnTop window.toggleMini view.toggleTheme
view.themeSystem view.themeLight view.themeDark view.toggleOutlineOverlay edit.insertAgentReply help.shortcuts
help.sendFeedback table.insert table.insertRowAbove table.insertRowBelow table.insertColLeft table.insertColRight
table.deleteRow table.deleteColumn table.moveRowUp table.moveRowDown table.moveColLeft table.moveColRight
table.toggleAlign table.format edit.bold edit.italic edit.strikethrough edit.inlineCode view.zoomIn view.zoomOut
view.zoomReset app.openSettings update.restart update.downloadManually app.whatsNew app.toggleSettings
file.createFromQuery workspace.openFolder signpost.jump agent.setDefault mode.cycle outline.jump
window.closeTabOrWindow window.close`
  .trim()
  .split(/\s+/);

// The default bindings with the map each belongs to ("none" for the native menu's).
const BINDINGS: Array<[string, string, string]> = [
  ["mod+\\", "view.toggleLeftRegion", "normal"],
  ["ctrl+`", "panel.toggle.terminal", "normal"],
  ["mod+shift+a", "view.revealAgentSidebar", "normal"],
  ["ctrl+tab", "tab.next", "normal"],
  ["mod+alt+arrowright", "tab.next", "normal"],
  ["ctrl+shift+tab", "tab.prev", "normal"],
  ["mod+alt+arrowleft", "tab.prev", "normal"],
  ...[1, 2, 3, 4, 5, 6, 7, 8, 9].map((n): [string, string, string] => ["mod+" + n, "tab.goto" + n, "normal"]),
  ["mod+shift+t", "tab.reopenClosed", "normal"],
  ["mod+p", "palette.openFiles", "normal"],
  ["mod+shift+p", "palette.openCommands", "normal"],
  ["mod+t", "file.newTab", "normal"],
  ["mod+o", "file.open", "normal"],
  ["mod+f", "edit.find", "normal"],
  ["mod+shift+c", "edit.copyAsPlainText", "normal"],
  ["mod+alt+p", "window.toggleAlwaysOnTop", "normal"],
  ["mod+alt+m", "window.toggleMini", "normal"],
  ["mod+/", "help.shortcuts", "normal"],
  ["mod+enter", "session.complete", "passthrough"],
  ["mod+=", "view.zoomIn", "passthrough"],
  ["mod+shift+plus", "view.zoomIn", "passthrough"],
  ["mod+-", "view.zoomOut", "passthrough"],
  ["mod+0", "view.zoomReset", "passthrough"],
  ["mod+s", "file.save", "editor"],
  ["mod+k", "edit.insertLink", "editor"],
  ["mod+b", "edit.bold", "editor"],
  ["mod+i", "edit.italic", "editor"],
  ["mod+shift+x", "edit.strikethrough", "editor"],
  ["mod+e", "edit.inlineCode", "editor"],
  ["shift+enter", "file.createFromQuery", "palette"],
  ["mod+q", "app.quit", "none"],
  ["mod+shift+o", "workspace.openFolderPicker", "none"],
  ["mod+w", "window.closeTabOrWindow", "none"],
  ["mod+shift+w", "window.close", "none"],
];

const GROUPS = new Set([
  "view", "agent", "app", "tab", "file", "session", "palette", "mode", "edit", "workspace", "help", "table", "navigation",
]);

describe("the registry", () => {
  it("holds the 123 commands in registration order", () => {
    expect(ORDER).toHaveLength(123);
    expect(list.map((c) => c.id)).toEqual(ORDER);
  });

  it("every row has a group of the list, a title text and exactly one of run and copy", () => {
    for (const c of list) {
      expect(GROUPS.has(c.group), c.id).toBe(true);
      expect(c.title().length, c.id).toBeGreaterThan(0);
      expect(c.title(), c.id).not.toMatch(/^(cmd|sc|tab|panel|app)\.[a-zA-Z.]+$/);
      expect((c.run === undefined) !== (c.copy === undefined), c.id).toBe(true);
    }
  });

  it("the binding table derived from the rows is the default table", () => {
    const derived: Array<[string, string, string]> = [];
    for (const c of list) {
      const scope = c.keyScope ?? "app";
      const map =
        scope === "native" ? "none" : scope === "app" ? (c.passthrough ? "passthrough" : "normal") : scope;
      for (const k of c.keys ?? []) derived.push([k, c.id, map]);
    }
    const sort = (rows: Array<[string, string, string]>) => [...rows].sort((a, b) => a.join().localeCompare(b.join()));
    expect(sort(derived)).toEqual(sort(BINDINGS));
  });

  it("on Linux no keymap holds Ctrl+Q, Ctrl+W, Ctrl+Shift+W or Ctrl+Shift+O; both zoom-in keys are there", () => {
    const maps = buildKeymaps(list, "other");
    const all = [maps.normal, maps.passthrough, maps.editor, maps.palette];
    for (const name of ["ctrl+q", "ctrl+w", "ctrl+shift+w", "ctrl+shift+o"]) {
      expect(all.some((m) => m.has(name)), name).toBe(false);
    }
    expect(maps.passthrough.get("ctrl+=")).toBe("view.zoomIn");
    expect(maps.passthrough.get("ctrl+shift+plus")).toBe("view.zoomIn");
    expect(maps.normal.get("ctrl+9")).toBe("tab.goto9");
  });

  it("the not-built list names exactly the rows whose body is not built, and such a body says so", () => {
    const marked = list.filter((c) => isNotBuilt(c.run ?? c.copy)).map((c) => c.id);
    expect(marked).toEqual([...NOT_BUILT_COMMANDS]);
    for (const id of NOT_BUILT_COMMANDS) {
      const body = (cmd(id).run ?? cmd(id).copy)!;
      expect(() => body(EMPTY_CONTEXT), id).toThrow(new Error("not built yet: " + id));
    }
  });

  it("agent reach: only the rows the table marks execute are open to an agent", () => {
    const execute = list.filter((c) => c.agent.via === "execute").map((c) => c.id);
    expect(execute).toEqual([
      "viewer.close", "tab.close", "tab.closeOthers", "tab.pin", "mode.live", "mode.source", "mode.reading",
      "file.openTodayNote", "file.openWelcome",
    ]);
    expect(cmd("file.rename").agent).toMatchObject({ via: "gap" });
    expect(cmd("file.open").agent).toEqual({ via: "tool", tool: "open_file" });
    expect(cmd("outline.jump").agent).toEqual({ via: "tool", tool: "reveal" });
  });
});

describe("gates with nothing open", () => {
  const state = (id: string, ctx = {}) => commandState(cmd(id), ctx);

  it.each([
    ["file.rename", {}, { state: "disabled", reason: "Requires an open tab" }],
    ["file.rename", { surface: "tree", path: "/h/a.md" }, { state: "enabled" }],
    ["file.copyPath", {}, { state: "disabled", reason: "Requires an open file" }],
    ["file.copyPath", { path: "/h/a.md" }, { state: "enabled" }],
    ["file.revealInFinder", {}, { state: "disabled", reason: "Requires an open file" }],
    ["file.delete", {}, { state: "hidden" }],
    ["file.delete", { path: "/h/a.md" }, { state: "enabled" }],
    ["tab.goto1", {}, { state: "hidden" }],
    ["tab.close", {}, { state: "hidden" }],
    ["mode.live", {}, { state: "hidden" }],
    ["session.complete", {}, { state: "hidden" }],
    ["panel.toggle.viewer", {}, { state: "enabled" }],
    ["panel.toggle.terminal", {}, { state: "hidden" }],
    ["panel.toggle.intercom", {}, { state: "hidden" }],
    ["view.revealAgentSidebar", {}, { state: "hidden" }],
    ["app.quit", {}, { state: "enabled" }],
    ["edit.find", {}, { state: "hidden" }],
    ["workspace.switch", {}, { state: "hidden" }],
    ["panel.close", { panel: "viewer" }, { state: "enabled" }],
    ["panel.close", { panel: "files" }, { state: "hidden" }],
    ["panel.toggleFold", { panel: "files" }, { state: "enabled" }],
    ["viewer.open", { path: "/h/cat.PNG" }, { state: "enabled" }],
    ["viewer.open", { path: "/h/cat.md" }, { state: "hidden" }],
    ["file.openPath", { path: "/h/a.md", isDir: true }, { state: "hidden" }],
    ["tree.newNote", { path: "/h/a.md" }, { state: "hidden" }],
    ["tree.newNote", { path: "/h/d", isDir: true }, { state: "enabled" }],
  ])("%s in %j: %j", (id, ctx, expected) => {
    expect(state(id, ctx)).toEqual(expected);
  });

  it("window, theme, zoom and feedback rows hide in a plain browser and show in the shell", () => {
    const ids = ["window.toggleAlwaysOnTop", "window.toggleMini", "view.toggleTheme", "view.themeDark", "view.zoomIn", "help.sendFeedback"];
    for (const id of ids) expect(state(id).state, id).toBe("hidden");
    const shell = installFakeShell();
    try {
      for (const id of ids) expect(state(id).state, id).toBe("enabled");
    } finally {
      shell.remove();
    }
  });

  it("the panel-toggle title names the panel", () => {
    expect(cmd("panel.toggle.viewer").title()).toBe("Toggle the Viewer panel");
    expect(cmd("mode.cycle").title()).toBe("Switch to  mode");
  });
});

describe("create from query", () => {
  it.each([
    ["notes/ideas", { sub: "notes", name: "ideas.md" }],
    ["a//b/ ", { sub: "a", name: "b.md" }],
    [" photo ", { sub: "", name: "photo.md" }],
    ["photo.png", { sub: "", name: "photo.png" }],
    ["./a/./b", { sub: "a", name: "b.md" }],
    ["v1.2", { sub: "", name: "v1.2" }],
    ["notes.", { sub: "", name: "notes..md" }],
    ["../../x", null],
    ["a/../b", null],
    [" / ", null],
  ])("%j creates %j", (text, target) => {
    expect(queryTarget(text)).toEqual(target);
  });

  it.each([
    ["notes/ideas", true],
    ["photo", true],
    ["photo.png", false],
    ["a/cat.JPG", false],
    ["   ", false],
    ["../x", false],
  ])("%j is offered: %s", (text, offered) => {
    expect(queryCreatable(text)).toBe(offered);
    expect(commandState(cmd("file.createFromQuery"), { path: "/h", text }).state).toBe(offered ? "enabled" : "hidden");
  });
});
