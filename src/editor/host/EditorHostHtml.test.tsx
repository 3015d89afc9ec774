import { ensureSyntaxTree } from "@codemirror/language";
import type { SyntaxNode, Tree } from "@lezer/common";
import { act, cleanup, render } from "@testing-library/react";
import { afterEach, expect, it } from "vitest";
import { EditorHost } from "./EditorHost";
import { htmlLoaded } from "../syntax/htmlLater";
import { currentEditor } from "../core/state";
import "../core/testDom";

// A file of its own: the page's HTML grammar is loaded once, by the first document that needs it.
afterEach(cleanup);

const names = (tree: Tree, pos: number): string[] => {
  const out: string[] = [];
  for (let n: SyntaxNode | null = tree.resolveInner(pos, 1); n; n = n.parent) out.push(n.name);
  return out;
};

it.each([
  ["without HTML", "# Plain\n\nNo tags here.\n"],
  ["with inline tags only", "# Tags\n\nPress <kbd>Ctrl</kbd> and <a name=\"x\"></a>.\n"],
])("a document %s where it opens is shown at once", (_, doc) => {
  render(<EditorHost initialDoc={doc} docVersion={1} docPath="/h/plain.md" mode="live" initialCursor="end" />);
  expect(currentEditor()?.getDoc()).toBe(doc);
  // Nothing there asked for the grammar.
  expect(htmlLoaded()).toBe(false);
});

it("a document shown at the host's mount with HTML where it opens waits for the HTML grammar, then is parsed through it", async () => {
  const doc = "# Note\n\nSome text and <kbd>Ctrl</kbd> keys.\n\n<details>\n<summary>More</summary>\n<script>let a = 1;</script>\n</details>\n";
  expect(htmlLoaded()).toBe(false);
  render(<EditorHost initialDoc={doc} docVersion={1} docPath="/h/note.md" mode="live" initialCursor="end" />);
  expect(currentEditor()).toBeNull();
  for (let i = 0; i < 300 && !currentEditor(); i++) await act(() => new Promise((r) => setTimeout(r, 10)));
  expect(htmlLoaded()).toBe(true);
  // Its own parse, finished, reads the tags and the script through the grammar.
  const tree = ensureSyntaxTree(currentEditor()!.view.state, doc.length, 5000)!;
  expect(names(tree, doc.indexOf("summary"))).toContain("TagName");
  expect(names(tree, doc.indexOf("kbd"))).toEqual(["HTMLTagName", "HTMLTag", "Paragraph", "Document"]);
  expect(names(tree, doc.indexOf("let"))).toContain("VariableDeclaration");
  expect(currentEditor()!.view.state.selection.main.head).toBe(doc.length);
});
