// The file tree slice of the workspace store: the folders expanded, and the requests the tree
// acts on (rename, new note or folder, delete, reveal).
import { foldersBetween } from "../lib/paths";
import { refreshHome } from "./homeFeed";
import type { Slice } from "./slice";

export const treeSlice: Slice<
  | "toggleDir"
  | "expandDirs"
  | "refreshDir"
  | "refreshTree"
  | "requestRename"
  | "requestTreeAction"
  | "revealInSidebar"
  | "clearRevealTarget"
> = ({ set, get, persist }) => ({
  toggleDir(path) {
    const dirs = new Set(get().expandedDirs);
    if (dirs.has(path)) dirs.delete(path);
    else dirs.add(path);
    set({ expandedDirs: dirs });
    persist();
  },

  expandDirs(paths) {
    const cur = get().expandedDirs;
    if (paths.every((p) => cur.has(p))) return;
    set({ expandedDirs: new Set([...cur, ...paths]) });
    persist();
  },

  async refreshDir(path) {
    await refreshHome(get().home.root, path);
  },

  async refreshTree() {
    await refreshHome(get().home.root);
  },

  requestRename(path) {
    set({ renameRequest: path });
  },

  requestTreeAction(request) {
    if (request === null) {
      set({ treeRequest: null });
      return;
    }
    get().setPanelOpen("files", true);
    if (request.kind === "note" || request.kind === "folder") get().expandDirs([request.path]);
    set({ treeRequest: request });
  },

  revealInSidebar(path) {
    get().setPanelOpen("files", true);
    const root = get().home.root;
    const between = foldersBetween(root, path);
    if (between.length > 0) get().expandDirs(between);
    set({ revealTarget: path });
  },

  clearRevealTarget() {
    set({ revealTarget: null });
  },
});
