import "../core/testDom";
import { EditorView } from "@codemirror/view";
import { expect, it } from "vitest";
import { htmlLoaded } from "./htmlLater";
import { createEditor, createEditorState } from "../core/state";

// A file of its own: the page's HTML grammar is not loaded until the tag typed below asks for it.
it("the first tag typed where no HTML was seen loads the HTML grammar, and is closed once typed", async () => {
  const parent = document.body.appendChild(document.createElement("div"));
  const { view } = createEditor(parent, createEditorState({ doc: "\n\n", selection: { anchor: 1 }, mode: "source" }));
  const type = (text: string) => {
    const { from, to } = view.state.selection.main;
    const insert = () => view.state.update({ changes: { from, to, insert: text }, selection: { anchor: from + text.length }, userEvent: "input.type" });
    if (!view.state.facet(EditorView.inputHandler).some((h) => h(view, from, to, text, insert))) view.dispatch(insert());
  };
  expect(htmlLoaded()).toBe(false);
  type("<");
  for (let i = 0; i < 500 && !htmlLoaded(); i++) await new Promise((r) => setTimeout(r, 10));
  expect(htmlLoaded()).toBe(true);
  for (const ch of "div>") type(ch);
  expect(view.state.doc.toString()).toBe("\n<div></div>\n");
  view.destroy();
});
