// The text's size is read from a line drawn as the editor's text, never from one a line decoration
// draws in another font, and its width a character from the sample text, not from whatever few
// letters a short line holds.
import { RangeSetBuilder } from "@codemirror/state";
import { Decoration, EditorView } from "@codemirror/view";
import { afterEach, expect, it } from "vitest";
import "../../src/editor/core/testDom";

const views: EditorView[] = [];
const restore: (() => void)[] = [];
afterEach(() => {
  while (views.length) views.pop()!.destroy();
  while (restore.length) restore.pop()!();
  document.body.replaceChildren();
});

function stub<T extends object, K extends keyof T>(target: T, key: K, value: T[K]) {
  const had = Object.getOwnPropertyDescriptor(target, key);
  Object.defineProperty(target, key, { configurable: true, writable: true, value });
  restore.push(() => (had ? Object.defineProperty(target, key, had) : delete target[key]));
}

// A code line is drawn in a smaller font, 8 px a character and 24 px high; the text at 7.5 and 27.
const inCode = (node: Node | null) => !!node?.parentElement?.closest(".code");
// Narrow figures: a short line of them would make every character look narrow.
const widthOf = (text: string) => [...text].reduce((w, c) => w + (c === "1" || c === "." ? 3 : 7.5), 0);
const rect = (width: number, height: number) => Object.assign([new DOMRect(0, 0, width, height)], { item: () => null }) as unknown as DOMRectList;

it.each([
  ["a short code line comes first", ["```", "let x;", "```", "plain words"]],
  ["only a code line is short", ["```", "let x;", "```", "a line of plain words that is far too long to be read for the size"]],
  ["a short line holds narrow figures", ["```", "let x;", "```", "1.1.1.1", "v1.1"]],
])("is not read from a code line nor its width from a short line's letters when %s", (_, lines) => {
  stub(Range.prototype, "getClientRects", function (this: Range) {
    const text = this.startContainer;
    return rect(inCode(text) ? (text.nodeValue?.length ?? 0) * 8 : widthOf(text.nodeValue ?? ""), inCode(text) ? 24 : 27);
  });
  stub(HTMLElement.prototype, "getBoundingClientRect", function (this: HTMLElement) {
    return new DOMRect(0, 0, 600, this.classList.contains("code") ? 24 : 27);
  });
  const code = Decoration.line({ class: "code" });
  const doc = lines.join("\n");
  const b = new RangeSetBuilder<Decoration>();
  for (let n = 0, at = 0; n < 3; at += lines[n].length + 1, n++) b.add(at, at, code);
  const decorated = new EditorView({ parent: document.body.appendChild(document.createElement("div")), doc, extensions: EditorView.decorations.of(b.finish()) });
  views.push(decorated);
  const size = (decorated as unknown as { docView: { measureTextSize(): { lineHeight: number; charWidth: number } } }).docView.measureTextSize();
  expect(size).toEqual({ lineHeight: 27, charWidth: 7.5, textHeight: 27 });
});
