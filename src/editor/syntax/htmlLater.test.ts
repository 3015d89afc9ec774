import "../core/testDom";
import { syntaxTree } from "@codemirror/language";
import { EditorView } from "@codemirror/view";
import { afterEach, describe, expect, it } from "vitest";
import { htmlLoaded, loadHtml } from "./htmlLater";
import { createEditor, createEditorState, type EditorHandle } from "../core/state";

// One file, one page: the HTML language is not loaded until the test below loads it.
const DOC = 'Text <span title="a">inline</span> end.\n\n<div>\n<script>\nlet a = "s"; // note\n</script>\n</div>\n\n';

let open: EditorHandle[] = [];
afterEach(() => {
  for (const h of open) h.destroy();
  open = [];
});

function editorOn(doc: string, cursor = 0): EditorHandle {
  const parent = document.body.appendChild(document.createElement("div"));
  const h = createEditor(parent, createEditorState({ doc, selection: { anchor: cursor }, mode: "source" }));
  open.push(h);
  return h;
}

/** The names of the nodes at `pos`, innermost first. */
function namesAt(view: EditorView, pos: number): string[] {
  const out: string[] = [];
  for (let n: ReturnType<ReturnType<typeof syntaxTree>["resolveInner"]> | null = syntaxTree(view.state).resolveInner(pos, 1); n; n = n.parent) out.push(n.name);
  return out;
}

async function until(test: () => boolean, what: string): Promise<void> {
  for (let i = 0; i < 500 && !test(); i++) await new Promise((r) => setTimeout(r, 10));
  if (!test()) throw new Error(what);
}

/** Types `text` at the cursor as the view's input does: the input handlers first, else the insert. */
function typeAt(view: EditorView, text: string): void {
  const { from, to } = view.state.selection.main;
  const insert = () => view.state.update({ changes: { from, to, insert: text }, selection: { anchor: from + text.length }, userEvent: "input.type" });
  if (!view.state.facet(EditorView.inputHandler).some((h) => h(view, from, to, text, insert))) view.dispatch(insert());
}

describe("the HTML inside Markdown, loaded after the start", () => {
  it("parses HTML blocks as Markdown alone until the HTML language arrives, then parses them again as HTML, script included", async () => {
    expect(htmlLoaded()).toBe(false);
    const h = editorOn(DOC);
    // The first parse runs on a clock: on a loaded machine the rest comes a moment later.
    await until(() => syntaxTree(h.view.state).length === DOC.length, "the parse did not finish");
    const tag = DOC.indexOf("div");
    const inline = DOC.indexOf("span");
    const script = DOC.indexOf("let");
    // Before: the Markdown nodes, nothing of HTML inside them.
    expect(namesAt(h.view, tag)).toContain("HTMLBlock");
    expect(namesAt(h.view, tag)).not.toContain("TagName");
    expect(namesAt(h.view, inline)).toEqual(["HTMLTagName", "HTMLTag", "Paragraph", "Document"]);
    expect(namesAt(h.view, script)).not.toContain("Script");
    // The editor's parse asked for the language; once it is there the same editor holds HTML.
    await loadHtml();
    await until(() => namesAt(h.view, tag).includes("TagName"), "the tag was not parsed again as HTML");
    await until(() => namesAt(h.view, script).includes("VariableDeclaration"), "the script was not parsed as JavaScript: " + namesAt(h.view, script).join(" "));
    expect(htmlLoaded()).toBe(true);
    // A document opened now has its HTML from the first parse.
    const later = editorOn(DOC);
    await until(() => syntaxTree(later.view.state).length === DOC.length, "the second parse did not finish");
    expect(namesAt(later.view, tag)).toContain("TagName");
    // An inline tag is the Markdown parser's alone, before and after: its name is marked there.
    for (const view of [h.view, later.view]) expect(namesAt(view, inline)).toEqual(["HTMLTagName", "HTMLTag", "Paragraph", "Document"]);
  });

  // As the HTML package closes them inside Markdown: an HTML block's tags, not a paragraph's.
  it.each([
    ["a tag typed on a line of its own", "\n\n", 1, "<div>", "\n<div></div>\n"],
    ["the closing tag of a block", "\n<section>\nx\n\n", 13, "</", "\n<section>\nx\n</section>\n"],
    ["no tag typed in a paragraph", "a \n", 2, "<b>", "a <b>\n"],
  ])("closes %s as the HTML package does", async (_name, doc, at, typed, after) => {
    await loadHtml();
    const h = editorOn(doc, at);
    for (const ch of typed) {
      typeAt(h.view, ch);
      await until(() => syntaxTree(h.view.state).length === h.view.state.doc.length, "the parse did not catch up");
    }
    expect(h.view.state.doc.toString()).toBe(after);
  });
});
