// An editor shown inside another's widget owns its selection: its keys and selection changes
// reach it, and the outer view neither dispatches nor redraws for them.
import { EditorSelection, EditorState, StateField } from "@codemirror/state";
import { Decoration, EditorView, WidgetType, keymap, type DecorationSet } from "@codemirror/view";
import { afterEach, describe, expect, it } from "vitest";

const views: EditorView[] = [];
afterEach(() => {
  while (views.length) views.pop()!.destroy();
  document.body.replaceChildren();
});
const tick = () => new Promise((r) => setTimeout(r, 20));

function keyOn(target: HTMLElement, key: string) {
  target.dispatchEvent(new KeyboardEvent("keydown", { key, bubbles: true, cancelable: true }));
}

/** An outer editor with one block widget after its first line, holding an inner editor. */
function nested() {
  // Calls of the outer view's update (an empty one, as its DOM observer makes, reaches no plugin).
  const counts = { outerUpdates: 0, outerTransactions: 0 };
  let inner!: EditorView;
  class Inner extends WidgetType {
    toDOM() {
      const wrap = document.createElement("div");
      inner = new EditorView({
        parent: wrap,
        state: EditorState.create({
          doc: "cell",
          extensions: [keymap.of([{ key: "x", run: (v) => (v.dispatch(v.state.replaceSelection("x")), true) }])],
        }),
      });
      views.push(inner);
      return wrap;
    }
    eq() {
      return true;
    }
  }
  const widgets = StateField.define<DecorationSet>({
    create: (s) => Decoration.set(Decoration.widget({ widget: new Inner(), block: true, side: 1 }).range(s.doc.line(1).to)),
    update: (d, tr) => d.map(tr.changes),
    provide: (f) => EditorView.decorations.from(f),
  });
  const outer = new EditorView({
    parent: document.body.appendChild(document.createElement("div")),
    state: EditorState.create({
      doc: "first line\nsecond line",
      extensions: [
        widgets,
        EditorView.updateListener.of((u) => void (counts.outerTransactions += u.transactions.length)),
      ],
    }),
  });
  views.push(outer);
  const update = outer.update.bind(outer);
  outer.update = (trs) => {
    counts.outerUpdates++;
    update(trs);
  };
  return { outer, inner, counts };
}

describe("an editor nested in a widget", () => {
  it("takes keys and moves its selection without the outer view updating", async () => {
    const { outer, inner, counts } = nested();
    expect(outer.contentDOM.contains(inner.contentDOM)).toBe(true);
    inner.focus();
    await tick();
    counts.outerUpdates = counts.outerTransactions = 0;
    const outerBefore = outer.state;

    inner.dispatch({ selection: EditorSelection.cursor(2) });
    await tick();
    keyOn(inner.contentDOM, "x");
    await tick();
    inner.dispatch(inner.state.replaceSelection("y"));
    await tick();

    expect(inner.state.doc.toString()).toBe("cexyll");
    expect(inner.state.selection.main.head).toBe(4);
    // The DOM selection is the inner editor's, inside the outer content.
    expect(inner.contentDOM.contains(document.getSelection()!.anchorNode)).toBe(true);
    expect(outer.state).toBe(outerBefore);
    expect(counts).toEqual({ outerUpdates: 0, outerTransactions: 0 });
  });

  it("leaves the outer view reading its own selection when that moves", async () => {
    const { outer, inner, counts } = nested();
    inner.focus();
    await tick();
    outer.focus();
    await tick();
    counts.outerUpdates = 0;
    // A selection the browser moved within the outer text is still read as the outer view's.
    const line2 = outer.domAtPos(outer.state.doc.line(2).from + 3);
    document.getSelection()!.collapse(line2.node, line2.offset);
    document.dispatchEvent(new Event("selectionchange"));
    await tick();
    expect(outer.state.selection.main.head).toBe(outer.state.doc.line(2).from + 3);
    expect(counts.outerUpdates).toBeGreaterThan(0);
  });
});
