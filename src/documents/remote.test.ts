import { redo, undo } from "@codemirror/commands";
import { EditorSelection } from "@codemirror/state";
import { afterEach, describe, expect, it } from "vitest";
import { agentEditDisabledReason, applyRemoteChange, differingMiddle, hasAgentTurn, replaceEditorText, undoAgentEdit } from "./remote";
import { createEditor, createEditorState, type EditorHandle } from "../editor/core/state";

const open: EditorHandle[] = [];
afterEach(() => {
  for (const h of open.splice(0)) h.destroy();
});

function editor(doc: string, cursor = 0): EditorHandle {
  const h = createEditor(document.body.appendChild(document.createElement("div")), createEditorState({ doc, selection: { anchor: cursor } }));
  open.push(h);
  return h;
}

function type(h: EditorHandle, text: string) {
  const at = h.view.state.selection.main.head;
  h.view.dispatch({ changes: { from: at, insert: text }, selection: { anchor: at + text.length }, userEvent: "input.type" });
}

describe("differingMiddle", () => {
  it.each([
    ["aaa", "aa", { from: 2, to: 3, insert: "" }],
    ["aa", "aaa", { from: 2, to: 2, insert: "a" }],
    ["abc", "axc", { from: 1, to: 2, insert: "x" }],
    ["", "new", { from: 0, to: 0, insert: "new" }],
    ["old", "", { from: 0, to: 3, insert: "" }],
    ["abab", "ab", { from: 2, to: 4, insert: "" }],
  ])("%j to %j", (a, b, change) => {
    expect(differingMiddle(a, b)).toEqual(change);
    const m = differingMiddle(a, b);
    expect(a.slice(0, m.from) + m.insert + a.slice(m.to)).toBe(b);
  });
});

describe("applyRemoteChange with a list", () => {
  it("is one transaction and one agent turn, each change at its place in the text before", () => {
    const h = editor("one two three", 8); // before "three"
    let updates = 0;
    const before = h.view.state;
    const dispatch = h.view.dispatch.bind(h.view);
    h.view.dispatch = ((...args: Parameters<typeof dispatch>) => {
      updates++;
      dispatch(...args);
    }) as typeof dispatch;
    applyRemoteChange(h, [
      { from: 0, to: 3, insert: "ONE" },
      { from: 4, to: 7, insert: "2" },
      { from: 13, to: 13, insert: "!" },
    ]);
    expect(updates).toBe(1);
    expect(h.getDoc()).toBe("ONE 2 three!");
    expect(h.view.state.sliceDoc(h.view.state.selection.main.head)).toBe("three!");
    expect(undoAgentEdit(h.view)).toBe(true);
    expect(h.view.state.doc.toString()).toBe(before.doc.toString());
    expect(hasAgentTurn(h.view.state)).toBe(false);
  });

  it("changes out of range or overlapping the one before are clamped, never thrown", () => {
    const h = editor("abc");
    applyRemoteChange(h, [
      { from: 1, to: 2, insert: "X" },
      { from: 1, to: 9, insert: "Y" },
    ]);
    expect(h.getDoc()).toBe("aXY");
  });
});

describe("replaceEditorText", () => {
  it("an equal text dispatches nothing", () => {
    const h = editor("same");
    const before = h.view.state;
    replaceEditorText(h, "same");
    expect(h.view.state).toBe(before);
  });

  it("keeps the cursor on its text when the change is before it", () => {
    const h = editor("one two three", 8); // before "three"
    replaceEditorText(h, "one 2 two three");
    expect(h.view.state.sliceDoc(h.view.state.selection.main.head)).toBe("three");
  });

  it("a cursor at the change's start stays before inserted text", () => {
    const h = editor("ab", 1);
    applyRemoteChange(h, { from: 1, to: 1, insert: "X" });
    expect(h.getDoc()).toBe("aXb");
    expect(h.view.state.selection.main.head).toBe(1);
  });

  it("undo leaves the remote change; undoAgentEdit takes it back; a plain undo re-applies it", () => {
    const h = editor("hello", 5);
    type(h, " world");
    replaceEditorText(h, "hello world\nfrom disk");
    expect(undo(h.view)).toBe(true);
    expect(h.getDoc()).toBe("hello\nfrom disk");
    expect(hasAgentTurn(h.view.state)).toBe(true);
    expect(undoAgentEdit(h.view)).toBe(true);
    expect(h.getDoc()).toBe("hello");
    expect(hasAgentTurn(h.view.state)).toBe(false);
    expect(undo(h.view)).toBe(true);
    expect(h.getDoc()).toBe("hello\nfrom disk");
    expect(redo(h.view)).toBe(true);
    expect(h.getDoc()).toBe("hello");
  });
});

describe("agent turns", () => {
  it("none until a remote edit", () => {
    const h = editor("text");
    type(h, "more ");
    expect(hasAgentTurn(h.view.state)).toBe(false);
    expect(undoAgentEdit(h.view)).toBe(false);
  });

  it("two remote edits in a row are one turn", () => {
    const h = editor("base");
    applyRemoteChange(h, { from: 4, to: 4, insert: " one" });
    applyRemoteChange(h, { from: 0, to: 0, insert: "two " });
    expect(h.getDoc()).toBe("two base one");
    expect(undoAgentEdit(h.view)).toBe(true);
    expect(h.getDoc()).toBe("base");
    expect(hasAgentTurn(h.view.state)).toBe(false);
  });

  it("a keystroke between two remote edits makes two turns and is kept", () => {
    const h = editor("base", 0);
    applyRemoteChange(h, { from: 4, to: 4, insert: " one" });
    h.view.dispatch({ selection: EditorSelection.cursor(0) });
    type(h, "typed ");
    applyRemoteChange(h, { from: h.view.state.doc.length, to: h.view.state.doc.length, insert: " two" });
    expect(h.getDoc()).toBe("typed base one two");
    expect(undoAgentEdit(h.view)).toBe(true);
    expect(h.getDoc()).toBe("typed base one");
    expect(undoAgentEdit(h.view)).toBe(true);
    expect(h.getDoc()).toBe("typed base");
    expect(undoAgentEdit(h.view)).toBe(false);
  });

  it("a turn follows user edits made after it", () => {
    const h = editor("abc", 0);
    applyRemoteChange(h, { from: 3, to: 3, insert: "XYZ" });
    type(h, "123");
    expect(h.getDoc()).toBe("123abcXYZ");
    undoAgentEdit(h.view);
    expect(h.getDoc()).toBe("123abc");
  });
});

describe("agentEditDisabledReason", () => {
  it("names the reason until there is a turn", () => {
    const h = editor("x");
    expect(agentEditDisabledReason(h.view)).toBe("No agent edit to undo");
    expect(agentEditDisabledReason(null)).toBe("No agent edit to undo");
    applyRemoteChange(h, { from: 1, to: 1, insert: "y" });
    expect(agentEditDisabledReason(h.view)).toBeNull();
  });
});
