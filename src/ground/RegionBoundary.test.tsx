import { act, cleanup, fireEvent, render } from "@testing-library/react";
import { useState } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import "../editor/core/testDom";
import { RegionBoundary } from "./RegionBoundary";

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

let failNext = true;
let mounts = 0;
function Flaky() {
  useState(() => mounts++);
  if (failNext) throw new Error("drawing failed");
  return <p data-testid="flaky">drawn</p>;
}

describe("a region's error boundary", () => {
  it("shows its error state in place of the failed region alone, and draws it afresh on reload", () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    failNext = true;
    mounts = 0;
    const view = render(
      <div>
        <p data-testid="other">still here</p>
        <RegionBoundary region="editor" reload="document">
          <Flaky />
        </RegionBoundary>
      </div>,
    );
    const state = view.container.querySelector("[data-ql-region-error=editor]")!;
    expect(state.getAttribute("role")).toBe("alert");
    expect(state.textContent).toBe("Something went wrong in this part of the window.Reload document");
    expect(view.getByTestId("other").textContent).toBe("still here");
    failNext = false;
    fireEvent.click(state.querySelector("button")!);
    expect(view.getByTestId("flaky").textContent).toBe("drawn");
    expect(view.container.querySelector("[data-ql-region-error]")).toBeNull();
  });

  it("takes the region down on a fault reported from outside React, and mounts it again on reload", () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    failNext = false;
    mounts = 0;
    let report: ((e: unknown) => void) | null = null;
    const faults = (f: (e: unknown) => void) => {
      report = f;
      return () => {
        report = null;
      };
    };
    const view = render(
      <RegionBoundary region="panel-outline" faults={faults}>
        <Flaky />
      </RegionBoundary>,
    );
    expect(mounts).toBe(1);
    act(() => report!(new Error("update failed")));
    expect(view.container.querySelector("[data-ql-region-error=panel-outline] button")!.textContent).toBe("Reload");
    fireEvent.click(view.container.querySelector("[data-ql-region-error] button")!);
    expect(view.getByTestId("flaky").textContent).toBe("drawn");
    expect(mounts).toBe(2);
    expect(report).not.toBeNull();
  });
});
