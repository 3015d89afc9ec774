// The editor's handle and the editor the window shows, apart from the editor's state: the commands
// reach the shown editor here, and the state's keys run the commands.
import type { EditorView } from "@codemirror/view";

export type EditorMode = "live" | "source" | "reading";

export interface EditorHandle {
  view: EditorView;
  getDoc(): string;
  readonly mode: EditorMode;
  readonly docPath: string | null;
  setMode(mode: EditorMode): void;
  setDocPath(docPath: string | null): void;
  syncAmbient(): void;
  destroy(): void;
}

let current: EditorHandle | null = null;

/** The editor the window shows, or null. */
export function currentEditor(): EditorHandle | null {
  return current;
}

export function setCurrentEditor(handle: EditorHandle | null): void {
  current = handle;
}
