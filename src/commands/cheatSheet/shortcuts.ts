// The rows of the keyboard-shortcut sheet: every binding of the registry, whatever its scope or
// visibility, the tab keys as one range, and the standard keys no command owns.
import type { MessageKey } from "../../i18n";
import { fuzzyScore } from "../../workspace/fuzzy";
import type { CommandDef, CommandGroup } from "../framework";
import { currentPlatform, type Platform } from "../keys";

export type ShortcutGroup = "navigation" | "editing" | "file" | "view" | "app";

export const SHORTCUT_GROUPS: ReadonlyArray<{ id: ShortcutGroup; key: MessageKey }> = [
  { id: "navigation", key: "sc.group.navigation" },
  { id: "editing", key: "sc.group.editing" },
  { id: "file", key: "sc.group.file" },
  { id: "view", key: "sc.group.view" },
  { id: "app", key: "sc.group.app" },
];

export interface ShortcutRow {
  label: string;
  combos: string[];
  group: ShortcutGroup;
  separator: "or" | "range";
}

export function shortcutGroupOf(group: CommandGroup): ShortcutGroup {
  switch (group) {
    case "palette":
    case "tab":
    case "mode":
    case "navigation":
      return "navigation";
    case "edit":
    case "session":
    case "table":
      return "editing";
    case "file":
    case "workspace":
      return "file";
    case "view":
      return "view";
    default:
      return "app";
  }
}

type FixedRow = { binding: string; key: MessageKey };

const EDITING_ROWS: readonly FixedRow[] = [
  { binding: "mod+z", key: "sc.edit.undo" },
  { binding: "mod+shift+z", key: "sc.edit.redo" },
  { binding: "mod+x", key: "sc.edit.cut" },
  { binding: "mod+c", key: "sc.edit.copy" },
  { binding: "mod+v", key: "sc.edit.paste" },
  { binding: "mod+a", key: "sc.edit.selectAll" },
];

/**
 * Shown for information only: the sheet binds none of them. Each platform lists the keys that do
 * what the row says there: a Linux desktop has no Hide key and no Ctrl+M for minimize, and the
 * window takes F11 for full screen.
 */
export const FIXED_SHORTCUT_ROWS: Readonly<Record<Platform, readonly FixedRow[]>> = {
  mac: [
    ...EDITING_ROWS,
    { binding: "mod+h", key: "sc.app.hide" },
    { binding: "mod+m", key: "sc.app.minimize" },
    { binding: "ctrl+mod+f", key: "sc.app.fullscreen" },
  ],
  other: [...EDITING_ROWS, { binding: "f11", key: "sc.app.fullscreen" }],
};

const TAB_GOTO = /^tab\.goto\d$/;

export function shortcutRows(
  commands: readonly CommandDef[],
  translate: (key: MessageKey) => string,
  platform: Platform = currentPlatform(),
): ShortcutRow[] {
  const rows: ShortcutRow[] = [];
  const tabKeys: string[] = [];
  for (const cmd of commands) {
    if (!cmd.keys || cmd.keys.length === 0) continue;
    if (TAB_GOTO.test(cmd.id)) {
      tabKeys.push(cmd.keys[0]);
      continue;
    }
    rows.push({ label: cmd.title(), combos: [...cmd.keys], group: shortcutGroupOf(cmd.group), separator: "or" });
  }
  if (tabKeys.length > 0) {
    rows.push({
      label: translate("sc.nav.gotoTab"),
      combos: [tabKeys[0], tabKeys[tabKeys.length - 1]],
      group: "navigation",
      separator: "range",
    });
  }
  for (const f of FIXED_SHORTCUT_ROWS[platform]) rows.push({ label: translate(f.key), combos: [f.binding], group: "app", separator: "or" });
  return rows;
}

/** The rows the search keeps, in their order. */
export function searchShortcuts(rows: readonly ShortcutRow[], text: string): ShortcutRow[] {
  if (text === "") return rows.slice();
  return rows.filter((r) => fuzzyScore(text, r.label) !== null);
}
