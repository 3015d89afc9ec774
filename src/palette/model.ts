// What the palette shows for a query: its mode, its rows, the create offer, the empty-list
// message and the row Enter picks. Pure, so the dialog only fetches and draws.
import { translate, type MessageKey } from "../i18n";
import { opensAs } from "../lib/opensAs";
import { fuzzyFilter, fuzzyScore } from "../workspace/fuzzy";
import type { HomeRow } from "../workspace/homeMemory";
import type { HeadingEntry } from "../editor/syntax/headingEntry";
import { commandState, type CommandDef, type CommandGroup } from "../commands/framework";
import { bindingParts } from "../commands/keys";
import { queryTarget } from "../commands/createFromQuery";

export type PaletteMode = "commands" | "outline" | "path" | "files" | "workspace";

export const MAX_FILE_ROWS = 50;
export const MAX_RECENT_ROWS = 50;
export const NO_ROW = "\u0000none";

/** The input as matching reads it: a leading "》" of a CJK input method counts as ">". */
export function normalizeInput(input: string): string {
  return input.startsWith("》") ? ">" + input.slice(1) : input;
}

/** The mode a text selects and the query left for matching. */
export function paletteQuery(text: string, workspaceMode: boolean): { mode: PaletteMode; query: string } {
  const t = normalizeInput(text);
  if (workspaceMode) return { mode: "workspace", query: t.trim() };
  if (t.startsWith(">")) return { mode: "commands", query: t.slice(1).trim() };
  if (t.startsWith("@")) return { mode: "outline", query: t.slice(1).trim() };
  if (t.startsWith("/") || t.startsWith("~")) return { mode: "path", query: t.trim() };
  return { mode: "files", query: t.trim() };
}

export type Chip = { key: MessageKey; prefix: string; mode: "outline" | "files" | "commands" };

export const CHIPS: readonly Chip[] = [
  { key: "palette.chipOutline", prefix: "@", mode: "outline" },
  { key: "palette.chipFiles", prefix: "", mode: "files" },
  { key: "palette.chipCommands", prefix: ">", mode: "commands" },
];

export function chipPressed(chip: Chip, mode: PaletteMode): boolean {
  return chip.mode === mode || (chip.mode === "files" && mode === "path");
}

/** The input after a click on a chip: its prefix before the input, less the old prefix. */
export function inputForChip(chip: Chip, input: string, mode: PaletteMode): string {
  const rest = mode === "commands" || mode === "outline" ? input.slice(1) : input;
  return chip.prefix + rest;
}

/** The path a typed text names; null while a "~" path waits for the home folder. */
export function typedPath(text: string, homeDir: string | null): string | null {
  const t = text.trim();
  if (t === "~") return homeDir;
  if (t.startsWith("~/")) return homeDir === null ? null : homeDir + "/" + t.slice(2);
  return t === "" ? null : t;
}

/** The recent path with the user's home folder at its start shown as "~". */
export function tildePath(path: string, homeDir: string | null): string {
  if (homeDir && (path === homeDir || path.startsWith(homeDir + "/"))) return "~" + path.slice(homeDir.length);
  return path;
}

export function splitPath(path: string): { name: string; folder: string } {
  const at = path.lastIndexOf("/");
  return at < 0 ? { name: path, folder: "" } : { name: path.slice(at + 1), folder: path.slice(0, at) };
}

export type PaletteRow =
  | { kind: "file"; value: string; rel: string; image: boolean }
  | { kind: "recent"; value: string; path: string }
  | { kind: "command"; value: string; id: string; title: string; reason: string | null; caps: string[][] }
  | { kind: "heading"; value: string; text: string; level: number; pos: number }
  | { kind: "path"; value: string; path: string; text: string; exists: boolean; isDir: boolean }
  | { kind: "home"; value: string; home: HomeRow }
  | { kind: "openOther"; value: string };

export interface CommandSection {
  heading: string;
  rows: PaletteRow[];
}

const GROUP_KEYS: Partial<Record<CommandGroup, MessageKey>> = {
  mode: "palette.groupMode",
  view: "palette.groupView",
  file: "palette.groupFile",
  workspace: "palette.groupWorkspace",
  edit: "palette.groupEdit",
  table: "palette.groupTable",
  help: "palette.groupHelp",
};

export function groupHeading(group: CommandGroup): string {
  const key = GROUP_KEYS[group];
  return key ? translate(key) : group;
}

/** The commands offered for a query: grouped in registration order when it is empty. */
export function commandSections(commands: readonly CommandDef[], query: string): CommandSection[] {
  const shown: Array<{ cmd: CommandDef; reason: string | null; title: string }> = [];
  for (const cmd of commands) {
    if (cmd.palette === false) continue;
    const state = commandState(cmd);
    if (state.state === "hidden") continue;
    shown.push({ cmd, reason: state.state === "disabled" ? state.reason : null, title: cmd.title() });
  }
  const row = (s: (typeof shown)[number], caps: boolean): PaletteRow => ({
    kind: "command",
    value: "cmd:" + s.cmd.id,
    id: s.cmd.id,
    title: s.title,
    reason: s.reason,
    caps: caps && s.reason === null && s.cmd.keys && s.cmd.keys.length > 0 ? [bindingParts(s.cmd.keys[0])] : [],
  });
  if (query === "") {
    const groups = new Map<CommandGroup, PaletteRow[]>();
    for (const s of shown) {
      const list = groups.get(s.cmd.group) ?? [];
      list.push(row(s, false));
      groups.set(s.cmd.group, list);
    }
    return [...groups].map(([group, rows]) => ({ heading: groupHeading(group), rows }));
  }
  const matched = fuzzyFilter(shown, query, (s) => s.title);
  return [{ heading: "", rows: matched.map((s) => row(s, true)) }];
}

/**
 * The best `limit` items as `fuzzyFilter` ranks them (equal scores in list order), without
 * sorting every match: a first key of a big home matches nearly all of it.
 */
export function bestMatches(items: readonly string[], query: string, limit: number): string[] {
  if (query.length === 0) return items.slice(0, limit);
  const kept: Array<{ item: string; score: number }> = [];
  for (const item of items) {
    const score = fuzzyScore(query, item);
    if (score === null) continue;
    if (kept.length === limit && score <= kept[limit - 1].score) continue;
    let at = kept.length;
    while (at > 0 && kept[at - 1].score < score) at--;
    kept.splice(at, 0, { item, score });
    if (kept.length > limit) kept.pop();
  }
  return kept.map((k) => k.item);
}

export function fileRows(files: readonly string[], query: string): PaletteRow[] {
  return bestMatches(files, query, MAX_FILE_ROWS).map((rel) => ({
    kind: "file",
    value: "file:" + rel,
    rel,
    image: opensAs(rel) === "image",
  }));
}

export function recentRows(paths: readonly string[]): PaletteRow[] {
  return paths.slice(0, MAX_RECENT_ROWS).map((path) => ({ kind: "recent", value: "recent:" + path, path }));
}

export function headingRows(headings: readonly HeadingEntry[], query: string): PaletteRow[] {
  return fuzzyFilter(headings, query, (h) => h.text).map((h) => ({
    kind: "heading",
    value: "heading:" + h.from,
    text: h.text,
    level: h.level,
    pos: h.from,
  }));
}

export function homeRows(homes: readonly HomeRow[], query: string): PaletteRow[] {
  const rows: PaletteRow[] = homes
    .filter((h) => fuzzyScore(query, h.name + " " + h.path) !== null)
    .map((home) => ({ kind: "home", value: "home:" + home.path, home }));
  rows.push({ kind: "openOther", value: "openOther" });
  return rows;
}

/** The indent of an outline row: 12 px, and 14 px per level below 1. */
export function headingIndent(level: number): number {
  return 12 + 14 * Math.max(0, level - 1);
}

/** The name the create offer shows: the path create-from-query makes, or null for no offer. */
export function offerName(query: string): string | null {
  const target = queryTarget(query);
  if (!target) return null;
  return target.sub === "" ? target.name : target.sub + "/" + target.name;
}

export function selectable(row: PaletteRow): boolean {
  if (row.kind === "command") return row.reason === null;
  if (row.kind === "path") return row.exists;
  if (row.kind === "home") return !row.home.current;
  return true;
}

/** The row Enter picks before the user moves the highlight, or NO_ROW. */
export function defaultValue(mode: PaletteMode, rows: readonly PaletteRow[]): string {
  let pick: PaletteRow | undefined;
  if (mode === "workspace") pick = rows.find((r) => r.kind === "home" && !r.home.current);
  else if (mode === "files") pick = rows.find((r) => r.kind === "file") ?? rows.find((r) => r.kind === "recent");
  else pick = rows.find(selectable);
  return pick ? pick.value : NO_ROW;
}

/** The message shown when no row is shown and nothing is offered. */
export function emptyMessage(mode: PaletteMode, query: string, hasHeadings: boolean): MessageKey {
  if (mode === "outline" && !hasHeadings) return "palette.outlineEmpty";
  if (mode === "files" && query === "") return "palette.recentEmpty";
  return "palette.noResults";
}
