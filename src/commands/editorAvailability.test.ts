import { EditorView } from "@codemirror/view";
import { Text } from "@codemirror/state";
import { afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import { useIntercomStore } from "../ground/intercomStore";
import { useTerminalStore } from "../agents/terminalStore";
import { useDocumentStore } from "../documents/store";
import { useSignposts } from "../editor/editing/signposts";
import { createEditorState, setCurrentEditor, type EditorHandle, type EditorMode } from "../editor/core/state";
import "../editor/core/testDom";
import { useWorkspaceStore } from "../workspace/store";
import { commandState, getCommand, runCommandAsync, type CommandContext, type CommandState } from "./framework";
import { registerAppCommands } from "../frame/commands/register";

const solo = { mode: "live", setSoloMode: vi.fn(), getSoloMode: () => "live" };
beforeAll(() => registerAppCommands(solo));

let shown: EditorView | null = null;
afterEach(() => {
  shown?.destroy();
  shown = null;
  setCurrentEditor(null);
  useSignposts.getState().clear();
  useDocumentStore.setState({ path: null, currentDoc: Text.empty });
});

interface Situation {
  /** The shown editor's text, "‸" the cursor, "[…]" a selection; none for no editor. */
  doc?: string;
  mode?: EditorMode;
  /** A document is open. */
  open?: boolean;
  signposts?: number[];
  ctx?: CommandContext;
}

function arrange(s: Situation): void {
  if (s.doc !== undefined) {
    const anchor = s.doc.includes("[") ? s.doc.indexOf("[") : s.doc.indexOf("‸");
    const doc = s.doc.replace(/[‸[\]]/g, "");
    const head = s.doc.includes("]") ? s.doc.indexOf("]") - 1 : anchor;
    shown = new EditorView({
      state: createEditorState({ doc, selection: { anchor: Math.max(0, anchor), head: Math.max(0, head) }, mode: s.mode ?? "live" }),
      parent: document.body,
    });
    setCurrentEditor({ view: shown } as unknown as EditorHandle);
  }
  if (s.open) useDocumentStore.setState({ path: "/h/a.md", currentDoc: shown?.state.doc ?? Text.empty });
  if (s.signposts) useSignposts.getState().set(s.signposts);
}

const READING = "Not editable in reading mode";
const NO_SELECTION = "No text selected";
const on: CommandState = { state: "enabled" };
const hidden: CommandState = { state: "hidden" };
const off = (reason: string): CommandState => ({ state: "disabled", reason });

const TABLE = "| a | b |\n| --- | --- |\n| 1 | 2‸ |\n";
const CALLOUTS = ["Note", "Tip", "Important", "Warning", "Caution"].map((t) => "edit.insertCallout" + t);
const TABLE_OPS = [
  "insertRowAbove", "insertRowBelow", "insertColLeft", "insertColRight", "deleteRow", "deleteColumn",
  "moveRowUp", "moveRowDown", "moveColLeft", "moveColRight", "toggleAlign", "format",
].map((op) => "table." + op);

// Each row: commands, the situation, and the state every one of them must be in.
const rows: [string, string[], Situation, CommandState][] = [
  ["no editor", ["edit.bold", "edit.insertDate", "table.insert", "edit.find", "edit.copyAsPlainText", "edit.cut", "signpost.jump", ...CALLOUTS], {}, hidden],
  ["a live editor", ["edit.bold", "edit.italic", "edit.strikethrough", "edit.inlineCode", "edit.insertDate", "table.insert", "edit.find", "edit.insertAgentTask", ...CALLOUTS], { doc: "text‸" }, on],
  ["reading mode", ["edit.insertDate", "table.insert", "edit.insertAgentTask", ...CALLOUTS], { doc: "text‸", mode: "reading" }, off(READING)],
  ["reading mode, formats and find", ["edit.bold", "edit.inlineCode", "edit.find"], { doc: "text‸", mode: "reading" }, on],
  ["the format commands on a given editor", ["edit.bold", "edit.italic"], { ctx: { editor: {} as EditorView } }, on],
  ["no selection", ["edit.copyAsPlainText", "edit.copyAsMarkdown", "edit.cut"], { doc: "text‸" }, off(NO_SELECTION)],
  ["a selection", ["edit.copyAsPlainText", "edit.copyAsMarkdown", "edit.cut"], { doc: "[text]" }, on],
  ["a selection in reading mode", ["edit.copyAsPlainText", "edit.copyAsMarkdown"], { doc: "[text]", mode: "reading" }, on],
  ["cut in reading mode, no selection", ["edit.cut"], { doc: "text‸", mode: "reading" }, off(READING)],
  ["the cursor outside a table", TABLE_OPS, { doc: "text‸\n\n" + TABLE }, hidden],
  ["the cursor in a table", TABLE_OPS, { doc: TABLE }, on],
  ["the cursor in a table, reading mode", TABLE_OPS, { doc: TABLE, mode: "reading" }, off(READING)],
  ["no signposts", ["signpost.jump"], { doc: "text‸" }, hidden],
  ["signposts and an editor", ["signpost.jump"], { doc: "text‸", signposts: [0] }, on],
  ["signposts, no editor", ["signpost.jump"], { signposts: [0] }, hidden],
  ["a position and an editor", ["outline.jump"], { doc: "text‸", ctx: { pos: 2 } }, on],
  ["no position", ["outline.jump"], { doc: "text‸" }, hidden],
  ["always", ["mode.cycle"], {}, on],
  ["no open document", ["skill.insertFrontmatter", "properties.add"], { doc: "text‸" }, hidden],
  ["an open document without front matter", ["skill.insertFrontmatter", "properties.add"], { doc: "text‸", open: true }, on],
  ["an open document in reading mode", ["skill.insertFrontmatter", "properties.add"], { doc: "text‸", open: true, mode: "reading" }, off(READING)],
  ["front matter of properties", ["skill.insertFrontmatter"], { doc: "---\na: 1\n---\ntext‸", open: true }, hidden],
  ["front matter of properties, add", ["properties.add"], { doc: "---\na: 1\n---\ntext‸", open: true }, on],
  ["front matter that is not properties", ["properties.add"], { doc: "---\na: 1\n- b\n---\ntext‸", open: true }, hidden],
];

describe("editor command availability", () => {
  it.each(rows)("%s", (_, ids, situation, expected) => {
    arrange(situation);
    const states = Object.fromEntries(ids.map((id) => [id, commandState(getCommand(id)!, situation.ctx ?? {})]));
    expect(states).toEqual(Object.fromEntries(ids.map((id) => [id, expected])));
  });

  it("spelling fixes take the context's editor, not the one shown", () => {
    arrange({ doc: "text‸" });
    const reading = new EditorView({ state: createEditorState({ doc: "x", mode: "reading" }), parent: document.body });
    expect(commandState(getCommand("edit.spellReplace")!, { editor: reading, text: "a", pos: 0 })).toEqual(off(READING));
    expect(commandState(getCommand("edit.spellReplace")!, { editor: shown!, text: "a", pos: 0 })).toEqual(on);
    reading.destroy();
  });

  it("inserting an agent reply takes the latest reply of the session the sidebar faces", async () => {
    arrange({ doc: "text‸" });
    const reason = () => commandState(getCommand("edit.insertAgentReply")!, {});
    expect(reason()).toEqual(off("No reply to insert yet"));
    useWorkspaceStore.setState((s) => ({ home: { ...s.home, root: "/h" } }));
    const session = { id: 7, home: "/h", profile: "claude", name: "Claude", fullName: "Claude", kind: "agent", alive: true, exitCode: null };
    useTerminalStore.setState({ sessions: [session] });
    useIntercomStore.setState({
      threads: { 7: [{ id: "1", author: "agent", text: "first" }, { id: "2", author: "agent", text: "latest" }, { id: "3", author: "user", text: "thanks" }] },
    });
    try {
      expect(reason()).toEqual(on);
      await runCommandAsync("edit.insertAgentReply");
      expect(shown!.state.doc.toString()).toBe("textlatest");
    } finally {
      useTerminalStore.setState({ sessions: [] });
      useIntercomStore.setState({ threads: {} });
    }
  });
});
