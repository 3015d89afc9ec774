// What the commands read of the other stores, in one place.
import type { EditorView } from "@codemirror/view";
import { useDocumentStore, type DocumentStore } from "../documents/store";
import { currentEditor } from "../ground/editorHandle";
import { homeList, listHomeMemories } from "../workspace/homeMemory";
import { useWorkspaceStore, type WorkspaceState } from "../workspace/store";

export function workspace(): WorkspaceState {
  return useWorkspaceStore.getState();
}

export function documentStore(): DocumentStore {
  return useDocumentStore.getState();
}

/** The view of the editor the window shows, or null. */
export function currentEditorView(): EditorView | null {
  return currentEditor()?.view ?? null;
}

/** The remembered homes, as the home list shows them. */
export function rememberedHomes(): string[] {
  return homeList(listHomeMemories(), workspace().home.root).map((h) => h.path);
}
