import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { controlButton, GLYPHS, glyphSvg, textButton, type Glyph } from "./glyphs";
import {
  contentZoom,
  initContentZoom,
  onContentZoomChange,
  setContentZoom,
  zoomed,
  zoomIn,
  zoomOut,
  zoomReset,
} from "./theme";

const stored = () => localStorage.getItem("ql.ui.zoom");
const published = () => document.documentElement.style.getPropertyValue("--ql-content-zoom");

beforeEach(() => {
  localStorage.clear();
  setContentZoom(1);
});
afterEach(() => {
  vi.restoreAllMocks();
  delete (window as { __QUILLORY__?: unknown }).__QUILLORY__;
});

describe("content zoom", () => {
  it.each([
    [1.23, 1.2],
    [5, 2],
    [0.1, 0.5],
    [Number.NaN, 1],
    [Number.POSITIVE_INFINITY, 1],
    ["1.5", 1],
  ])("setContentZoom(%j) gives %j, stored as JSON and published on the root", (value, zoom) => {
    setContentZoom(value);
    expect(contentZoom()).toBe(zoom);
    expect(stored()).toBe(JSON.stringify(zoom));
    expect(published()).toBe(String(zoom));
  });

  it("nine steps up from 1 give exactly 1.9; the edges hold", () => {
    for (let i = 0; i < 9; i++) zoomIn();
    expect(contentZoom()).toBe(1.9);
    zoomIn();
    zoomIn();
    expect(contentZoom()).toBe(2);
    zoomReset();
    for (let i = 0; i < 7; i++) zoomOut();
    expect(contentZoom()).toBe(0.5);
    zoomReset();
    expect(stored()).toBe("1");
  });

  it("a throwing storage still zooms and notifies", () => {
    vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new Error("full");
    });
    const seen: number[] = [];
    const stop = onContentZoomChange((z) => seen.push(z));
    zoomIn();
    stop();
    expect(contentZoom()).toBe(1.1);
    expect(published()).toBe("1.1");
    expect(seen).toEqual([1.1]);
  });

  it.each([
    ["1.4", 1.4],
    ["not json", 1],
    ['"1.4"', 1],
    ["9", 2],
  ])("initContentZoom inside the shell reads %j as %j", (text, zoom) => {
    (window as { __QUILLORY__?: unknown }).__QUILLORY__ = { invoke: () => Promise.resolve(null) };
    localStorage.setItem("ql.ui.zoom", text);
    initContentZoom();
    expect(contentZoom()).toBe(zoom);
  });

  it("initContentZoom outside the shell leaves the zoom alone", () => {
    localStorage.setItem("ql.ui.zoom", "1.4");
    initContentZoom();
    expect(contentZoom()).toBe(1);
  });

  it("zoomed lengths scale with the published value", () => {
    expect(zoomed("16px")).toBe("calc(16px * var(--ql-content-zoom, 1))");
  });
});

describe("glyphs and control buttons", () => {
  it.each(Object.keys(GLYPHS) as Glyph[])("%s draws lucide strokes in a 24 box", (glyph) => {
    const host = document.createElement("div");
    host.innerHTML = glyphSvg(glyph, "inline");
    const svg = host.querySelector("svg")!;
    expect(svg.getAttribute("viewBox")).toBe("0 0 24 24");
    expect(svg.getAttribute("fill")).toBe("none");
    expect(svg.getAttribute("stroke-width")).toBe("1.5");
    expect(svg.getAttribute("aria-hidden")).toBe("true");
    expect(svg.style.width).toBe("calc(12px * var(--ql-content-zoom, 1))");
    expect(svg.children.length).toBeGreaterThan(0);
    expect(svg.innerHTML).not.toContain("key=");
  });

  it("a control button is a typed, titled square with the glyph at its size's tier", () => {
    const b = controlButton({ glyph: "copy", size: "md", weight: "outline", title: "Copy code", className: "ql-code-copy", tabIndex: -1 });
    expect(b.type).toBe("button");
    expect(b.classList.contains("ql-control")).toBe(true);
    expect(b.classList.contains("ql-code-copy")).toBe(true);
    expect(b.classList.contains("w-6")).toBe(true);
    expect(b.getAttribute("data-weight")).toBe("outline");
    expect(b.getAttribute("data-tip")).toBe("Copy code");
    expect(b.getAttribute("aria-label")).toBe("Copy code");
    expect(b.tabIndex).toBe(-1);
    expect(b.querySelector("svg")!.style.width).toContain("14px");
    expect(controlButton({ glyph: "close", ariaHidden: true }).getAttribute("aria-hidden")).toBe("true");
  });

  it("a text button describes itself by its title", () => {
    const b = textButton({ label: "Edit", title: "Edit the table", size: "sm" });
    expect(b.textContent).toBe("Edit");
    expect(b.getAttribute("aria-description")).toBe("Edit the table");
    expect(b.getAttribute("aria-label")).toBeNull();
    expect(b.getAttribute("data-weight")).toBe("ghost");
  });
});
