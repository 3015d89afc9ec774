// The workspace store's shape: its fields and actions, the records they hold, and the fields of a
// fresh page.
import { readPref, UI_PREF_KEYS } from "../ground/prefs";
import type { HomeKind } from "../lib/paths";
import type { HomeMemory, TabMode } from "./homeMemory";
import { emptyRegions, storedWindowFolded, type PanelRegions, type Side } from "./links";

export interface EditSession {
  waitId: number;
  source?: string;
  returnHome?: string;
}

export interface Tab {
  path: string;
  pinned: boolean;
  mode: TabMode;
  session?: EditSession;
}

export type ClosedItem =
  | { kind: "tab"; path: string; pinned: boolean; mode: TabMode; index: number }
  | { kind: "image"; home: string; path: string; index: number }
  | { kind: "home"; memory: HomeMemory };

export interface TreeRequest {
  kind: "note" | "folder" | "rename" | "delete";
  path: string;
  isDir?: boolean;
}

export interface PendingReveal {
  path: string;
  heading: string;
  revealId: number;
}

export interface ViewerState {
  images: string[];
  active: string | null;
}

export interface OpenOptions {
  pin?: boolean;
  session?: EditSession;
  initialCursor?: string;
}

export interface WorkspaceFields {
  home: { root: string; kind: HomeKind };
  entered: boolean;
  defaultRoot: string;
  tabs: Tab[];
  viewer: ViewerState;
  closed: ClosedItem[];
  regions: PanelRegions;
  workspaceListVersion: number;
  expandedDirs: ReadonlySet<string>;
  pendingReveal: PendingReveal | null;
  renameRequest: string | null;
  treeRequest: TreeRequest | null;
  revealTarget: string | null;
  maximized: Partial<Record<Side, string>>;
  windowFolded: string[];
  outlineOverlayEnabled: boolean;
}

export interface WorkspaceActions {
  setDefaultRoot(path: string): void;
  enterHome(root: string, options?: { kind?: HomeKind; sidebarOpen?: boolean }): Promise<boolean>;
  openFolder(path: string): Promise<boolean>;
  removeHome(root: string): Promise<void>;
  openPath(path: string, options?: OpenOptions): Promise<boolean>;
  openTab(path: string, options?: OpenOptions): Promise<boolean>;
  addTab(path: string): void;
  pinTab(path: string): void;
  setTabPinned(path: string, pinned: boolean): void;
  setTabMode(path: string, mode: TabMode): void;
  closeTab(path: string, options?: { outcome?: string }): Promise<void>;
  closeOtherTabs(path: string): Promise<void>;
  closeTabsDiscard(paths: readonly string[]): void;
  activateAdjacentTab(step: 1 | -1): Promise<void>;
  activateTabAt(index: number): Promise<void>;
  reorderTab(from: number, to: number): void;
  reopenClosed(): Promise<void>;
  remapPath(from: string, to: string): void;
  detachSession(waitId: number): void;
  completeAllSessions(outcome: string): void;
  setPendingReveal(reveal: PendingReveal | null): void;

  openImage(path: string, options?: { quiet?: boolean; index?: number }): Promise<boolean>;
  selectImage(path: string): void;
  closeImage(path: string): void;
  dropImages(paths: readonly string[]): void;
  restoreViewer(remembered: ViewerState | undefined): Promise<ViewerState>;

  toggleSidebar(collapse?: boolean): void;
  setPanelOpen(id: string, open: boolean): void;
  togglePanelMaximized(id: string): void;
  togglePanelFolded(id: string): void;
  setPanelFolded(id: string, folded: boolean): void;
  isPanelFolded(id: string): boolean;
  toggleOutlineOverlay(on?: boolean): void;

  toggleDir(path: string): void;
  expandDirs(paths: readonly string[]): void;
  refreshDir(path: string): Promise<void>;
  refreshTree(): Promise<void>;
  requestRename(path: string | null): void;
  requestTreeAction(request: TreeRequest | null): void;
  revealInSidebar(path: string): void;
  clearRevealTarget(): void;
}

export type WorkspaceState = WorkspaceFields & WorkspaceActions;

export function isTabless(path: string | null | undefined, tabs: readonly Tab[]): boolean {
  return !!path && !tabs.some((t) => t.path === path);
}

function initialOverlay(): boolean {
  return readPref<unknown>(UI_PREF_KEYS.outlineOverlayEnabled, true) !== false;
}

export function initialWorkspaceFields(): WorkspaceFields {
  return {
    home: { root: "", kind: "default" },
    entered: false,
    defaultRoot: "",
    tabs: [],
    viewer: { images: [], active: null },
    closed: [],
    regions: emptyRegions(),
    workspaceListVersion: 0,
    expandedDirs: new Set(),
    pendingReveal: null,
    renameRequest: null,
    treeRequest: null,
    revealTarget: null,
    maximized: {},
    windowFolded: storedWindowFolded(),
    outlineOverlayEnabled: initialOverlay(),
  };
}
