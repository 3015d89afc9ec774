import { describe, expect, it, vi } from "vitest";
import { translate } from "../../i18n";
import { AGENT, type CommandDef } from "../framework";
import { buildKeymaps, formatBinding, type Platform } from "../keys";
import { appCommandList } from "../../frame/commands/register";
import { FIXED_SHORTCUT_ROWS, searchShortcuts, shortcutGroupOf, shortcutRows } from "./shortcuts";

Object.defineProperty(navigator, "platform", { configurable: true, value: "Linux x86_64" });

const setPlatform = (p: string) => Object.defineProperty(navigator, "platform", { configurable: true, value: p });
const commandsOn = (platform: Platform) => {
  setPlatform(platform === "mac" ? "MacIntel" : "Linux x86_64");
  const list = appCommandList({ setSoloMode: vi.fn(), getSoloMode: () => "live" });
  setPlatform("Linux x86_64");
  return list;
};
const rowsOn = (platform: Platform) => shortcutRows(commandsOn(platform), (k) => translate(k), platform);
const rows = rowsOn("other");
const shownIn = (list: typeof rows, label: string, platform: Platform) => {
  const r = list.find((x) => x.label === label);
  return r ? r.combos.map((c) => formatBinding(c, platform)).join(r.separator === "range" ? " – " : " / ") : null;
};
const shown = (label: string) => shownIn(rows, label, "other");

describe("shortcutRows over the program's commands", () => {
  it.each([
    ["Go to tab 1–9", "Ctrl+1 – Ctrl+9"],
    ["Zoom in", "Ctrl+= / Shift+Ctrl++"],
    ["Open agent sidebar", "Shift+Ctrl+A"],
    ["Quit Quillory", "Ctrl+Q"],
    ["Close window", "Shift+Ctrl+W"],
    ["Toggle the Terminal panel", "Ctrl+`"],
    ["Next tab", "Ctrl+⇥ / Ctrl+PgDn"],
    ["Previous tab", "Ctrl+Shift+⇥ / Ctrl+PgUp"],
    ["Full screen", "F11"],
    ["Undo", "Ctrl+Z"],
    ["Hide", null],
    ["Minimize", null],
  ])("%s shows %s", (label, want) => {
    expect(shown(label)).toBe(want);
  });

  it.each([
    ["Next tab", "⌃⇥ / ⌥⌘→"],
    ["Previous tab", "⌃⇧⇥ / ⌥⌘←"],
    ["Hide", "⌘H"],
    ["Minimize", "⌘M"],
    ["Full screen", "⌃⌘F"],
  ])("on macOS %s shows %s", (label, want) => {
    expect(shownIn(rowsOn("mac"), label, "mac")).toBe(want);
  });

  it("keeps registration order, one row for the nine tab keys, the platform's fixed rows last", () => {
    for (const platform of ["other", "mac"] as const) {
      const list = rowsOn(platform);
      const fixed = FIXED_SHORTCUT_ROWS[platform];
      expect(list.filter((r) => r.separator === "range")).toHaveLength(1);
      expect(list.some((r) => /tab\.goto/.test(r.label))).toBe(false);
      expect(list.slice(-fixed.length).map((r) => r.combos[0])).toEqual(fixed.map((f) => f.binding));
      expect(list.slice(-fixed.length).every((r) => r.group === "app")).toBe(true);
    }
  });

  // Ctrl+Alt+arrows switch the workspace on GNOME and KDE: the Linux keymap leaves them alone.
  it.each<[Platform, string, string | undefined]>([
    ["other", "ctrl+tab", "tab.next"],
    ["other", "ctrl+pagedown", "tab.next"],
    ["other", "ctrl+shift+tab", "tab.prev"],
    ["other", "ctrl+pageup", "tab.prev"],
    ["other", "ctrl+alt+arrowright", undefined],
    ["other", "ctrl+alt+arrowleft", undefined],
    ["mac", "meta+alt+arrowright", "tab.next"],
    ["mac", "meta+alt+arrowleft", "tab.prev"],
    ["mac", "ctrl+shift+tab", "tab.prev"],
  ])("on %s the key %s runs %s", (platform, name, id) => {
    expect(buildKeymaps(commandsOn(platform), platform).normal.get(name)).toBe(id);
  });

  it("on Linux every combo the sheet shows is one no desktop takes", () => {
    const desktop = /^(ctrl\+alt\+arrow(left|right|up|down)|alt\+(tab|f\d+)|super)/;
    for (const r of rows) for (const c of r.combos) expect(c.replace(/^mod\+/, "ctrl+")).not.toMatch(desktop);
  });

  it("a search keeps the matching rows in their order", () => {
    const zm = searchShortcuts(rows, "zm").map((r) => r.label);
    expect(zm).toEqual(expect.arrayContaining(["Zoom in", "Zoom out", "Reset zoom"]));
    const at = (l: string) => zm.indexOf(l);
    expect(at("Zoom in")).toBeLessThan(at("Zoom out"));
    expect(at("Zoom out")).toBeLessThan(at("Reset zoom"));
    expect(zm).not.toContain("Undo");
    expect(searchShortcuts(rows, "")).toEqual(rows);
    expect(searchShortcuts(rows, "qqqqzzzz")).toEqual([]);
  });
});

describe("shortcutRows", () => {
  const def = (id: string, group: CommandDef["group"], keys?: string[]): CommandDef => ({
    id,
    title: () => id,
    group,
    agent: AGENT.chrome,
    keys,
    run: () => {},
  });
  it("leaves out unbound commands and makes no tab range without tab keys", () => {
    const out = shortcutRows([def("a", "view"), def("b", "agent", ["mod+b"])], (k) => k, "other");
    expect(out.map((r) => [r.label, r.group])).toEqual([
      ["b", "app"],
      ...FIXED_SHORTCUT_ROWS.other.map((f) => [f.key, "app"]),
    ]);
  });

  it.each([
    ["palette", "navigation"], ["tab", "navigation"], ["mode", "navigation"], ["navigation", "navigation"],
    ["edit", "editing"], ["session", "editing"], ["table", "editing"],
    ["file", "file"], ["workspace", "file"], ["view", "view"], ["help", "app"], ["app", "app"], ["agent", "app"],
  ] as const)("group %s goes under %s", (group, want) => {
    expect(shortcutGroupOf(group)).toBe(want);
  });
});
