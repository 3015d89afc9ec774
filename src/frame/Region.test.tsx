import { act, cleanup, fireEvent, render } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import "../editor/core/testDom";
import { leftPeek, PEEK_CLOSE_DELAY, PEEK_OPEN_DELAY } from "./leftPeek";
import type { RegionMode } from "../ground/panelModel";
import { LeftRegionToggle, Region } from "./Region";

beforeEach(() => {
  vi.useFakeTimers();
  leftPeek.reset();
});
afterEach(() => {
  cleanup();
  leftPeek.reset();
  vi.useRealTimers();
});

function Left({ show }: { show: RegionMode }) {
  return (
    <>
      <LeftRegionToggle shown={show === "docked"} peeks={show !== "docked"} />
      <Region side="left" show={show} ids={["outline"]} otherDocked={false} />
    </>
  );
}

const toggle = () => document.querySelector("[data-ql-region-toggle=left]")!;
const region = () => document.querySelector("[data-ql-region=left]")!;
const state = () => region().getAttribute("data-ql-region-state");
const wait = (ms: number) => act(() => vi.advanceTimersByTime(ms));

describe("the left region's hover peek", () => {
  it("floats 150 ms after the pointer rests on the toggle, and not if it leaves sooner", () => {
    render(<Left show="hidden" />);
    fireEvent.pointerEnter(toggle());
    wait(PEEK_OPEN_DELAY - 1);
    fireEvent.pointerLeave(toggle());
    wait(1000);
    expect(state()).toBe("hidden");
    fireEvent.pointerEnter(toggle());
    wait(PEEK_OPEN_DELAY - 1);
    expect(state()).toBe("hidden");
    wait(1);
    expect(state()).toBe("floating");
  });

  it("stays while the pointer crosses from the toggle into the panel, and hides 300 ms after it leaves the panel", () => {
    render(<Left show="hidden" />);
    fireEvent.pointerEnter(toggle());
    wait(PEEK_OPEN_DELAY);
    fireEvent.pointerLeave(toggle());
    wait(PEEK_CLOSE_DELAY - 1);
    fireEvent.pointerEnter(region());
    wait(1000);
    expect(state()).toBe("floating");
    fireEvent.pointerLeave(region());
    wait(PEEK_CLOSE_DELAY - 1);
    expect(state()).toBe("floating");
    // Coming back before the delay runs out keeps it.
    fireEvent.pointerEnter(region());
    wait(1000);
    expect(state()).toBe("floating");
    fireEvent.pointerLeave(region());
    wait(PEEK_CLOSE_DELAY);
    expect(state()).toBe("hidden");
  });

  it("a docked region never peeks, and docking ends a peek that was showing", () => {
    const r = render(<Left show="hidden" />);
    fireEvent.pointerEnter(toggle());
    wait(PEEK_OPEN_DELAY);
    expect(state()).toBe("floating");
    r.rerender(<Left show="docked" />);
    expect(state()).toBe("docked");
    expect(leftPeek.get()).toBe(false);
    fireEvent.pointerEnter(toggle());
    wait(1000);
    expect(leftPeek.get()).toBe(false);
    r.rerender(<Left show="hidden" />);
    expect(state()).toBe("hidden");
  });
});
