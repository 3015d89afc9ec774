import { EditorView } from "@codemirror/view";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { agentGlow, FLASH_MS, flashLine, GLOW_MS, flashField, glowField, glowRange, landAgentEdit } from "./flash";
import "../editing/signposts";
import { useDocumentStore } from "../../documents/store";
import { useWorkspaceStore } from "../../workspace/store";
import { installPendingReveal } from "../host/EditorHost";
import { createEditorState, type EditorHandle } from "../core/state";
import "../core/testDom";

const views: EditorView[] = [];

function editor(doc: string): EditorView {
  const view = new EditorView({ state: createEditorState({ doc, mode: "source" }), parent: document.body });
  views.push(view);
  return view;
}

const lines = (n: number) => Array.from({ length: n }, (_, i) => `line ${i + 1}`).join("\n");

/** The line numbers of the elements carrying the selector, as drawn. */
function drawn(view: EditorView, selector: string): number[] {
  return [...view.contentDOM.querySelectorAll(selector)].map((el) => view.state.doc.lineAt(view.posAtDOM(el)).number);
}

const flashed = (view: EditorView) =>
  [...view.contentDOM.querySelectorAll("[data-flash]")].map(
    (el) => `${view.state.doc.lineAt(view.posAtDOM(el)).number}:${el.getAttribute("data-flash")}`,
  );

beforeEach(() => {
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "requestAnimationFrame", "cancelAnimationFrame"] });
});
afterEach(() => {
  vi.runOnlyPendingTimers();
  views.splice(0).forEach((v) => v.destroy());
  vi.useRealTimers();
});

const frame = () => vi.advanceTimersToNextFrame();

describe("flashLine", () => {
  it("tints the position's line from the next frame until 1,600 ms have passed", () => {
    const view = editor(lines(5));
    flashLine(view, view.state.doc.line(3).from + 2, "human");
    expect(flashed(view)).toEqual([]);
    frame();
    expect(flashed(view)).toEqual(["3:human"]);
    vi.advanceTimersByTime(FLASH_MS - 100);
    expect(flashed(view)).toEqual(["3:human"]);
    vi.advanceTimersByTime(100);
    expect(flashed(view)).toEqual([]);
  });

  it("a second flash of the same line restarts it and clears 1,600 ms after the second", () => {
    const view = editor(lines(5));
    const pos = view.state.doc.line(2).from;
    flashLine(view, pos, "agent");
    frame();
    vi.advanceTimersByTime(1000);
    flashLine(view, pos, "agent");
    // Cleared first, so the style animation starts again.
    expect(flashed(view)).toEqual([]);
    frame();
    expect(flashed(view)).toEqual(["2:agent"]);
    vi.advanceTimersByTime(FLASH_MS - 100);
    expect(flashed(view)).toEqual(["2:agent"]);
    vi.advanceTimersByTime(100);
    expect(flashed(view)).toEqual([]);
  });

  it.each([
    ["text typed at the line's start", (v: EditorView) => ({ from: v.state.doc.line(3).from, insert: "new " })],
    ["a line added above", (v: EditorView) => ({ from: 0, insert: "above\n" })],
    ["a line removed above", (v: EditorView) => ({ from: 0, to: v.state.doc.line(2).from })],
  ])("stays on its line through %s", (_, change) => {
    const view = editor(lines(5));
    const text = view.state.doc.line(3).text;
    flashLine(view, view.state.doc.line(3).from + 3, "agent");
    frame();
    view.dispatch({ changes: change(view) });
    const [at] = drawn(view, "[data-flash]");
    expect(view.state.doc.line(at!).text).toContain(text);
  });

  it("a position past the end of the text flashes the last line", () => {
    const view = editor(lines(3));
    flashLine(view, 10_000, "agent");
    frame();
    expect(flashed(view)).toEqual(["3:agent"]);
  });

  it("a flash in another editor clears the first editor's flash at once", () => {
    const a = editor(lines(3));
    const b = editor(lines(3));
    flashLine(a, 0, "human");
    frame();
    flashLine(b, 0, "agent");
    expect(flashed(a)).toEqual([]);
    frame();
    expect(flashed(b)).toEqual(["1:agent"]);
    vi.advanceTimersByTime(FLASH_MS);
    expect(flashed(b)).toEqual([]);
  });

  it("an editor taken off the page is left alone", () => {
    const view = editor(lines(3));
    flashLine(view, 0, "human");
    view.dom.remove();
    frame();
    expect(view.state.field(flashField)).toBeNull();
    expect(() => vi.advanceTimersByTime(FLASH_MS)).not.toThrow();
  });
});

describe("agentGlow", () => {
  it.each([
    [40, 5, 500, 5, 40],
    [40, 0, 3, 1, 3],
    [40, 12, 7, 12, 12],
    [3, 9, 20, 3, 3],
  ])("in %i lines, %i to %i glows %i to %i", (count, from, to, first, last) => {
    expect(glowRange(count, from, to)).toEqual({ from: first, to: last });
    const view = editor(lines(count));
    agentGlow(view, from, to);
    // Long ranges reach past what jsdom draws: read the field.
    const glowing = view.state.field(glowField)!.starts.map((p) => view.state.doc.lineAt(p).number);
    expect(glowing).toEqual(Array.from({ length: last - first + 1 }, (_, i) => first + i));
    expect(drawn(view, ".ql-agent-glow")[0]).toBe(first);
  });

  it("a second glow replaces the first and restarts the 30-second limit", () => {
    const view = editor(lines(10));
    agentGlow(view, 1, 2);
    vi.advanceTimersByTime(GLOW_MS - 1000);
    agentGlow(view, 6, 7);
    expect(drawn(view, ".ql-agent-glow")).toEqual([6, 7]);
    vi.advanceTimersByTime(GLOW_MS - 100);
    expect(drawn(view, ".ql-agent-glow")).toEqual([6, 7]);
    vi.advanceTimersByTime(100);
    expect(drawn(view, ".ql-agent-glow")).toEqual([]);
  });

  it("follows its lines through an edit above them", () => {
    const view = editor(lines(10));
    agentGlow(view, 4, 5);
    view.dispatch({ changes: { from: 0, insert: "one\ntwo\n" } });
    expect(drawn(view, ".ql-agent-glow")).toEqual([6, 7]);
  });

  it("landing an edit ends the glow and flashes the edit's line as the agent's", () => {
    const view = editor(lines(10));
    agentGlow(view, 2, 8);
    landAgentEdit(view, view.state.doc.line(5).from);
    expect(drawn(view, ".ql-agent-glow")).toEqual([]);
    frame();
    expect(flashed(view)).toEqual(["5:agent"]);
  });
});

describe("a reveal on open", () => {
  it("scrolls to the heading and flashes its line as the agent's", async () => {
    const view = editor("intro\n\n# A\n\ntext\n\n## B\n\nmore\n");
    useDocumentStore.setState({ path: "/h/a.md" });
    useWorkspaceStore.getState().setPendingReveal({ path: "/h/a.md", heading: "A::B", revealId: 1 });
    const stop = installPendingReveal(() => ({ view }) as unknown as EditorHandle);
    await Promise.resolve();
    frame();
    expect(flashed(view)).toEqual(["7:agent"]);
    expect(useWorkspaceStore.getState().pendingReveal).toBeNull();
    stop();
    useDocumentStore.setState({ path: null });
  });
});
