// Where the workspace meets its neighbours: the document store, the editor host's parked states
// and the window shell's panel model. Each is reached only through this module.
import { useDocumentStore } from "../documents/store";
import { editorParking } from "../documents/parking";
import { usePanelLayoutStore } from "../ground/layoutStore";
import { EMPTY_REGIONS, headKind, panelById, readWindowFolded, type PanelRegions, type Side } from "../ground/panelModel";
import { readPref, UI_PREF_KEYS } from "../ground/prefs";

// Document store and parked editor states -----------------------------------------------------

export interface DocumentLink {
  path(): string | null;
  flush(): Promise<void>;
  /** Whether the open document's text is on disk. */
  saved(): boolean;
  openFile(path: string, options?: { initialCursor?: string }): Promise<unknown>;
  clear(): void;
  discard(): void;
  /** Calls back whenever the open document's path changes; answers the unsubscriber. */
  onPathChange(fn: (path: string | null) => void): () => void;
}

const documentLink: DocumentLink = {
  path: () => useDocumentStore.getState().path,
  flush: () => useDocumentStore.getState().flush(),
  saved: () => !useDocumentStore.getState().dirty,
  openFile: (path, options) => useDocumentStore.getState().openFile(path, options),
  clear: () => useDocumentStore.getState().clear(),
  discard: () => useDocumentStore.getState().discard(),
  onPathChange: (fn) =>
    useDocumentStore.subscribe((s, prev) => {
      if (s.path !== prev.path) fn(s.path);
    }),
};

export function documents(): DocumentLink {
  return documentLink;
}

export function parking(): Pick<typeof editorParking, "drop" | "rekey"> {
  return editorParking;
}

// Panel model --------------------------------------------------------------------------------

export {
  defaultRegions,
  effectiveFoldedIds,
  restoreRegions,
  SIDEBAR_DEFAULT_WIDTH,
  withLeftDocked,
  withPanelFolded,
  withPanelOpen,
  type PanelRegions,
  type Side,
} from "../ground/panelModel";

export function emptyRegions(): PanelRegions {
  return {
    left: { ...EMPTY_REGIONS.left, open: [] },
    right: { ...EMPTY_REGIONS.right, open: [] },
    folded: [],
  };
}

export function storedWindowFolded(): string[] {
  return readWindowFolded(readPref<unknown>(UI_PREF_KEYS.windowFolded, null));
}

export function panelSide(id: string): Side | null {
  return panelById(id)?.region ?? null;
}

/** Only panels whose head is not a title head can be maximised. */
export function canMaximize(id: string): boolean {
  const p = panelById(id);
  return !!p && headKind(p) !== "titled";
}

export function regionWidths(): { left: number; right: number } {
  return usePanelLayoutStore.getState().regionWidth;
}
