import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { editorShown } from "../documents/parking";
import { setCurrentEditor, type EditorHandle } from "../editor/core/state";
import { afterFirstText } from "./afterFirstText";

const handle = {} as EditorHandle;

beforeEach(() => {
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "requestAnimationFrame", "cancelAnimationFrame"] });
});
afterEach(() => {
  setCurrentEditor(null);
  vi.useRealTimers();
});

describe("work after the first frame with the document", () => {
  it("waits for the editor to show, then for its frame", () => {
    const fn = vi.fn();
    afterFirstText(fn, 1500);
    vi.advanceTimersByTime(200);
    expect(fn).not.toHaveBeenCalled();
    editorShown.emit(handle);
    expect(fn).not.toHaveBeenCalled();
    vi.advanceTimersByTime(40);
    expect(fn).toHaveBeenCalledTimes(1);
    editorShown.emit(handle);
    vi.advanceTimersByTime(2000);
    expect(fn).toHaveBeenCalledTimes(1);
  });

  it("runs after the next frame where the editor shows already", () => {
    setCurrentEditor(handle);
    const fn = vi.fn();
    afterFirstText(fn, 1500);
    expect(fn).not.toHaveBeenCalled();
    vi.advanceTimersByTime(40);
    expect(fn).toHaveBeenCalledTimes(1);
  });

  it("runs after the limit where no editor shows", () => {
    const fn = vi.fn();
    afterFirstText(fn, 1500);
    vi.advanceTimersByTime(1495);
    expect(fn).not.toHaveBeenCalled();
    vi.advanceTimersByTime(10);
    expect(fn).toHaveBeenCalledTimes(1);
  });

  it("runs never once cancelled", () => {
    const fn = vi.fn();
    const cancel = afterFirstText(fn, 1500);
    editorShown.emit(handle);
    cancel();
    vi.advanceTimersByTime(3000);
    expect(fn).not.toHaveBeenCalled();
  });
});
