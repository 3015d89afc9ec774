import "../core/testDom";
import { syntaxTree } from "@codemirror/language";
import { afterEach, expect, it, vi } from "vitest";
import { htmlLoaded, loadHtml } from "./htmlLater";
import { createEditor, createEditorState, type EditorHandle } from "../core/state";

// A page whose HTML package fails to load (a broken install).
vi.mock("@codemirror/lang-html", () => {
  throw new Error("no module");
});

let h: EditorHandle | null = null;
afterEach(() => {
  h?.destroy();
  h = null;
});

it("a page whose HTML grammar fails to load parses its tags as Markdown, once, and tries the load no more", async () => {
  const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
  const doc = "Text <b>bold</b> here.\n\n<div>\nblock\n</div>\n\nEnd.\n";
  h = createEditor(document.body.appendChild(document.createElement("div")), createEditorState({ doc, mode: "source" }));
  await expect(loadHtml()).rejects.toThrow();
  // Time for parses scheduled on the load to come and go.
  for (let i = 0; i < 30; i++) await new Promise((r) => setTimeout(r, 10));
  expect(htmlLoaded()).toBe(false);
  expect(syntaxTree(h.view.state).length).toBe(doc.length);
  const names: string[] = [];
  for (let n: ReturnType<ReturnType<typeof syntaxTree>["resolveInner"]> | null = syntaxTree(h.view.state).resolveInner(doc.indexOf("<b>") + 1, 1); n; n = n.parent) names.push(n.name);
  expect(names).toContain("HTMLTag");
  expect(names).not.toContain("TagName");
  // One warning for the load, none for each parse after it.
  expect(warn.mock.calls.filter((c) => String(c[0]).includes("HTML language"))).toHaveLength(1);
  // The text typed after it parses on as Markdown.
  h.view.dispatch({ changes: { from: doc.length, insert: "<i>x</i>\n" } });
  for (let i = 0; i < 10; i++) await new Promise((r) => setTimeout(r, 10));
  expect(syntaxTree(h.view.state).length).toBe(h.view.state.doc.length);
  expect(warn.mock.calls.filter((c) => String(c[0]).includes("HTML language"))).toHaveLength(1);
  warn.mockRestore();
});
