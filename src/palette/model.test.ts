import { describe, expect, it } from "vitest";
import { AGENT, type CommandDef } from "../commands/framework";
import type { HomeRow } from "../workspace/homeMemory";
import { fuzzyFilter } from "../workspace/fuzzy";
import {
  bestMatches,
  CHIPS,
  NO_ROW,
  commandSections,
  defaultValue,
  emptyMessage,
  fileRows,
  homeRows,
  inputForChip,
  offerName,
  paletteQuery,
  recentRows,
  typedPath,
  type PaletteRow,
} from "./model";

Object.defineProperty(navigator, "platform", { configurable: true, value: "Linux x86_64" });

describe("paletteQuery", () => {
  it.each([
    [">theme", false, "commands", "theme"],
    ["> quit ", false, "commands", "quit"],
    ["》quit", false, "commands", "quit"],
    ["@ Intro", false, "outline", "Intro"],
    ["/tmp/x.md ", false, "path", "/tmp/x.md"],
    ["~/notes", false, "path", "~/notes"],
    [" ideas ", false, "files", "ideas"],
    ["a>b", false, "files", "a>b"],
    [">work", true, "workspace", ">work"],
    ["  ", false, "files", ""],
  ])("%j (workspace %s) is %s %j", (text, ws, mode, query) => {
    expect(paletteQuery(text, ws)).toEqual({ mode, query });
  });
});

describe("typedPath", () => {
  it.each([
    ["~", "/home/u", "/home/u"],
    ["~/", "/home/u", "/home/u/"],
    ["~/a/b.md", "/home/u", "/home/u/a/b.md"],
    ["~x", "/home/u", "~x"],
    ["~", null, null],
    ["~/a", null, null],
    ["~x", null, "~x"],
    [" /etc/hosts ", null, "/etc/hosts"],
  ])("%j with home %j is %j", (text, home, want) => {
    expect(typedPath(text, home)).toBe(want);
  });
});

describe("chips", () => {
  it.each([
    // chip prefix, input, mode, result
    ["@", ">word", "commands", "@word"],
    [">", "@word", "outline", ">word"],
    ["", ">word", "commands", "word"],
    [">", "ideas", "files", ">ideas"],
    ["@", "/tmp/a", "path", "@/tmp/a"],
  ] as const)("chip %j on %j", (prefix, input, mode, want) => {
    const chip = CHIPS.find((c) => c.prefix === prefix)!;
    expect(inputForChip(chip, input, mode)).toBe(want);
  });
});

describe("the create offer's name is the file Shift+Enter makes", () => {
  it.each([
    ["drafts/plan", "drafts/plan.md"],
    ["a//b/ ", "a/b.md"],
    [" ./x / y ", "x/y.md"],
    ["plan.txt", "plan.txt"],
    ["../up", null],
    ["a/../b", null],
    ["//", null],
  ])("%j offers %j", (query, want) => {
    expect(offerName(query)).toBe(want);
  });
});

describe("empty-list message", () => {
  it.each([
    ["outline", "", false, "palette.outlineEmpty"],
    ["outline", "x", true, "palette.noResults"],
    ["files", "", false, "palette.recentEmpty"],
    ["files", "photo.png", false, "palette.noResults"],
    ["commands", "zzz", false, "palette.noResults"],
    ["path", "/nope", false, "palette.noResults"],
  ] as const)("%s %j", (mode, query, headings, key) => {
    expect(emptyMessage(mode, query, headings)).toBe(key);
  });
});

const home = (path: string, current = false): HomeRow => ({
  path,
  name: path.slice(path.lastIndexOf("/") + 1),
  ambiguous: false,
  lastActive: 0,
  addedAt: 0,
  current,
});

describe("default row", () => {
  const cmd = (id: string, reason: string | null): PaletteRow => ({
    kind: "command",
    value: "cmd:" + id,
    id,
    title: id,
    reason,
    caps: [],
  });
  const pathRow = (exists: boolean): PaletteRow => ({
    kind: "path",
    value: "path:/x",
    path: "/x",
    text: "/x",
    exists,
    isDir: false,
  });
  it.each<[string, Parameters<typeof defaultValue>[0], PaletteRow[], string]>([
    ["first enabled command", "commands", [cmd("a", "no"), cmd("b", null)], "cmd:b"],
    ["no enabled command", "commands", [cmd("a", "no")], NO_ROW],
    ["a path that exists", "path", [pathRow(true)], "path:/x"],
    ["a path that does not", "path", [pathRow(false)], NO_ROW],
    ["the best file", "files", fileRows(["b/x.md", "a.md"], "a"), "file:a.md"],
    ["the first recent file", "files", recentRows(["/r/1.md", "/r/2.md"]), "recent:/r/1.md"],
    ["the first home that is not current", "workspace", homeRows([home("/a", true), home("/b")], ""), "home:/b"],
    ["only the current home", "workspace", homeRows([home("/a", true)], ""), NO_ROW],
    ["nothing", "files", [], NO_ROW],
  ])("%s", (_what, mode, rows, want) => {
    expect(defaultValue(mode, rows)).toBe(want);
  });

  it("the workspace list always ends with Open Other Folder", () => {
    expect(homeRows([home("/a", true)], "zzz").map((r) => r.kind)).toEqual(["openOther"]);
    expect(homeRows([home("/w/notes"), home("/w/code")], "notes").map((r) => r.value)).toEqual([
      "home:/w/notes",
      "openOther",
    ]);
  });
});

describe("file rows", () => {
  it("rank by the scorer and keep the best 50", () => {
    const files = ["archive/old-ideas.md", "inbox.md", "notes/ideas.md", "ideas.md", "docs/intro.md"];
    expect(fileRows(files, "ideas").map((r) => (r.kind === "file" ? r.rel : ""))).toEqual([
      "ideas.md",
      "notes/ideas.md",
      "archive/old-ideas.md",
    ]);
    expect(fileRows(files, "nid").map((r) => r.value)).toEqual(["file:notes/ideas.md"]);
    const many = Array.from({ length: 80 }, (_, i) => `f${i}.md`);
    expect(fileRows(many, "f")).toHaveLength(50);
  });
});

describe("bestMatches", () => {
  it("keeps fuzzyFilter's ranking and order of equal scores", () => {
    const files: string[] = [];
    for (let d = 0; d < 40; d++) for (let n = 0; n < 10; n++) files.push(`d${d}/n-${(d * 7 + n) % 13}.md`, `x/${n}d${d}.md`);
    for (const q of ["d", "d1", "n1", "dn", "x", "md", "zz", ""]) {
      for (const limit of [1, 5, 50]) expect(bestMatches(files, q, limit)).toEqual(fuzzyFilter(files, q, (f) => f).slice(0, limit));
    }
  });
});

describe("command sections", () => {
  const def = (id: string, group: CommandDef["group"], more: Partial<CommandDef> = {}): CommandDef => ({
    id,
    title: () => more.label ? "" : id,
    group,
    agent: AGENT.chrome,
    run: () => {},
    ...more,
  });
  const commands = [
    def("app.quit", "app", { keys: ["mod+q"] }),
    def("view.zoomIn", "view", { keys: ["mod+=", "mod+shift+plus"] }),
    def("app.hidden", "app", { when: () => false }),
    def("app.noPalette", "app", { palette: false }),
    def("file.rename", "file", { keys: ["f2"], disabledReason: () => "Requires an open tab" }),
    def("app.about", "app"),
    def("agent.launch", "agent"),
  ];

  it("group by first appearance, in registration order, without caps", () => {
    const sections = commandSections(commands, "");
    expect(sections.map((s) => [s.heading, s.rows.map((r) => (r.kind === "command" ? r.id : ""))])).toEqual([
      ["app", ["app.quit", "app.about"]],
      ["View", ["view.zoomIn"]],
      ["File", ["file.rename"]],
      ["agent", ["agent.launch"]],
    ]);
    expect(sections.flatMap((s) => s.rows).every((r) => r.kind === "command" && r.caps.length === 0)).toBe(true);
  });

  it("with a query form one list with the first key's caps, none on disabled rows", () => {
    const [only] = commandSections(commands, "a");
    const byId = Object.fromEntries(only.rows.map((r) => [r.kind === "command" ? r.id : "", r]));
    expect(byId["app.quit"]).toMatchObject({ reason: null, caps: [["Ctrl", "Q"]] });
    expect(byId["file.rename"]).toMatchObject({ reason: "Requires an open tab", caps: [] });
    expect(byId["app.hidden"]).toBeUndefined();
    expect(byId["app.noPalette"]).toBeUndefined();
    const [zoom] = commandSections(commands, "zoomin");
    expect(zoom.rows).toMatchObject([{ id: "view.zoomIn", caps: [["Ctrl", "="]] }]);
  });
});
