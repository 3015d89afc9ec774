// A scroll asked for while the editor's scroller is not yet laid out inside it (taller than the
// editor: its styles not applied) is kept until it is, instead of going nowhere and being lost.
import { EditorState } from "@codemirror/state";
import { EditorView } from "@codemirror/view";
import { afterEach, expect, it } from "vitest";
import "../../src/editor/core/testDom";

const views: EditorView[] = [];
afterEach(() => {
  while (views.length) views.pop()!.destroy();
  document.body.replaceChildren();
});

const frame = () => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
const size = (el: HTMLElement, height: () => number) => Object.defineProperty(el, "clientHeight", { configurable: true, get: height });

it("waits for the scroller to be laid out inside its editor, then scrolls", async () => {
  const doc = Array.from({ length: 3000 }, (_, i) => `line ${i + 1}`).join("\n");
  const view = new EditorView({ parent: document.body.appendChild(document.createElement("div")), state: EditorState.create({ doc }) });
  views.push(view);
  const scrolls: number[] = [];
  let laidOut = false;
  size(view.dom, () => 720);
  size(view.scrollDOM, () => (laidOut ? 720 : 50000));
  view.scrollDOM.scrollIntoView = () => {};
  Object.defineProperty(view.scrollDOM, "scrollTop", { configurable: true, get: () => scrolls.at(-1) ?? 0, set: (v: number) => scrolls.push(v) });
  const internal = view as unknown as { viewState: { scrollTarget: unknown } };
  view.dispatch({ effects: EditorView.scrollIntoView(doc.length, { y: "end" }) });
  (view as unknown as { measure(): void }).measure();
  await frame();
  expect(internal.viewState.scrollTarget).not.toBeNull();
  laidOut = true;
  await frame();
  await frame();
  expect(internal.viewState.scrollTarget).toBeNull();
});

it("is made when the measure loop gives up, not left for a later frame", async () => {
  const doc = Array.from({ length: 3000 }, (_, i) => `line ${i + 1}`).join("\n");
  const view = new EditorView({ parent: document.body.appendChild(document.createElement("div")), state: EditorState.create({ doc }) });
  views.push(view);
  size(view.dom, () => 720);
  size(view.scrollDOM, () => 720);
  const internal = view as unknown as { viewState: { scrollTarget: unknown }; measure(): void };
  // A measure that asks for another each time it writes: the loop never settles.
  let restless = 10;
  const again = { read: () => null, write: () => void (restless-- > 0 && view.requestMeasure(again)) };
  const warn = console.warn;
  const warned: unknown[] = [];
  console.warn = (m: unknown) => void warned.push(m);
  try {
    view.dispatch({ effects: EditorView.scrollIntoView(doc.length, { y: "end" }) });
    view.requestMeasure(again);
    internal.measure();
  } finally {
    console.warn = warn;
  }
  expect(warned).toEqual(["Measure loop restarted more than 5 times"]);
  expect(internal.viewState.scrollTarget).toBeNull();
});
