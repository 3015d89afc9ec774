import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { useSignposts } from "../editor/editing/signposts";
import { BannerStrip } from "./BannerStrip";

afterEach(() => {
  cleanup();
  useSignposts.getState().clear();
});

const strip = () => document.querySelector("[data-ql-banner-strip]")!.textContent;

describe("the signpost strip", () => {
  it("follows the signpost store, and its dismiss button empties the store", () => {
    render(<BannerStrip />);
    expect(strip()).toBe("");
    act(() => useSignposts.getState().set([4, 20]));
    expect(strip()).toContain("Agent finished 2 section(s)");
    act(() => useSignposts.getState().shift());
    expect(strip()).toContain("Agent finished 1 section(s)");
    fireEvent.click(screen.getByRole("button", { name: "Dismiss" }));
    expect(useSignposts.getState().targets).toEqual([]);
    expect(strip()).toBe("");
  });
});
