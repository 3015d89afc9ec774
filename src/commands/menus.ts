// Context-menu layouts: groups of command ids (or {id, ctx}) that the command-menu builder turns into items.
import type { MenuEntry } from "./framework";
import { opensAs } from "../lib/opensAs";

export type MenuGroups = Array<Array<string | MenuEntry>>;

export const TAB_CONTEXT_MENU: MenuGroups = [
  ["file.rename", "file.copyPath", "file.revealInFinder", "tab.revealInSidebar", "tab.togglePin", "tab.close", "tab.closeOthers"],
];

export function treeEntryMenu({ path, isDir }: { path: string; isDir: boolean }): MenuGroups {
  const head: Array<string | MenuEntry> = isDir
    ? ["tree.newNote", "tree.newFolder"]
    : [opensAs(path) === "image" ? { id: "viewer.open", ctx: { path } } : { id: "file.openPath", ctx: { path, pin: true } }];
  return [[...head, "file.rename", "file.revealInFinder", "file.copyPath", "file.delete"]];
}

export function treeFolderMenu(path: string): MenuGroups {
  return [...treeEntryMenu({ path, isDir: true }), ["workspace.refreshTree"]];
}

export function homeMenu(path: string): MenuGroups {
  return [
    [
      { id: "file.revealInFinder", ctx: { path, isDir: true } },
      { id: "file.copyPath", ctx: { path, isDir: true } },
    ],
    [{ id: "workspace.remove", ctx: { path } }],
  ];
}
