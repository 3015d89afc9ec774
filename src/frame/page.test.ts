import { readFileSync } from "node:fs";
import path from "node:path";
import { afterEach, describe, expect, it, vi } from "vitest";

const root = path.resolve(__dirname, "../..");
const html = readFileSync(path.join(root, "index.html"), "utf8");
const css = readFileSync(path.join(root, "styles.css"), "utf8");

/** The inline scripts of the entry page, in document order. */
const inlineScripts = [...html.matchAll(/<script>([\s\S]*?)<\/script>/g)].map((m) => m[1]);

afterEach(() => {
  vi.restoreAllMocks();
  localStorage.clear();
  document.documentElement.classList.remove("dark");
});

describe("the entry page", () => {
  it("sets the first mark and the remembered theme before the module and the style sheet", () => {
    const at = (s: string) => html.indexOf(s);
    expect(inlineScripts).toHaveLength(2);
    expect(at("ql:html-parsed")).toBeLessThan(at("ql.theme.effective"));
    expect(at("ql.theme.effective")).toBeLessThan(at('type="module"'));
    expect(at('type="module"')).toBeLessThan(at('rel="stylesheet"'));
    expect(html).toMatch(/<title>Quillory<\/title>/);
    expect(html).toMatch(/<html lang="en">/);
  });

  it.each([
    ["dark", true],
    ["light", false],
    ["Dark", false],
    ['"dark"', false],
    [null, false],
  ])("with the mirror %j the root is dark: %s", (stored, dark) => {
    if (stored !== null) localStorage.setItem("ql.theme.effective", stored);
    new Function(inlineScripts[1])();
    expect(document.documentElement.classList.contains("dark")).toBe(dark);
  });

  it("a storage that cannot be read leaves the page light", () => {
    vi.spyOn(Storage.prototype, "getItem").mockImplementation(() => {
      throw new DOMException("denied", "SecurityError");
    });
    expect(() => new Function(inlineScripts[1])()).not.toThrow();
    expect(document.documentElement.classList.contains("dark")).toBe(false);
  });
});

describe("the design tokens", () => {
  const block = (selector: string) => {
    const m = css.match(new RegExp("\\n" + selector.replace(".", "\\.") + " \\{([^}]*)\\}"));
    return Object.fromEntries([...(m?.[1] ?? "").matchAll(/(--[\w-]+):\s*([^;]+);/g)].map((x) => [x[1], x[2]]));
  };

  it("define all 44 colours for light and override every one in dark", () => {
    const light = block(":root");
    const dark = block(".dark");
    const colours = Object.keys(light).filter((k) => k !== "--ql-content-zoom");
    expect(colours).toHaveLength(44);
    expect(Object.keys(dark)).toEqual(colours);
    expect(light["--ql-content-zoom"]).toBe("1");
    expect(light["--background"]).toBe("oklch(99% .002 95)");
    expect(dark["--background"]).toBe("oklch(20% .005 270)");
    expect(dark["--scrim"]).toBe("oklch(0% 0 0/.6)");
  });

  it("hold every colour literal of the frontend", () => {
    const outside = css.replace(/\n(:root|\.dark) \{[^}]*\}/g, "");
    expect(outside).not.toMatch(/oklch\(|#[0-9a-f]{3,8}\b|rgb\(/i);
  });
});
