// A line drawn again with children mostly new is put in place in one operation, and drawn as a
// line built from nothing; one that keeps most of its children is changed child by child.
import { Compartment, EditorState, type Extension } from "@codemirror/state";
import { Decoration, EditorView } from "@codemirror/view";
import { afterEach, describe, expect, it } from "vitest";

const views: EditorView[] = [];
afterEach(() => {
  while (views.length) views.pop()!.destroy();
  document.body.replaceChildren();
});

const marks = (cls: string, every: number, length: number) => {
  const ranges = [];
  for (let at = 0; at + 1 < length; at += every) ranges.push(Decoration.mark({ class: cls }).range(at, at + 1));
  return EditorView.decorations.of(Decoration.set(ranges));
};

/** The line's children as tag, class and text. */
const shape = (view: EditorView) =>
  [...view.contentDOM.querySelector(".cm-line")!.childNodes].map((n) => (n.nodeType === 1 ? `${(n as Element).tagName}.${(n as Element).className}:${n.textContent}` : `#${n.textContent}`));

function view(doc: string, deco: Extension, place: Compartment) {
  const v = new EditorView({ state: EditorState.create({ doc, extensions: place.of(deco) }), parent: document.body.appendChild(document.createElement("div")) });
  views.push(v);
  return v;
}

describe("a line's children put in place", () => {
  const doc = "ab ".repeat(400);
  it.each([
    // Every mark another: all children new.
    // The old children taken out at once, the new ones put in at once.
    ["children all new", marks("a", 3, doc.length), marks("b", 3, doc.length), 2],
    ["children mostly new", marks("a", 3, doc.length), marks("b", 4, doc.length), 2],
    // One mark more among hundreds: the rest kept, a few operations.
    ["one child more", marks("a", 3, doc.length), [marks("a", 3, doc.length), EditorView.decorations.of(Decoration.set([Decoration.mark({ class: "c" }).range(1, 2)]))], 3],
  ])("%s", (_name, before, after, most) => {
    const place = new Compartment();
    const v = view(doc, before, place);
    const line = v.contentDOM.querySelector(".cm-line")!;
    const records: MutationRecord[] = [];
    const observer = new MutationObserver((r) => records.push(...r));
    observer.observe(line, { childList: true });
    v.dispatch({ effects: place.reconfigure(after) });
    records.push(...observer.takeRecords());
    observer.disconnect();
    // The same line as a view drawn with the new decorations from the start.
    expect(shape(v)).toEqual(shape(view(doc, after, new Compartment())));
    expect(v.contentDOM.querySelector(".cm-line")).toBe(line);
    expect(records.length).toBeLessThanOrEqual(most);
  });
});
