import { EditorView } from "@codemirror/view";
import { afterEach, describe, expect, it, vi } from "vitest";
import { warmEditorFonts } from "./fontWarmup";
import "../core/testDom";

afterEach(() => vi.useRealTimers());

function editor(): EditorView {
  return new EditorView({ doc: "text", parent: document.body.appendChild(document.createElement("div")) });
}

/** The fonts of the elements laid out in the editor while `run` goes on, in order. */
function laidOut(view: EditorView, run: () => void): string[] {
  const fonts: string[] = [];
  const read = vi.spyOn(HTMLElement.prototype, "offsetWidth", "get").mockImplementation(function (this: HTMLElement) {
    if (view.dom.contains(this)) fonts.push(this.style.font);
    return 0;
  });
  try {
    run();
  } finally {
    read.mockRestore();
  }
  return fonts;
}

describe("the editor's fonts warmed", () => {
  const kinds = ["700 1em serif", "italic 400 1em serif", "400 0.9em monospace"];

  it("lays out one line of each kind a task, after the next frame, inside the editor and out of its content, and leaves nothing", () => {
    vi.useFakeTimers();
    const view = editor();
    try {
      const fonts = laidOut(view, () => {
        warmEditorFonts(view, kinds);
        expect(view.dom.querySelectorAll("[aria-hidden]").length).toBe(0);
        vi.advanceTimersToNextFrame();
        vi.advanceTimersByTime(0);
        expect(view.dom.lastElementChild).toBe(view.scrollDOM);
        vi.runAllTimers();
      });
      expect(fonts).toEqual(kinds);
      expect(view.dom.children.length).toBe(2);
      expect(view.contentDOM.textContent).toBe("text");
    } finally {
      view.destroy();
    }
  });

  it("stops when asked, and with its editor gone", () => {
    vi.useFakeTimers();
    const view = editor();
    const stopped = laidOut(view, () => {
      const stop = warmEditorFonts(view, kinds);
      vi.advanceTimersToNextFrame();
      vi.advanceTimersToNextTimer();
      stop();
      vi.runAllTimers();
    });
    expect(stopped.length).toBe(1);
    const gone = laidOut(view, () => {
      warmEditorFonts(view, kinds);
      view.dom.remove();
      vi.runAllTimers();
    });
    expect(gone).toEqual([]);
    view.destroy();
  });
});
