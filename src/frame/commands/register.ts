import { installCommandsHost, registerCommands, type CommandDef } from "../../commands/framework";
import { ensureSyntaxTreeInView } from "../../editor/syntax/markdown";
import { agentRows, modeRows, panelRows, tabRows, viewerRows, windowRows, type SoloMode } from "./appCommands";
import { editRows, fileRows, workspaceRows } from "./fileCommands";
import { installCommandHost } from "../../commands/host";
import { listenTrayAndMenu } from "./trayGlue";

/** The main list, in the order the palette groups and lists it. */
export const MAIN_ORDER: readonly string[] = [
  "tab.close", "tab.closeOthers", "tab.activate", "tab.togglePin", "tab.pin", "tree.toggleDir",
  "tab.revealInSidebar", "tab.next", "tab.prev",
  "tab.goto1", "tab.goto2", "tab.goto3", "tab.goto4", "tab.goto5", "tab.goto6", "tab.goto7", "tab.goto8", "tab.goto9",
  "tab.reopenClosed", "session.complete", "session.discard", "palette.openFiles", "palette.openCommands",
  "mode.live", "mode.source", "mode.reading", "properties.add", "skill.insertFrontmatter", "file.openTodayNote",
  "file.openWelcome", "file.newTab", "file.newFromText", "file.revealInFinder", "file.copyPath", "file.rename",
  "file.openPath", "file.save", "tree.newNote", "tree.newFolder", "file.delete", "file.open",
  "workspace.openFolderPicker", "workspace.enter", "workspace.remove", "workspace.switch", "workspace.refreshTree",
  "edit.insertDate", "edit.undoAgentEdit", "edit.find", "edit.copyAsPlainText", "edit.copyAsMarkdown",
  "edit.spellReplace", "edit.cut", "edit.insertLink", "edit.insertAgentTask", "edit.insertCalloutNote",
  "edit.insertCalloutTip", "edit.insertCalloutImportant", "edit.insertCalloutWarning", "edit.insertCalloutCaution",
  "window.toggleAlwaysOnTop", "window.toggleMini", "view.toggleTheme", "view.themeSystem", "view.themeLight",
  "view.themeDark", "view.toggleOutlineOverlay", "edit.insertAgentReply", "help.shortcuts", "help.sendFeedback",
  "table.insert", "table.insertRowAbove", "table.insertRowBelow", "table.insertColLeft", "table.insertColRight",
  "table.deleteRow", "table.deleteColumn", "table.moveRowUp", "table.moveRowDown", "table.moveColLeft",
  "table.moveColRight", "table.toggleAlign", "table.format", "edit.bold", "edit.italic", "edit.strikethrough",
  "edit.inlineCode", "view.zoomIn", "view.zoomOut", "view.zoomReset", "app.openSettings", "update.restart",
  "update.downloadManually", "app.whatsNew", "app.toggleSettings", "file.createFromQuery", "workspace.openFolder",
  "signpost.jump", "agent.setDefault", "mode.cycle", "outline.jump", "window.closeTabOrWindow", "window.close",
];

/** All the application's commands, in registration order. */
export function appCommandList(solo: SoloMode): CommandDef[] {
  const main: Record<string, CommandDef> = {
    ...tabRows(),
    ...modeRows(solo),
    ...fileRows(),
    ...workspaceRows(),
    ...editRows(),
    ...windowRows(),
  };
  const ordered = MAIN_ORDER.map((id) => {
    const def = main[id];
    if (!def) throw new Error("command " + id + ": no row");
    return def;
  });
  return [...panelRows(), ...agentRows(), ...viewerRows(), ...ordered];
}

/**
 * Registers every command once at mount, links the shared controls to them and listens for the
 * tray's and the menu's events; answers the cleanup, which leaves the commands registered.
 */
export function registerAppCommands(solo: SoloMode): () => void {
  registerCommands(appCommandList(solo));
  const stopHost = installCommandHost();
  // A command grows the tree of the editor it acts on by the editor's own parse window.
  const stopCommandsHost = installCommandsHost({ growTree: ensureSyntaxTreeInView });
  const stopListening = listenTrayAndMenu();
  return () => {
    stopListening();
    stopCommandsHost();
    stopHost();
  };
}
