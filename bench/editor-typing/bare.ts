// The yardstick page: a bare CodeMirror view with the Markdown language only, on the same
// document, in WebKitGTK's MiniBrowser. With `#empty` in its address it starts with no text.
import { markdown } from "@codemirror/lang-markdown";
import { EditorState } from "@codemirror/state";
import { EditorView } from "@codemirror/view";
import { benchDocument } from "./doc";

document.body.style.margin = "0";
const parent = document.body.appendChild(document.createElement("div"));
parent.style.height = "100vh";
const t0 = performance.now();
const view = new EditorView({
  state: EditorState.create({ doc: location.hash === "#empty" ? "" : benchDocument(), extensions: [markdown(), EditorView.lineWrapping] }),
  parent,
});
view.dom.style.height = "100%";
requestAnimationFrame(() => {
  (window as unknown as Record<string, unknown>).__firstFrameMs = performance.now() - t0;
});
Object.assign(window, {
  __select(anchor: number) {
    view.dispatch({ selection: { anchor: Math.max(0, Math.min(anchor, view.state.doc.length)) }, scrollIntoView: true });
    view.focus();
    return true;
  },
  __length: () => view.state.doc.length,
  // For the profile, which times the same steps here as in the program.
  __view: view,
});
