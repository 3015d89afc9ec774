import { EditorView } from "@codemirror/view";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { useOutlineItems } from "../core/outline";
import { applyRemoteChange } from "../../documents/remote";
import { SIGNPOST_LIFETIME_MS, SIGNPOST_SETTLE_MS, signpostJump, useSignposts } from "./signposts";
import { createEditorState } from "../core/state";
import "../core/testDom";

const views: EditorView[] = [];

function editor(doc: string, standalone = false): EditorView {
  const view = new EditorView({ state: createEditorState({ doc, mode: "source", standalone }), parent: document.body });
  views.push(view);
  return view;
}

const DOC = "intro\n\n# A\n\none\ntwo\nthree\n\n# B\n\nfour\n\n# C\n\nfive\n";
const at = (view: EditorView, text: string) => view.state.doc.toString().indexOf(text);
const agentInsert = (view: EditorView, text: string, insert = "x") =>
  applyRemoteChange(view, { from: at(view, text), to: at(view, text), insert }, { fromAgent: true });
const targets = () => useSignposts.getState().targets;

beforeEach(() => {
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "requestAnimationFrame", "cancelAnimationFrame"] });
});
afterEach(() => {
  views.splice(0).forEach((v) => v.destroy());
  vi.runOnlyPendingTimers();
  vi.useRealTimers();
  useSignposts.getState().clear();
});

describe("signposts", () => {
  it("three agent edits in one section within a second give one target, the heading's start", () => {
    const view = editor(DOC);
    agentInsert(view, "one");
    vi.advanceTimersByTime(400);
    agentInsert(view, "two");
    vi.advanceTimersByTime(400);
    agentInsert(view, "three");
    vi.advanceTimersByTime(SIGNPOST_SETTLE_MS - 1);
    expect(targets()).toEqual([]);
    vi.advanceTimersByTime(1);
    expect(targets()).toEqual([at(view, "# A")]);
  });

  it("an edit above the first heading is its own target; the user's edits make none", () => {
    const view = editor(DOC);
    view.dispatch({ changes: { from: at(view, "four"), insert: "typed " }, userEvent: "input.type" });
    agentInsert(view, "intro", "new ");
    agentInsert(view, "five");
    vi.advanceTimersByTime(SIGNPOST_SETTLE_MS);
    expect(targets()).toEqual([0, at(view, "# C")]);
  });

  it("edits within 30 s of the last settle add to the list, which empties 30 s after the last settle", () => {
    const view = editor(DOC);
    agentInsert(view, "five");
    vi.advanceTimersByTime(SIGNPOST_SETTLE_MS);
    // Stored targets stay where they were when stored.
    const c = at(view, "# C");
    vi.advanceTimersByTime(SIGNPOST_LIFETIME_MS - 5000);
    agentInsert(view, "one");
    vi.advanceTimersByTime(SIGNPOST_SETTLE_MS);
    expect(targets()).toEqual([at(view, "# A"), c]);
    vi.advanceTimersByTime(SIGNPOST_LIFETIME_MS - 1);
    expect(targets()).toHaveLength(2);
    vi.advanceTimersByTime(1);
    expect(targets()).toEqual([]);
  });

  it("pending ranges follow the user's typing until they settle", () => {
    const view = editor(DOC);
    agentInsert(view, "four");
    // The user adds a section above before the agent's edits settle.
    view.dispatch({ changes: { from: at(view, "# B"), insert: "# New\n\ntext\n\n" }, userEvent: "input.type" });
    vi.advanceTimersByTime(SIGNPOST_SETTLE_MS);
    expect(targets()).toEqual([at(view, "# B")]);
  });

  it("jump visits the targets in document order, flashing each, and then has none left", () => {
    const view = editor(DOC);
    for (const text of ["five", "one", "four"]) agentInsert(view, text);
    vi.advanceTimersByTime(SIGNPOST_SETTLE_MS);
    const visited: number[] = [];
    while (signpostJump(view)) {
      visited.push(view.state.selection.main.head);
      vi.advanceTimersToNextFrame();
      const flashed = view.contentDOM.querySelector("[data-flash='agent']");
      expect(flashed && view.state.doc.lineAt(view.posAtDOM(flashed)).from).toBe(view.state.selection.main.head);
    }
    expect(visited).toEqual([at(view, "# A"), at(view, "# B"), at(view, "# C")]);
    expect(targets()).toEqual([]);
  });

  it("a target left behind by edits never throws when jumped to", () => {
    const view = editor(DOC);
    agentInsert(view, "five");
    vi.advanceTimersByTime(SIGNPOST_SETTLE_MS);
    view.dispatch({ changes: { from: 5, to: view.state.doc.length } });
    expect(signpostJump(view)).toBe(true);
    expect(view.state.selection.main.head).toBe(0);
  });

  it("closing the editor clears the targets", () => {
    const view = editor(DOC);
    agentInsert(view, "one");
    vi.advanceTimersByTime(SIGNPOST_SETTLE_MS);
    expect(targets()).toHaveLength(1);
    view.destroy();
    expect(targets()).toEqual([]);
  });
});

describe("a merge of the file on disk", () => {
  it("is no agent's edit: it sets no signpost, an agent's edit after it does", () => {
    const view = editor(DOC);
    applyRemoteChange(view, [
      { from: at(view, "one"), to: at(view, "one"), insert: "outside " },
      { from: at(view, "four"), to: at(view, "four"), insert: "outside " },
    ]);
    vi.advanceTimersByTime(SIGNPOST_SETTLE_MS);
    expect(targets()).toEqual([]);
    agentInsert(view, "five");
    vi.advanceTimersByTime(SIGNPOST_SETTLE_MS);
    expect(targets()).toEqual([at(view, "# C")]);
  });
});

describe("a stand-alone editor", () => {
  it("publishes no outline or signposts, and closing it leaves the window editor's in place", () => {
    const main = editor(DOC);
    agentInsert(main, "one");
    vi.advanceTimersByTime(SIGNPOST_SETTLE_MS);
    const form = editor("# Feedback\n\ntext\n", true);
    applyRemoteChange(form, { from: 0, to: 0, insert: "x" }, { fromAgent: true });
    vi.advanceTimersByTime(SIGNPOST_SETTLE_MS);
    expect(useOutlineItems.getState().items.map((h) => h.text)).toEqual(["A", "B", "C"]);
    expect(targets()).toEqual([at(main, "# A")]);
    form.destroy();
    expect(useOutlineItems.getState().items).toHaveLength(3);
    expect(targets()).toHaveLength(1);
  });
});
