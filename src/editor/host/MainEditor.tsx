// The window's editor, fed from the document store: the open document, its
// tab's mode (or the window's own mode), and edits back to the store.
import type { Text } from "@codemirror/state";
import { create } from "zustand";
import { runCommand } from "../../commands/framework";
import { saveBufferAsNote } from "../../workspace/fileOps";
import { useDocumentStore } from "../../documents/store";
import { markPerf } from "../../ground/perf";
import { useWorkspaceStore } from "../../workspace/store";
import { EditorHost } from "./EditorHost";
import { imageResolverFor } from "../live/images";
import { docDirOf, isEditorMode, type EditorMode } from "../core/state";

interface SoloModeState {
  mode: EditorMode;
  set(mode: EditorMode): void;
}

/** The mode used for a document without a tab, and while no document is open. */
export const useSoloMode = create<SoloModeState>((set) => ({
  mode: "live",
  set: (mode) => set({ mode }),
}));

export const soloMode = {
  setSoloMode: (mode: EditorMode) => useSoloMode.getState().set(mode),
  getSoloMode: (): string => useSoloMode.getState().mode,
};

function onEditorChange(doc: Text, userEvent: boolean): void {
  const path = useDocumentStore.getState().path;
  useDocumentStore.getState().onEdit(doc);
  if (!userEvent) return;
  if (path !== null) {
    // Only a tab not pinned yet has anything to pin. A command run first parses the document up
    // to the cursor, which on every keystroke would stall typing in a long document.
    if (useWorkspaceStore.getState().tabs.some((t) => t.path === path && !t.pinned)) runCommand("tab.pin", { path });
  } else if (doc.length > 0) void saveBufferAsNote();
}

const openLink = (path: string) => void runCommand("file.openPath", { path });
const homeFolder = () => useWorkspaceStore.getState().home.root || null;
const onReady = () => markPerf("editor-ready");

export function MainEditor() {
  const path = useDocumentStore((s) => s.path);
  const docVersion = useDocumentStore((s) => s.docVersion);
  // Read, not subscribed: the host takes the text only when the version changes.
  const content = useDocumentStore.getState().currentDoc;
  const openCursor = useDocumentStore((s) => s.openCursor);
  const tabMode = useWorkspaceStore((s) => (path === null ? undefined : s.tabs.find((t) => t.path === path)?.mode));
  const solo = useSoloMode((s) => s.mode);
  const mode: EditorMode = isEditorMode(tabMode) ? tabMode : solo;
  return (
    <EditorHost
      initialDoc={content}
      docVersion={docVersion}
      docPath={path}
      mode={mode}
      initialCursor={openCursor}
      resolveImage={imageResolverFor(docDirOf(path))}
      openLink={openLink}
      getFolder={homeFolder}
      onChange={onEditorChange}
      onReady={onReady}
    />
  );
}
