import { readFileSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { EditorState, RangeSet, StateField } from "@codemirror/state";
import { EditorView } from "@codemirror/view";
import { describe, expect, it } from "vitest";
import { CODEMIRROR_FIXES, type SourceFix } from "./fixes";
import { applyFixes, codemirrorFixes } from "./plugin";

const fix = (name: string, find: string, replace: string): SourceFix => ({ name, pkg: "@codemirror/view", find, replace, why: "" });
const packageDir = (pkg: string) => path.join(path.dirname(fileURLToPath(import.meta.url)), "../../node_modules", pkg);
const distOf = (pkg: string) => path.join(packageDir(pkg), "dist", "index.js");
const versionOf = (pkg: string) => (JSON.parse(readFileSync(path.join(packageDir(pkg), "package.json"), "utf8")) as { version: string }).version;

type Transform = (code: string, id: string) => { code: string } | null;
const transform = codemirrorFixes([fix("one", "b", "B")]).transform as unknown as Transform;

describe("applyFixes", () => {
  it.each([
    ["replaces a text found once", "a b c", [fix("f", "b", "B")], "a B c"],
    ["applies fixes in turn, each to the text the last one left", "a b", [fix("f", "b", "bc"), fix("g", "c", "C")], "a bC"],
  ])("%s", (_, code, fixes, want) => {
    expect(applyFixes(code, fixes, "pkg@1.0.0")).toBe(want);
  });

  it.each([
    ["a missing text", "a c", [fix("gone", "b", "B")], /"gone".*0 times in pkg@1\.0\.0/],
    ["a doubled text", "b b", [fix("twice", "b", "B")], /"twice".*2 times in pkg@1\.0\.0/],
    ["a text an earlier fix wrote again", "a b", [fix("f", "b", "bb"), fix("g", "b", "B")], /"g".*2 times/],
    ["overlapping matches", "aaa", [fix("overlap", "aa", "x")], /"overlap".*2 times/],
    ["an empty text", "a", [fix("empty", "", "x")], /"empty" has no text/],
  ])("fails on %s, naming the fix and the package version", (_, code, fixes, message) => {
    expect(() => applyFixes(code, fixes, "pkg@1.0.0")).toThrow(message);
  });
});

describe("the plugin", () => {
  it.each([
    ["/r/node_modules/@codemirror/view/dist/index.js", "a B"],
    ["/r/node_modules/@codemirror/view/dist/index.js?v=1a2b", "a B"],
    ["C:\\r\\node_modules\\@codemirror\\view\\dist\\index.js", "a B"],
    ["/r/node_modules/@codemirror/commands/dist/index.js", null],
    ["/r/node_modules/@lezer/common/dist/index.js", null],
    ["/r/node_modules/@codemirror/view/dist/other.js", null],
    ["/r/src/editor/view.ts", null],
  ])("on %s gives %s", (id, want) => {
    expect(transform("a b", id)?.code ?? null).toBe(want);
  });

  it("refuses the CommonJS build, which it cannot fix, instead of passing it on unfixed", () => {
    expect(() => transform("a b", "/r/node_modules/@codemirror/view/dist/index.cjs")).toThrow(/written for dist\/index\.js, but @codemirror\/view@.*index\.cjs\) was loaded/);
  });

  it("stops the build when the installed package lacks a text, naming its version", () => {
    const file = distOf("@codemirror/state");
    const stale = codemirrorFixes([{ ...fix("stale", "no such text in the package", ""), pkg: "@codemirror/state" }]).transform as unknown as Transform;
    expect(() => stale(readFileSync(file, "utf8"), file)).toThrow(`"stale": its text occurs 0 times in @codemirror/state@${versionOf("@codemirror/state")}`);
  });

  it.each(["@codemirror/view", "@codemirror/state", "@codemirror/language", "@lezer/markdown"])("applies every carried fix of %s to the installed package", (pkg) => {
    const file = distOf(pkg);
    const code = readFileSync(file, "utf8");
    const fixed = codemirrorFixes().transform as unknown as Transform;
    const out = fixed(code, file)!.code;
    for (const f of CODEMIRROR_FIXES.filter((f) => f.pkg === pkg)) expect(out).toContain(f.replace);
  });
});

describe("the tests' CodeMirror", () => {
  it("is the fixed one, loaded once: the page's state module works with the view module", () => {
    // RangeSet.compare's source carries the option only once the transform ran on it.
    expect(RangeSet.compare.toString()).toContain("sharePoints");
    const count = StateField.define({ create: () => 0, update: (n, tr) => n + (tr.docChanged ? 1 : 0) });
    const view = new EditorView({ state: EditorState.create({ doc: "a", extensions: [count, EditorView.editable.of(true)] }) });
    view.dispatch({ changes: { from: 1, insert: "b" } });
    expect(view.state.field(count)).toBe(1);
    expect(view.state.facet(EditorView.editable)).toBe(true);
    view.destroy();
  });
});
