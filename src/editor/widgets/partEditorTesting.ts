// Shared by the widget tests: live editors in jsdom, clicks and keys on them.
import { StateEffect, StateField, type StateEffectType } from "@codemirror/state";
import { EditorView } from "@codemirror/view";
import "../core/testDom";
import "../live/preview";
import "./inPlaceEditing";
import { createEditor, createEditorState, type EditorHandle, type EditorMode, type EditorStateOptions } from "../core/state";

const open: EditorHandle[] = [];

export function closeEditors(): void {
  for (const h of open.splice(0)) h.destroy();
}

export function editor(doc: string, mode: EditorMode = "live", more: EditorStateOptions = {}): EditorHandle {
  const state = createEditorState({ doc, selection: { anchor: doc.length }, mode, ...more });
  const h = createEditor(document.body.appendChild(document.createElement("div")), state);
  open.push(h);
  return h;
}

export const text = (h: EditorHandle) => h.view.state.doc.toString();

export function press(target: Element, init: MouseEventInit = {}): MouseEvent {
  const event = new MouseEvent("mousedown", { bubbles: true, cancelable: true, button: 0, ...init });
  target.dispatchEvent(event);
  return event;
}

/** The nested editor of the cell being edited. */
export function part(h: EditorHandle): EditorView {
  const content = h.view.contentDOM.querySelector(".ql-part-editor .cm-content");
  const view = content && EditorView.findFromDOM(content as HTMLElement);
  if (!view) throw new Error("no cell editor");
  return view;
}

export function key(view: EditorView, key: string, init: KeyboardEventInit = {}): void {
  view.contentDOM.dispatchEvent(new KeyboardEvent("keydown", { key, bubbles: true, cancelable: true, ...init }));
}

/** From now on, how many states were made for transactions carrying an effect of `type` (each runs every field once). */
export function statesMadeWith<T>(h: EditorHandle, type: StateEffectType<T>): () => number {
  let made = 0;
  const counter = StateField.define<null>({
    create: () => null,
    update: (v, tr) => {
      if (tr.effects.some((e) => e.is(type))) made++;
      return v;
    },
  });
  h.view.dispatch({ effects: StateEffect.appendConfig.of(counter) });
  return () => made;
}
