import { describe, expect, it, vi } from "vitest";
import { translate } from "../../i18n";
import { AGENT, type CommandDef } from "../framework";
import { formatBinding } from "../keys";
import { appCommandList } from "../../frame/commands/register";
import { FIXED_SHORTCUT_ROWS, searchShortcuts, shortcutGroupOf, shortcutRows } from "./shortcuts";

Object.defineProperty(navigator, "platform", { configurable: true, value: "Linux x86_64" });

const rows = shortcutRows(appCommandList({ setSoloMode: vi.fn(), getSoloMode: () => "live" }), (k) => translate(k));
const shown = (label: string) => {
  const r = rows.find((x) => x.label === label);
  return r ? r.combos.map((c) => formatBinding(c, "other")).join(r.separator === "range" ? " – " : " / ") : null;
};

describe("shortcutRows over the program's commands", () => {
  it.each([
    ["Go to tab 1–9", "Ctrl+1 – Ctrl+9"],
    ["Zoom in", "Ctrl+= / Shift+Ctrl++"],
    ["Open agent sidebar", "Shift+Ctrl+A"],
    ["Quit Quillory", "Ctrl+Q"],
    ["Close window", "Shift+Ctrl+W"],
    ["Toggle the Terminal panel", "Ctrl+`"],
    ["Full screen", "Ctrl+Ctrl+F"],
  ])("%s shows %s", (label, want) => {
    expect(shown(label)).toBe(want);
  });

  it("keeps registration order, one row for the nine tab keys, the fixed rows last", () => {
    expect(rows.filter((r) => r.separator === "range")).toHaveLength(1);
    expect(rows.some((r) => /tab\.goto/.test(r.label))).toBe(false);
    expect(rows.slice(-9).map((r) => r.combos[0])).toEqual(FIXED_SHORTCUT_ROWS.map((f) => f.binding));
    expect(rows.slice(-9).every((r) => r.group === "app")).toBe(true);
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
    const out = shortcutRows([def("a", "view"), def("b", "agent", ["mod+b"])], (k) => k);
    expect(out.map((r) => [r.label, r.group])).toEqual([
      ["b", "app"],
      ...FIXED_SHORTCUT_ROWS.map((f) => [f.key, "app"]),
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
