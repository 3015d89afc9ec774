import { EditorView } from "@codemirror/view";

/** Puts the cursor at the start of the position's line, that line at the top of the view. */
export function jumpToLineStart(view: EditorView, pos: number): void {
  const at = view.state.doc.lineAt(Math.max(0, Math.min(pos, view.state.doc.length))).from;
  view.dispatch({
    selection: { anchor: at },
    effects: EditorView.scrollIntoView(at, { y: "start" }),
    userEvent: "select",
  });
  view.focus();
}
