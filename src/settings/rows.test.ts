import { describe, expect, it } from "vitest";
import {
  agentEditorRow, agentEditorStatusText, agentEditorToggle, agentName, blocked, cliRow, cliStatusText, cliToggle,
  defaultAgentRow, defaultAppRow, defaultAppToggle, spellingRow, toggleRowState, usableProfiles, visualRow,
  visualStatusText, visualToggle, type RowInputs,
} from "./rows";

describe("toggle mappers", () => {
  it.each([
    ["no status", null, { checked: false, disabled: true }],
    ["not installed", { installed: false, paths: [] }, { checked: false, disabled: false }],
    ["installed", { installed: true, paths: ["/usr/local/bin/qlr"] }, { checked: true, disabled: false }],
  ])("cliToggle: %s", (_n, status, want) => {
    expect(cliToggle(status)).toEqual(want);
  });

  it.each([
    ["no status", null, true, { checked: false, disabled: true }],
    ["configured, tool installed", { state: "configured", paths: ["~/.zshrc"] }, true, { checked: true, disabled: false }],
    ["configured, tool missing", { state: "configured", paths: ["~/.zshrc"] }, false, { checked: true, disabled: true }],
    ["not configured", { state: "not_configured", paths: [] }, true, { checked: false, disabled: false }],
    ["occupied", { state: "occupied", paths: ["~/.bashrc"] }, true, { checked: false, disabled: true }],
  ])("visualToggle: %s", (_n, status, cli, want) => {
    expect(visualToggle(status, cli)).toEqual(want);
  });

  it.each([
    ["no list", null, [], [], 0, false, true],
    ["empty list", [], [], [], 0, false, true],
    ["all occupied", [{ id: "claude", state: "occupied", reason: "own_value" }], [], [], 1, false, true],
    [
      "one configured, one pending, one occupied",
      [{ id: "claude", state: "configured" }, { id: "codex", state: "not_configured" }, { id: "x", state: "occupied", reason: "app_path" }],
      ["claude"], ["codex"], 1, true, false,
    ],
    ["only pending", [{ id: "codex", state: "not_configured" }], [], ["codex"], 0, false, false],
  ])("agentEditorToggle: %s", (_n, list, configured, pending, occupied, checked, disabled) => {
    const t = agentEditorToggle(list);
    expect(t.configured).toEqual(configured);
    expect(t.pending).toEqual(pending);
    expect(t.occupied).toHaveLength(occupied);
    expect({ checked: t.checked, disabled: t.disabled }).toEqual({ checked, disabled });
  });

  it.each([
    ["no status", null, { checked: false, disabled: true }],
    ["default with a previous handler", { is_default: true, has_previous: true }, { checked: true, disabled: false, action: "revert" }],
    ["default without one", { is_default: true, has_previous: false }, { checked: true, disabled: true }],
    ["not default", { is_default: false, has_previous: false }, { checked: false, disabled: false, action: "set" }],
  ])("defaultAppToggle: %s", (_n, status, want) => {
    expect(defaultAppToggle(status)).toEqual(want);
  });
});

describe("row states", () => {
  it("a blocked row and a disabled toggle must carry a reason", () => {
    expect(() => blocked("")).toThrow(/^a blocked settings row must carry a reason/);
    expect(() => blocked(undefined)).toThrow(/^a blocked settings row must carry a reason/);
    expect(() => toggleRowState({ checked: false, disabled: true }, "")).toThrow(/^a disabled settings row must carry a reason/);
    expect(toggleRowState({ checked: false, disabled: false }, null)).toEqual({ kind: "available" });
    expect(toggleRowState({ checked: true, disabled: true }, "why")).toEqual({ kind: "blocked", reason: "why" });
  });

  const base: RowInputs = {
    platform: "other", agentBridge: false, cli: null, visual: null, agentEditor: null, defaultApp: null, usable: [],
  };
  const kinds = (i: RowInputs) => ({
    spelling: spellingRow(i).kind,
    defaultAgent: defaultAgentRow(i).kind,
    cli: cliRow(i).kind,
    agentEditor: agentEditorRow(i).kind,
    visual: visualRow(i).kind,
    defaultApp: defaultAppRow(i).kind,
  });

  it.each([
    ["other, no bridge", "other", false, { spelling: "hidden", defaultAgent: "unavailable", cli: "hidden", agentEditor: "hidden", visual: "hidden", defaultApp: "hidden" }],
    ["mac, no bridge", "mac", false, { spelling: "available", defaultAgent: "unavailable", cli: "hidden", agentEditor: "hidden", visual: "hidden", defaultApp: "blocked" }],
    ["other, bridge", "other", true, { spelling: "hidden", defaultAgent: "blocked", cli: "blocked", agentEditor: "blocked", visual: "blocked", defaultApp: "hidden" }],
    ["mac, bridge", "mac", true, { spelling: "available", defaultAgent: "blocked", cli: "blocked", agentEditor: "blocked", visual: "blocked", defaultApp: "blocked" }],
  ] as const)("before any status answers: %s", (_n, platform, agentBridge, want) => {
    expect(kinds({ ...base, platform, agentBridge })).toEqual(want);
  });

  it("rows still waiting for their status say Checking…", () => {
    const i = { ...base, platform: "mac" as const, agentBridge: true };
    for (const r of [cliRow(i), agentEditorRow(i), visualRow(i), defaultAppRow(i)]) {
      expect(r).toEqual({ kind: "blocked", reason: "Checking…" });
    }
  });

  it("the default agent without the bridge is the coming-soon text, with it available only with a usable profile", () => {
    expect(defaultAgentRow(base)).toEqual({
      kind: "unavailable",
      reason: "You and your agent, editing the same file — coming to Linux.",
    });
    const profiles = [
      { id: "shell", name: "shell", kind: "shell", installed: true },
      { id: "claude", name: "Claude Code", kind: "agent", installed: false },
    ];
    expect(usableProfiles(profiles)).toEqual([]);
    const none = defaultAgentRow({ agentBridge: true, usable: usableProfiles(profiles) });
    expect(none.kind).toBe("blocked");
    expect(none.kind === "blocked" && none.reason).toMatch(/^No agent to start yet — connect one at https?:\/\//);
    const some = [...profiles, { id: "codex", name: "Codex", kind: "agent", installed: true }];
    expect(usableProfiles(some).map((p) => p.id)).toEqual(["codex"]);
    expect(defaultAgentRow({ agentBridge: true, usable: usableProfiles(some) })).toEqual({ kind: "available" });
  });

  it.each([
    ["nothing set up", [{ id: "gemini", state: "occupied", reason: "own_value" }], "No agent to set up found (Claude Code, Codex)"],
    ["the app's path", [{ id: "claude", state: "occupied", reason: "app_path" }], "The app's path contains a space; can't write it"],
  ])("agent editor blocked: %s", (_n, list, reason) => {
    expect(agentEditorRow({ agentBridge: true, agentEditor: list })).toEqual({ kind: "blocked", reason });
  });

  it.each([
    ["tool installed", { installed: true, paths: ["/usr/local/bin/qlr"] }, "~/.bashrc、~/.zshrc already sets VISUAL; not overwritten. Remove it manually to switch"],
    ["tool missing", { installed: false, paths: [] }, "Install the command-line tool first"],
  ])("VISUAL occupied: %s", (_n, cli, reason) => {
    const visual = { state: "occupied", paths: ["~/.bashrc", "~/.zshrc"] };
    expect(visualRow({ agentBridge: true, cli, visual })).toEqual({ kind: "blocked", reason });
  });
});

describe("status texts", () => {
  it("name agents by their display names and join lists with 、", () => {
    expect(["claude", "codex", "gemini", "opencode", "custom"].map(agentName)).toEqual([
      "Claude Code", "Codex", "Gemini CLI", "opencode", "custom",
    ]);
    expect(agentEditorStatusText([
      { id: "claude", state: "configured" },
      { id: "codex", state: "configured" },
      { id: "mine", state: "occupied", reason: "own_value" },
      { id: "gemini", state: "occupied", reason: "app_path" },
    ])).toBe("Set for Claude Code、Codex · new sessions · mine already set another editor; left alone");
    expect(agentEditorStatusText([{ id: "codex", state: "not_configured" }])).toBe("Will set Codex");
    expect(agentEditorStatusText([])).toBeNull();
    expect(agentEditorStatusText(null)).toBeNull();
  });

  it("tell where the tool and VISUAL are or would go", () => {
    expect(cliStatusText({ installed: true, paths: ["/a/qlr", "/b/qlr"] })).toBe("Installed at: /a/qlr、/b/qlr");
    expect(cliStatusText({ installed: false, paths: [] })).toMatch(/^qlr is not on the system PATH: .* not affected\. Install to: \/usr\/local\/bin\/qlr$/);
    expect(visualStatusText({ state: "configured", paths: ["~/.zshrc", "~/.bashrc"] })).toBe("~/.zshrc、~/.bashrc · new terminals");
    expect(visualStatusText({ state: "not_configured", paths: [] })).toBe("Writes to ~/.zshrc");
    expect(cliStatusText(null)).toBeNull();
    expect(visualStatusText(null)).toBeNull();
  });
});
