import type { EditorView } from "@codemirror/view";

/** The view of the editor the window shows, or null. */
export function currentEditorView(): EditorView | null {
  return null;
}
