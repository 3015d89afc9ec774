// What the commands read of the other stores, in one place. Each accessor answers the empty
// state (no home, no tab, no document, no editor) while its store is not there.
import type { EditorView } from "@codemirror/view";

export interface TabLike {
  path: string;
  pinned: boolean;
  mode: string;
  session?: { waitId: number; source?: string };
}

export interface TreeRequestLike {
  kind: "note" | "folder" | "rename" | "delete";
  path: string;
  isDir?: boolean;
}

export interface WorkspaceLike {
  home: { root: string };
  tabs: readonly TabLike[];
  viewer: { images: readonly string[]; active: string | null };
  enterHome(root: string): Promise<boolean>;
  openFolder(path: string): Promise<boolean>;
  removeHome(root: string): Promise<void>;
  openPath(path: string, options?: { pin?: boolean; initialCursor?: string }): Promise<boolean>;
  openTab(path: string): Promise<boolean>;
  pinTab(path: string): void;
  setTabPinned(path: string, pinned: boolean): void;
  setTabMode(path: string, mode: "live" | "source" | "reading"): void;
  closeTab(path: string, options?: { outcome?: string }): Promise<void>;
  closeOtherTabs(path: string): Promise<void>;
  activateAdjacentTab(step: 1 | -1): Promise<void>;
  activateTabAt(index: number): Promise<void>;
  reopenClosed(): Promise<void>;
  completeAllSessions(outcome: string): void;
  selectImage(path: string): void;
  closeImage(path: string): void;
  toggleOutlineOverlay(on?: boolean): void;
  toggleDir(path: string): void;
  refreshDir(path: string): Promise<void>;
  refreshTree(): Promise<void>;
  requestRename(path: string | null): void;
  requestTreeAction(request: TreeRequestLike | null): void;
  revealInSidebar(path: string): void;
}

/** The workspace store, or null while it is not there. */
export function workspace(): WorkspaceLike | null {
  return null;
}

export interface DocumentLike {
  path: string | null;
  currentContent: string;
  flush(): Promise<void>;
}

/** The document store, or null while it is not there. */
export function documentStore(): DocumentLike | null {
  return null;
}

/** The view of the editor the window shows, or null. */
export function currentEditorView(): EditorView | null {
  return null;
}

/** Roots of the remembered homes. */
export function rememberedHomes(): string[] {
  return [];
}
