import { afterEach, describe, expect, it } from "vitest";
import { termColour, terminalFontSize, terminalTheme } from "./terminalTheme";

describe("termColour", () => {
  it.each([
    ["#1a2b3c", "#1a2b3c"],
    ["  #fff ", "#fff"],
    ["rgb(1, 2, 3)", "rgb(1, 2, 3)"],
    ["oklch(100% 0 0)", "#ffffff"],
    ["oklch(0% 0 0)", "#000000"],
    ["oklch(1 0 0deg)", "#ffffff"],
    // Pure sRGB red is oklch(62.8% .2577 29.23).
    ["oklch(62.8% .2577 29.23)", "#ff0000"],
    ["oklch(45.2% .313 264.05/.22)", "#0000ff38"],
    ["oklch(86.64% .2948 142.5 / 30%)", "#00ff004d"],
    // Outside the gamut each channel is clamped.
    ["oklch(90% .4 140)", "#00ff00"],
  ])("%j → %j", (value, hex) => {
    expect(termColour(value)).toBe(hex);
  });

  it("gives six digits for the light background and eight with an alpha", () => {
    const light = termColour("oklch(99% .002 95)");
    expect(light).toMatch(/^#[0-9a-f]{6}$/);
    // Near white, a touch warm: blue lowest.
    const [r, g, b] = [1, 3, 5].map((i) => parseInt(light.slice(i, i + 2), 16));
    expect(Math.min(r, g, b)).toBeGreaterThan(0xf4);
    expect(b).toBeLessThan(r);
    expect(termColour("oklch(55% .17 255/.22)")).toMatch(/^#[0-9a-f]{6}38$/);
  });
});

describe("terminalFontSize", () => {
  it.each([
    [1, 12],
    [1.25, 15],
    [1.1, 13.2],
    [0.9, 10.8],
  ])("zoom %d → %d px", (zoom, px) => {
    expect(terminalFontSize(zoom)).toBe(px);
  });
});

describe("terminalTheme", () => {
  afterEach(() => document.documentElement.removeAttribute("style"));
  it("reads each key from its property, the cursor accent from the background", () => {
    const root = document.documentElement;
    root.style.setProperty("--term-bg", "oklch(0% 0 0)");
    root.style.setProperty("--term-fg", "#abcdef");
    root.style.setProperty("--term-ansi-9", "oklch(100% 0 0)");
    const theme = terminalTheme();
    expect(theme.background).toBe("#000000");
    expect(theme.cursorAccent).toBe("#000000");
    expect(theme.foreground).toBe("#abcdef");
    expect(theme.brightRed).toBe("#ffffff");
  });
});
