import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { EditorState } from "@codemirror/state";
import type { EditorView } from "@codemirror/view";
import { errorMessage } from "../call/errorMessage";
import { resetNotices, useNotices } from "../call/notices";
import { pushDismissible } from "../ground/controls/dismiss";
import {
  AGENT,
  allCommands,
  buildCommandMenu,
  commandLabel,
  commandState,
  getCommand,
  installCommandsHost,
  registerCommands,
  runCommand,
  runCommandAsync,
  type CommandDef,
  type RunSource,
} from "./framework";

let seq = 0;
const uid = (name: string) => `t${++seq}.${name}`;

function def(id: string, extra: Partial<CommandDef> = {}): CommandDef {
  return { id, agent: AGENT.execute, title: () => id, group: "app", run: () => {}, ...extra };
}

const flush = () => new Promise((r) => setTimeout(r, 0));
const notices = () => useNotices.getState().notices.map((n) => ({ kind: n.kind, msg: n.msg, key: n.key }));

beforeEach(() => resetNotices());
afterEach(() => {
  resetNotices();
  vi.restoreAllMocks();
});

describe("registration", () => {
  it.each([
    ["both run and copy", { run: () => {}, copy: () => "x" }, ": declare exactly one of run / copy"],
    ["neither run nor copy", { run: undefined }, ": declare exactly one of run / copy"],
    ["no agent reach", { agent: undefined as never }, ": declare its agent reach (AGENT.*)"],
  ])("a record with %s throws; earlier records stay, later ones do not", (_, bad, suffix) => {
    const a = uid("a");
    const b = uid("b");
    const c = uid("c");
    expect(() => registerCommands([def(a), def(b, bad as Partial<CommandDef>), def(c)])).toThrow(
      new Error("command " + b + suffix),
    );
    expect(getCommand(a)).toBeDefined();
    expect(getCommand(b)).toBeUndefined();
    expect(getCommand(c)).toBeUndefined();
  });

  it("registering an id again replaces the record and keeps its first place", () => {
    const [a, b, c] = [uid("a"), uid("b"), uid("c")];
    registerCommands([def(a), def(b), def(c)]);
    registerCommands([def(a, { title: () => "second" })]);
    const ids = allCommands().map((x) => x.id);
    expect(ids.slice(ids.indexOf(a), ids.indexOf(a) + 3)).toEqual([a, b, c]);
    expect(getCommand(a)!.title()).toBe("second");
  });
});

describe("state", () => {
  it("disabledReason is not asked for a hidden command", () => {
    const reason = vi.fn(() => "no");
    const cmd = def("x", { when: () => false, disabledReason: reason });
    expect(commandState(cmd)).toEqual({ state: "hidden" });
    expect(reason).not.toHaveBeenCalled();
  });

  it.each([
    [undefined, { state: "enabled" }],
    ["", { state: "enabled" }],
    [null, { state: "enabled" }],
    ["Requires an open tab", { state: "disabled", reason: "Requires an open tab" }],
  ])("a reason %j gives %j", (reason, state) => {
    expect(commandState(def("x", { disabledReason: () => reason }))).toEqual(state);
  });

  it("a label that answers a value wins over the title, one that answers nothing does not", () => {
    const cmd = def("x", { title: () => "Title", label: (ctx) => (ctx.pin ? "Pinned" : null) });
    expect(commandLabel(cmd, { pin: true })).toBe("Pinned");
    expect(commandLabel(cmd, {})).toBe("Title");
  });
});

describe("runCommand", () => {
  it("refuses an unknown id, a hidden and a disabled command", () => {
    const run = vi.fn();
    const hidden = uid("hidden");
    const disabled = uid("disabled");
    registerCommands([def(hidden, { run, when: () => false }), def(disabled, { run, disabledReason: () => "no" })]);
    expect(runCommand(uid("missing"))).toBe(false);
    expect(runCommand(hidden)).toBe(false);
    expect(runCommand(disabled)).toBe(false);
    expect(run).not.toHaveBeenCalled();
    expect(notices()).toEqual([]);
  });

  it.each<[RunSource, boolean]>([
    ["keyboard", true],
    ["ui", true],
    ["palette", true],
    ["agent", false],
  ])("a disabled command that explains itself, run from %s, says why: %s", (source, says) => {
    const run = vi.fn();
    const id = uid("explained");
    registerCommands([def(id, { run, disabledReason: () => "Not on this desktop", explainDisabled: true })]);
    expect(runCommand(id, {}, { source })).toBe(false);
    runCommand(id, {}, { source });
    expect(run).not.toHaveBeenCalled();
    expect(notices()).toEqual(says ? [{ kind: "info", msg: "Not on this desktop", key: "disabled:" + id }] : []);
  });

  it.each<[RunSource, boolean, boolean]>([
    ["keyboard", false, false],
    ["native-menu", false, false],
    ["keyboard", true, true],
    ["native-menu", true, true],
    ["palette", false, true],
    ["ui", false, true],
    ["context-menu", false, true],
    ["tray", false, true],
  ])("with a modal layer open, source %s (modalSafe %s) runs: %s", (source, modalSafe, runs) => {
    const run = vi.fn();
    const id = uid("m");
    registerCommands([def(id, { run, modalSafe })]);
    const remove = pushDismissible({ modal: true, dismiss: () => {} });
    try {
      expect(runCommand(id, {}, { source })).toBe(runs);
      expect(run).toHaveBeenCalledTimes(runs ? 1 : 0);
    } finally {
      remove();
    }
  });

  it("a non-modal layer blocks nothing", () => {
    const id = uid("n");
    registerCommands([def(id)]);
    const remove = pushDismissible({ dismiss: () => {} });
    expect(runCommand(id, {}, { source: "keyboard" })).toBe(true);
    remove();
  });

  it.each([
    ["execute", AGENT.execute, true],
    ["chrome", AGENT.chrome, false],
    ["userOnly", AGENT.userOnly, false],
    ["tool", AGENT.tool("open_file"), false],
    ["gap", AGENT.gap("why"), false],
  ])("an agent run of a %s command runs: %s", (_, agent, runs) => {
    const run = vi.fn();
    const id = uid("a");
    registerCommands([def(id, { run, agent })]);
    expect(runCommand(id, {}, { source: "agent" })).toBe(runs);
    expect(runCommand(id, {}, { source: "ui" })).toBe(true);
  });

  it("a run that throws still answers true, then shows its message as an error notice", async () => {
    const id = uid("boom");
    registerCommands([def(id, { run: async () => Promise.reject(new Error("disk on fire")) })]);
    expect(runCommand(id)).toBe(true);
    await flush();
    expect(notices()).toEqual([{ kind: "error", msg: errorMessage(new Error("disk on fire")), key: undefined }]);
  });

  it("an error marked as presented is only logged", async () => {
    const log = vi.spyOn(console, "error").mockImplementation(() => {});
    const id = uid("presented");
    const err = Object.assign(new Error("shown already"), { presented: true });
    registerCommands([def(id, { run: () => { throw err; } })]);
    expect(await runCommandAsync(id)).toBe(true);
    expect(notices()).toEqual([]);
    expect(log).toHaveBeenCalledWith("[qlr] command " + id + ":", err);
  });

  it("runCommandAsync answers after the run has finished", async () => {
    let done = false;
    const id = uid("slow");
    registerCommands([def(id, { run: async () => { await flush(); done = true; } })]);
    expect(await runCommandAsync(id)).toBe(true);
    expect(done).toBe(true);
  });

  it("hands the context to when, disabledReason and run", () => {
    const seen: unknown[] = [];
    const id = uid("ctx");
    registerCommands([
      def(id, {
        when: (c) => (seen.push(c), true),
        disabledReason: (c) => (seen.push(c), null),
        run: (c) => void seen.push(c),
      }),
    ]);
    const ctx = { path: "/a.md" };
    runCommand(id, ctx);
    expect(seen).toEqual([ctx, ctx, ctx]);
  });
});

describe("copy commands", () => {
  let written: string[];
  beforeEach(() => {
    written = [];
    Object.defineProperty(navigator, "clipboard", {
      configurable: true,
      value: { writeText: async (t: string) => void written.push(t) },
    });
  });
  afterEach(() => {
    delete (navigator as unknown as { clipboard?: unknown }).clipboard;
  });

  it("null copies nothing and says nothing", async () => {
    const id = uid("null");
    registerCommands([def(id, { run: undefined, copy: () => null })]);
    expect(await runCommandAsync(id)).toBe(true);
    expect(written).toEqual([]);
    expect(notices()).toEqual([]);
  });

  it.each(["", "/home/u/notes.md"])("%j is written and announced as copied", async (text) => {
    const id = uid("copy");
    registerCommands([def(id, { run: undefined, copy: () => text })]);
    expect(await runCommandAsync(id)).toBe(true);
    expect(written).toEqual([text]);
    expect(notices()).toEqual([{ kind: "success", msg: "Copied to clipboard", key: "clipboard" }]);
  });

  it("a failed write is an error notice under the clipboard key", async () => {
    Object.defineProperty(navigator, "clipboard", {
      configurable: true,
      value: { writeText: async () => Promise.reject(new Error("denied")) },
    });
    const id = uid("fail");
    registerCommands([def(id, { run: undefined, copy: () => "x" })]);
    await runCommandAsync(id);
    expect(notices()).toEqual([{ kind: "error", msg: errorMessage(new Error("denied")), key: "clipboard" }]);
  });
});

describe("buildCommandMenu", () => {
  it("drops hidden rows and empty groups, with one separator between the groups left", () => {
    const [a, h1, h2, c] = [uid("a"), uid("h1"), uid("h2"), uid("c")];
    registerCommands([def(a), def(h1, { when: () => false }), def(h2, { when: () => false }), def(c)]);
    const menu = buildCommandMenu([[a, uid("unknown")], [h1, h2], [c]]);
    expect(menu.map((r) => ("separator" in r && r.separator ? "---" : (r as { label: string }).label))).toEqual([
      a,
      "---",
      c,
    ]);
  });

  it("a menu of only hidden groups is empty: no lone separator", () => {
    const h = uid("h");
    registerCommands([def(h, { when: () => false })]);
    expect(buildCommandMenu([[h], [h]])).toEqual([]);
  });

  it("labels come from the entry, then the menu, then the command; rows carry danger and reason", () => {
    const [a, b, c] = [uid("a"), uid("b"), uid("c")];
    registerCommands([
      def(a, { danger: true }),
      def(b, { disabledReason: (ctx) => (ctx.path ? "no " + ctx.path : null) }),
      def(c, { label: () => "own label" }),
    ]);
    const menu = buildCommandMenu([[{ id: a, label: "Entry", icon: "copy" }, { id: b, ctx: { path: "p" } }, c]], {
      label: (id) => (id === b ? "Menu" : null),
    }) as Array<{ label: string; danger?: boolean; disabled?: string; icon?: string }>;
    expect(menu.map((r) => [r.label, !!r.danger, r.disabled, r.icon])).toEqual([
      ["Entry", true, undefined, "copy"],
      ["Menu", false, "no p", undefined],
      ["own label", false, undefined, undefined],
    ]);
  });

  it("selecting a row runs its command with the row's context and the menu's source", async () => {
    const seen: unknown[] = [];
    const id = uid("r");
    registerCommands([def(id, { agent: AGENT.userOnly, run: (ctx) => void seen.push(ctx) })]);
    const rows = buildCommandMenu([[id, { id, ctx: { path: "own" } }]], { ctx: { path: "menu" } }) as Array<{
      onSelect: () => void;
    }>;
    rows[0].onSelect();
    rows[1].onSelect();
    expect(seen).toEqual([{ path: "menu" }, { path: "own" }]);
    const agentRun = buildCommandMenu([[id]], { source: "agent" }) as Array<{ onSelect: () => void }>;
    agentRun[0].onSelect();
    expect(seen).toHaveLength(2);
  });
});

describe("the editor's syntax tree before a command", () => {
  // A parse up to a cursor deep in a long document can take seconds; a mode switch reads no text.
  it.each([
    ["a command", {}, 1],
    ["a command that reads no syntax", { readsSyntax: false }, 0],
  ])("%s: the tree grown to the cursor first %i times", (_, extra, grown) => {
    const grow = vi.fn();
    installCommandsHost({ growTree: grow });
    const id = uid("tree");
    registerCommands([def(id, extra)]);
    const editor = { state: EditorState.create({ doc: "a long document", selection: { anchor: 7 } }) } as unknown as EditorView;
    expect(runCommand(id, { editor })).toBe(true);
    expect(grow.mock.calls.map(([, pos]) => pos)).toEqual(grown ? [7] : []);
  });
});
