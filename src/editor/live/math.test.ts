// Formulas too heavy to convert on the page's thread stay source, with the reason: too long,
// nested too deeply, or macros of their own that expand without bound. Converted by temml itself.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { knownMathError, loadMathRenderer, renderMath, resetMathRenderer, setMathImporter } from "./math";

beforeAll(async () => {
  resetMathRenderer();
  setMathImporter(() => import("temml"));
  await new Promise<void>((r) => loadMathRenderer(r));
});
afterAll(() => resetMathRenderer());

const terms = (n: number) => "x+".repeat(n - 1) + "y";
const fracs = (n: number) => "\\frac{".repeat(n) + "1" + "}{2}".repeat(n);

describe("a formula's weight", () => {
  it.each([
    ["50,000 terms", terms(50_000), /^Formula too long to typeset: 99,999 characters, 4,000 at most$/],
    ["4,001 characters", "x".repeat(4001), /too long.*4,001 characters/],
    ["fractions nested 41 deep", fracs(41), /^Formula nested too deeply to typeset: 41 levels, 40 at most$/],
    ["5,000 nested braces", "{".repeat(5000) + "x" + "}".repeat(5000), /too long/],
    ["a macro used 300 times", "\\def\\a{" + "x+".repeat(1500) + "}" + "\\a".repeat(300), /macros expand too far.*5,000 tokens/],
    ["macros doubling eight times", "\\def\\a{xx}\\def\\b{\\a\\a}\\def\\c{\\b\\b}\\def\\d{\\c\\c}\\def\\e{\\d\\d}\\def\\f{\\e\\e}\\def\\g{\\f\\f}\\def\\h{\\g\\g}" + "\\h".repeat(40), /Too many expansions/],
  ])("%s stays source with the reason", (_, tex, reason) => {
    for (const display of [true, false]) {
      expect(() => renderMath(tex, display)).toThrow(reason);
    }
  });

  it("says a formula too long or too deep is failing before it is ever converted", () => {
    expect(String((knownMathError(terms(50_000), true)?.error as Error).message)).toMatch(/too long/);
    expect(String((knownMathError(fracs(41), true)?.error as Error).message)).toMatch(/too deeply/);
    expect(knownMathError(terms(100), true)).toBeNull();
  });

  it.each([
    ["1,999 terms, just under the length", terms(2000)],
    ["fractions nested 40 deep", fracs(40)],
    ["escaped braces, which do not nest", "\\{".repeat(100) + "x" + "\\}".repeat(100)],
    ["a macro of its own used a few times", "\\def\\v#1{\\mathbf{#1}}\\v{a}+\\v{b}=\\v{c}"],
  ])("%s is converted", (_, tex) => {
    expect(renderMath(tex, true)).toMatch(/^<math/);
  });

  it("keeps a macro one formula defines out of the next", () => {
    expect(renderMath("\\gdef\\mine{q}\\mine", false)).toContain("q");
    expect(() => renderMath("\\mine", false)).toThrow(/mine/);
  });
});
