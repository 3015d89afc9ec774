import { undo } from "@codemirror/commands";
import { act, cleanup, render } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { newHomeMemory, positionOf, saveHomeMemory } from "../../workspace/homeMemory";
import { useWorkspaceStore } from "../../workspace/store";
import { EditorHost, POSITION_SAVE_MS, type EditorHostProps } from "./EditorHost";
import { hasAgentTurn, undoAgentEdit } from "../../documents/remote";
import { consumeBufferAdoption, editorParking, markBufferAdoption } from "../../documents/parking";
import { currentEditor, type EditorHandle } from "../core/state";
import { presentBlocks } from "../live/blockWidgets";
import { resetMathRenderer } from "../live/math";
import { heldMathConverter } from "../live/mathTesting";
import { textOf } from "../../documents/docText";
import "../core/testDom";

const ROOT = "/h";

function props(over: Partial<EditorHostProps>): EditorHostProps {
  return { initialDoc: "", docVersion: 0, docPath: null, mode: "live", initialCursor: "end", ...over };
}

function mount(first: Partial<EditorHostProps>) {
  // Called with the text as a string, to compare with what was typed.
  const onChange = vi.fn();
  let current = props({ onChange: (doc, user) => onChange(doc.toString(), user), ...first });
  const r = render(<EditorHost {...current} />);
  const handle = () => currentEditor() as EditorHandle;
  const show = (next: Partial<EditorHostProps>) => {
    current = { ...current, ...next };
    r.rerender(<EditorHost {...current} />);
  };
  return { handle, show, onChange, unmount: r.unmount };
}

function type(h: EditorHandle, text: string) {
  const at = h.view.state.selection.main.head;
  h.view.dispatch({ changes: { from: at, insert: text }, selection: { anchor: at + text.length }, userEvent: "input.type" });
}

beforeEach(() => {
  localStorage.clear();
  saveHomeMemory(newHomeMemory(ROOT, "opened", { sidebarWidth: 224 }), ROOT);
  useWorkspaceStore.setState({ home: { root: ROOT, kind: "opened" } });
  editorParking.clear();
  consumeBufferAdoption("");
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe("EditorHost", () => {
  it("shows the document, becomes the current editor and leaves the slot on unmount", () => {
    const m = mount({ initialDoc: "# A\n", docVersion: 1, docPath: "/h/a.md" });
    expect(m.handle().getDoc()).toBe("# A\n");
    expect(m.handle().docPath).toBe("/h/a.md");
    expect(m.handle().view.state.selection.main.head).toBe(4);
    m.unmount();
    expect(currentEditor()).toBeNull();
  });

  it("returning to a parked document restores its history and cursor; its edits never reach the next one", () => {
    const m = mount({ initialDoc: "alpha", docVersion: 1, docPath: "/h/a.md" });
    act(() => type(m.handle(), " typed"));
    expect(m.onChange).toHaveBeenLastCalledWith("alpha typed", true);
    m.show({ initialDoc: "beta", docVersion: 2, docPath: "/h/b.md" });
    expect(m.handle().getDoc()).toBe("beta");
    expect(editorParking.has("/h/a.md")).toBe(true);
    m.show({ initialDoc: "alpha typed", docVersion: 3, docPath: "/h/a.md" });
    expect(m.handle().getDoc()).toBe("alpha typed");
    expect(m.handle().view.state.selection.main.head).toBe(11);
    expect(undo(m.handle().view)).toBe(true);
    expect(m.handle().getDoc()).toBe("alpha");
  });

  it("a parked document changed on disk opens with the disk text as an agent turn", () => {
    const m = mount({ initialDoc: "one\n", docVersion: 1, docPath: "/h/a.md" });
    m.show({ initialDoc: "b", docVersion: 2, docPath: "/h/b.md" });
    m.show({ initialDoc: "one\ntwo from disk\n", docVersion: 3, docPath: "/h/a.md" });
    const h = m.handle();
    expect(h.getDoc()).toBe("one\ntwo from disk\n");
    expect(undo(h.view)).toBe(false);
    expect(hasAgentTurn(h.view.state)).toBe(true);
    undoAgentEdit(h.view);
    expect(h.getDoc()).toBe("one\n");
  });

  it("saves the position 1,000 ms after the last move, and on leaving", () => {
    vi.useFakeTimers();
    const m = mount({ initialDoc: "line one\nline two\n", docVersion: 1, docPath: "/h/a.md" });
    act(() => m.handle().view.dispatch({ selection: { anchor: 3, head: 5 } }));
    vi.advanceTimersByTime(POSITION_SAVE_MS - 10);
    expect(positionOf(ROOT, "/h/a.md")).toBeNull();
    vi.advanceTimersByTime(20);
    expect(positionOf(ROOT, "/h/a.md")).toMatchObject({ anchor: 3, head: 5 });
    act(() => m.handle().view.dispatch({ selection: { anchor: 9 } }));
    m.show({ initialDoc: "b", docVersion: 2, docPath: "/h/b.md" });
    expect(positionOf(ROOT, "/h/a.md")).toMatchObject({ anchor: 9, head: 9 });
  });

  it("a closed document reopens at its remembered position, not from a parked state", () => {
    const m = mount({ initialDoc: "0123456789", docVersion: 1, docPath: "/h/a.md" });
    act(() => m.handle().view.dispatch({ selection: { anchor: 4 } }));
    editorParking.drop("/h/a.md", "close");
    m.show({ initialDoc: "b", docVersion: 2, docPath: "/h/b.md" });
    expect(editorParking.has("/h/a.md")).toBe(false);
    m.show({ initialDoc: "0123456789", docVersion: 3, docPath: "/h/a.md" });
    expect(m.handle().view.state.selection.main.head).toBe(4);
    expect(undo(m.handle().view)).toBe(false);
  });

  it("a deleted document's position is not recorded", () => {
    vi.useFakeTimers();
    const m = mount({ initialDoc: "0123456789", docVersion: 1, docPath: "/h/a.md" });
    act(() => m.handle().view.dispatch({ selection: { anchor: 4 } }));
    editorParking.drop("/h/a.md", "delete");
    m.show({ initialDoc: "b", docVersion: 2, docPath: "/h/b.md" });
    vi.advanceTimersByTime(5000);
    expect(positionOf(ROOT, "/h/a.md")).toBeNull();
    expect(editorParking.has("/h/a.md")).toBe(false);
  });

  it("an untitled buffer saved as a note keeps its text and history and hands the text to the store", () => {
    const m = mount({ initialDoc: "", docVersion: 1, docPath: null });
    act(() => type(m.handle(), "draft"));
    markBufferAdoption("/h/note.md");
    m.onChange.mockClear();
    m.show({ initialDoc: "", docVersion: 2, docPath: "/h/note.md" });
    const h = m.handle();
    expect(h.getDoc()).toBe("draft");
    expect(h.docPath).toBe("/h/note.md");
    expect(m.onChange).toHaveBeenCalledWith("draft", false);
    expect(undo(h.view)).toBe(true);
    expect(h.getDoc()).toBe("");
  });

  it("a reload of the same path replaces the text as a remote edit; a rename only moves the path", () => {
    const m = mount({ initialDoc: "abc", docVersion: 1, docPath: "/h/a.md" });
    m.show({ initialDoc: "abcd", docVersion: 2, docPath: "/h/a.md" });
    expect(m.handle().getDoc()).toBe("abcd");
    expect(hasAgentTurn(m.handle().view.state)).toBe(true);
    m.show({ docPath: "/h/renamed.md" });
    expect(m.handle().docPath).toBe("/h/renamed.md");
    expect(m.handle().getDoc()).toBe("abcd");
  });

  it.each([
    ["a button inside a modal dialog", '<div role="dialog" aria-modal="true"><button>Got it</button></div>', "button", false],
    ["a text field", "<input>", "input", false],
    ["a plain button", "<button>b</button>", "button", true],
  ])("focus on %s when the editor mounts or switches documents", (_n, html, selector, taken) => {
    const outside = document.createElement("div");
    outside.innerHTML = html;
    document.body.append(outside);
    try {
      const focusOutside = () => (outside.querySelector(selector) as HTMLElement).focus();
      focusOutside();
      const m = mount({ initialDoc: "a", docVersion: 1, docPath: "/h/a.md" });
      expect(m.handle().view.hasFocus).toBe(taken);
      focusOutside();
      m.show({ initialDoc: "b", docVersion: 2, docPath: "/h/b.md" });
      expect(m.handle().getDoc()).toBe("b");
      expect(m.handle().view.hasFocus).toBe(taken);
    } finally {
      outside.remove();
    }
  });

  it("an editor with the focus keeps it through switches to a new document and back to a parked one", () => {
    const m = mount({ initialDoc: "a", docVersion: 1, docPath: "/h/a.md" });
    const view = m.handle().view;
    expect(view.hasFocus).toBe(true);
    m.show({ initialDoc: "b\nb", docVersion: 2, docPath: "/h/b.md" });
    expect(m.handle().getDoc()).toBe("b\nb");
    expect(view.hasFocus).toBe(true);
    m.show({ initialDoc: "a", docVersion: 3, docPath: "/h/a.md" });
    expect(m.handle().getDoc()).toBe("a");
    expect(view.hasFocus).toBe(true);
    // Typing goes on where the cursor was left.
    type(m.handle(), "!");
    expect(m.onChange).toHaveBeenLastCalledWith("a!", true);
  });

  it("the mode property reaches the editor", () => {
    const m = mount({ initialDoc: "x", docVersion: 1, docPath: "/h/a.md" });
    m.show({ mode: "reading" });
    expect(m.handle().mode).toBe("reading");
    expect(m.handle().view.state.readOnly).toBe(true);
  });

  it("waits for a composition to end before switching", async () => {
    const m = mount({ initialDoc: "a", docVersion: 1, docPath: "/h/a.md" });
    const h = m.handle();
    const composing = vi.spyOn(h.view, "composing", "get").mockReturnValue(true);
    m.show({ initialDoc: "b", docVersion: 2, docPath: "/h/b.md" });
    expect(h.getDoc()).toBe("a");
    composing.mockReturnValue(false);
    h.view.contentDOM.dispatchEvent(new CompositionEvent("compositionend"));
    await act(() => new Promise((r) => setTimeout(r, 5)));
    expect(h.getDoc()).toBe("b");
  });

  it("holds the store's own text, a lone CR in it a character of its line", () => {
    const text = textOf("# One\n\ntwo\n");
    const m = mount({ initialDoc: text, docVersion: 1, docPath: "/h/a.md" });
    expect(m.handle().view.state.doc).toBe(text);
    const cr = textOf("a\rb\nc");
    m.show({ initialDoc: cr, docVersion: 2, docPath: "/h/b.md" });
    expect(m.handle().view.state.doc).toBe(cr);
    expect(m.handle().view.state.doc.lines).toBe(2);
    expect(m.handle().getDoc()).toBe("a\rb\nc");
    // Back to the first, parked, and to a new text of the second.
    m.show({ initialDoc: textOf("changed"), docVersion: 3, docPath: "/h/a.md" });
    expect(m.handle().getDoc()).toBe("changed");
  });
});

describe("a new document with formulas where it opens", () => {
  const section = "## Part\n\nWords.\n\n$$\nx^2\n$$\n\n| a | b |\n|---|---|\n| 1 | 2 |\n\n";
  const long = section.repeat(400) + "End with $y$.\n";
  afterEach(() => resetMathRenderer());

  const settle = (release: () => void) =>
    act(async () => {
      release();
      await new Promise((r) => setTimeout(r, 5));
    });

  it.each([
    ["opened after another, the converter arrives", false, true],
    ["opened after another, the converter fails to load", false, false],
    ["shown at the host's mount (opened at launch), the converter arrives", true, true],
    ["shown at the host's mount (opened at launch), the converter fails to load", true, false],
  ])("%s: waits for it, then shows the document at its end, its formulas drawn if it came", async (_name, atMount, loads) => {
    const { release } = heldMathConverter(loads);
    const m = mount(atMount ? { initialDoc: long, docVersion: 1, docPath: "/h/long.md" } : { initialDoc: "a", docVersion: 1, docPath: "/h/a.md" });
    if (atMount) expect(currentEditor()).toBeNull();
    else {
      m.show({ initialDoc: long, docVersion: 2, docPath: "/h/long.md" });
      expect(m.handle().docPath).toBe("/h/a.md");
    }
    await settle(release);
    const h = m.handle();
    expect(h.docPath).toBe("/h/long.md");
    expect(h.getDoc()).toBe(long);
    expect(h.view.state.selection.main.head).toBe(long.length);
    const last = presentBlocks(h.view.state).filter((b) => b.from > long.length - section.length);
    expect(last.map((b) => b.id)).toEqual(loads ? ["block-math", "table"] : ["table"]);
    m.unmount();
    expect(currentEditor()).toBeNull();
  });

  it("a document that changes while the mount waits is shown as it is then; unmounted meanwhile, no editor is made", async () => {
    const held = heldMathConverter();
    const m = mount({ initialDoc: long, docVersion: 1, docPath: "/h/long.md" });
    m.show({ initialDoc: "plain", docVersion: 2, docPath: "/h/plain.md" });
    await settle(held.release);
    expect(m.handle().docPath).toBe("/h/plain.md");
    expect(m.handle().getDoc()).toBe("plain");
    m.unmount();
    resetMathRenderer();
    const again = heldMathConverter();
    const n = mount({ initialDoc: long, docVersion: 1, docPath: "/h/long.md" });
    n.unmount();
    await settle(again.release);
    expect(currentEditor()).toBeNull();
  });

  it("a newer document asked for while it waits is the one shown", async () => {
    const { release } = heldMathConverter();
    const m = mount({ initialDoc: "a", docVersion: 1, docPath: "/h/a.md" });
    m.show({ initialDoc: long, docVersion: 2, docPath: "/h/long.md" });
    m.show({ initialDoc: "plain", docVersion: 3, docPath: "/h/plain.md" });
    expect(m.handle().getDoc()).toBe("plain");
    await settle(release);
    expect(m.handle().docPath).toBe("/h/plain.md");
    expect(m.handle().getDoc()).toBe("plain");
  });
});
