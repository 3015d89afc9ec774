// A state set with its scroll target far down is built there: its plugins and lines never see the
// document's top, and the view then scrolls to the target.
import { EditorState } from "@codemirror/state";
import { EditorView, ViewPlugin, type ViewUpdate } from "@codemirror/view";
import { afterEach, describe, expect, it } from "vitest";

const views: EditorView[] = [];
afterEach(() => {
  while (views.length) views.pop()!.destroy();
  document.body.replaceChildren();
});

const doc = Array.from({ length: 5000 }, (_, i) => `line ${i + 1}`).join("\n");

// The state's cursor sits at `at`, whose line the view always draws.
function setUp(at = 0) {
  const seen: Array<{ from: number; to: number }> = [];
  const watch = ViewPlugin.fromClass(
    class {
      constructor(view: EditorView) {
        seen.push({ ...view.viewport });
      }
      update(u: ViewUpdate) {
        if (u.viewportChanged) seen.push({ ...u.view.viewport });
      }
    },
  );
  const view = new EditorView({ parent: document.body.appendChild(document.createElement("div")), doc: "short" });
  views.push(view);
  const state = EditorState.create({ doc, selection: { anchor: at }, extensions: watch });
  const setState = view.setState as (state: EditorState, scrollTo?: unknown) => void;
  return { view, state, seen, setState: (scroll?: unknown) => setState.call(view, state, scroll) };
}

const lineShown = (view: EditorView, n: number) =>
  [...view.contentDOM.querySelectorAll(".cm-line")].some((l) => l.textContent === `line ${n}`);

describe("a new state with a scroll target", () => {
  it.each([
    ["the end, shown at the bottom", doc.length, "end" as const, 5000],
    ["a line far down, shown at the top", doc.indexOf("line 3500\n"), "start" as const, 3500],
  ])("at %s is built there, never at the top", (_, pos, y, line) => {
    const { view, seen, setState } = setUp(pos);
    setState(EditorView.scrollIntoView(pos, { y }));
    expect(seen.length).toBeGreaterThan(0);
    for (const vp of seen) expect(vp.from <= pos && pos <= vp.to && vp.from > 0).toBe(true);
    expect(lineShown(view, line)).toBe(true);
    expect(lineShown(view, 1)).toBe(false);
  });

  it("without one is built at the top, as before", () => {
    const { view, seen, setState } = setUp();
    setState();
    expect(seen[0].from).toBe(0);
    expect(lineShown(view, 1)).toBe(true);
  });

  it("holds the state's text and selection and takes transactions after it", () => {
    const { view, state, setState } = setUp(doc.length);
    setState(EditorView.scrollIntoView(doc.length, { y: "end" }));
    expect(view.state).toBe(state);
    view.dispatch({ changes: { from: doc.length, insert: "!" } });
    expect(view.state.doc.lineAt(view.state.doc.length).text).toBe("line 5000!");
    expect(view.viewport.to).toBe(view.state.doc.length);
  });
});
