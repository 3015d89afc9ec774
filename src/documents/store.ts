import { create } from "zustand";
import { call, dismissNoticesAbout, docNoticeKey, retargetNotices } from "../call";
import { shell } from "../shell/bridge";
import { createTimer } from "../lib/timers";
import { saveText, setDiskWriteFailureReporter } from "./diskQueue";
import { type Eol, joinEolBom, splitEolBom } from "./eol";

export const AUTOSAVE_DELAY_MS = 1500;

export type AdoptMode = "open" | "reload" | "baseline";

export interface OpenOptions {
  initialCursor?: string;
}

export interface DocumentFields {
  path: string | null;
  savedContent: string;
  currentContent: string;
  eol: Eol;
  bom: boolean;
  dirty: boolean;
  lastSavedAt: number | null;
  saveError: string | null;
  docVersion: number;
  openCursor: string;
}

export interface DocumentStore extends DocumentFields {
  openFile(path: string, options?: OpenOptions): Promise<string>;
  adoptDisk(path: string, text: string, mode: AdoptMode, options?: OpenOptions): string | null;
  onEdit(text: string): void;
  flush(): Promise<void>;
  discard(): void;
  clear(): void;
  repath(newPath: string): void;
  dismissSaveError(): void;
}

interface FileContent {
  path: string;
  content: string;
}

const initialFields = (): Omit<DocumentFields, "docVersion"> => ({
  path: null,
  savedContent: "",
  currentContent: "",
  eol: "\n",
  bom: false,
  dirty: false,
  lastSavedAt: null,
  saveError: null,
  openCursor: "end",
});

const autosave = createTimer();
// Saves run one after another, each taking its text when its turn comes, so a flush behind a
// running save writes the newest text once instead of the same text twice.
let saveChain: Promise<void> = Promise.resolve();

// Notices about a document name it by its path or by its notice key.
function dismissAbout(path: string): void {
  dismissNoticesAbout(path);
  dismissNoticesAbout(docNoticeKey(path));
}

function watch(path: string): void {
  void call("watch_file", { path }, { onError: "log" });
}

function unwatch(path: string): void {
  void call("unwatch_file", { path }, { onError: "ignore" });
}

export const useDocumentStore = create<DocumentStore>((set, get) => {
  // The text is taken when the save is asked for, so a switch right after a flush cannot lose it;
  // saves run one after another, and one whose text a save before it wrote is skipped.
  async function saveNow(snap: Pick<DocumentFields, "path" | "currentContent" | "eol" | "bom" | "docVersion">) {
    const { path, currentContent, docVersion } = snap;
    if (path === null) return;
    const held = get();
    const same = held.docVersion === docVersion && held.path === path;
    if (same && held.savedContent === currentContent) return;
    const ok = await saveText(path, joinEolBom(currentContent, snap.eol, snap.bom));
    if (!ok) return;
    const now = get();
    // A save that ends after a switch, a clear or a move belongs to a document no longer held.
    if (now.docVersion !== docVersion || now.path !== path) return;
    set({
      savedContent: currentContent,
      dirty: now.currentContent !== currentContent,
      saveError: null,
      lastSavedAt: Date.now(),
    });
  }

  function save(): Promise<void> {
    const { path, currentContent, savedContent, eol, bom, docVersion } = get();
    if (path === null || currentContent === savedContent) return saveChain;
    const snap = { path, currentContent, eol, bom, docVersion };
    const run = saveChain.then(() => saveNow(snap));
    saveChain = run.catch(() => undefined);
    return run;
  }

  function switchTo(path: string, text: string, cursor: string | undefined): string {
    autosave.cancel();
    const old = get().path;
    if (old !== null && old !== path) {
      unwatch(old);
      dismissAbout(old);
    }
    watch(path);
    const { content, eol, bom } = splitEolBom(text);
    set({
      ...initialFields(),
      path,
      savedContent: content,
      currentContent: content,
      eol,
      bom,
      docVersion: get().docVersion + 1,
      openCursor: cursor ?? "end",
    });
    return content;
  }

  return {
    ...initialFields(),
    docVersion: 0,

    async openFile(path, options) {
      await get().flush();
      // Edits the flush could not write stay announced after the switch, else they vanish unseen.
      const unsaved = get().dirty ? get().saveError : null;
      const file = await call<FileContent, never>("read_file", { path }, { onError: "throw" });
      const content = switchTo(file.path, file.content, options?.initialCursor);
      if (unsaved !== null) set({ saveError: unsaved });
      return content;
    },

    adoptDisk(path, text, mode, options) {
      if (mode === "open") return switchTo(path, text, options?.initialCursor);
      if (get().path !== path) return null;
      const { content, eol, bom } = splitEolBom(text);
      if (mode === "reload") set({ savedContent: content, currentContent: content, eol, bom, dirty: false });
      else set({ savedContent: content, eol, bom });
      return content;
    },

    onEdit(text) {
      set({ currentContent: text, dirty: text !== get().savedContent });
      autosave.arm(AUTOSAVE_DELAY_MS, () => void save());
    },

    flush() {
      autosave.cancel();
      return save();
    },

    discard() {
      autosave.cancel();
      set({ savedContent: get().currentContent, dirty: false });
    },

    clear() {
      autosave.cancel();
      const old = get().path;
      if (old !== null) {
        unwatch(old);
        dismissAbout(old);
      }
      set({ ...initialFields(), docVersion: get().docVersion + 1 });
    },

    repath(newPath) {
      const old = get().path;
      if (old === null || old === newPath) return;
      unwatch(old);
      watch(newPath);
      retargetNotices(old, newPath);
      retargetNotices(docNoticeKey(old), docNoticeKey(newPath));
      set({ path: newPath });
    },

    dismissSaveError() {
      set({ saveError: null });
    },
  };
});

setDiskWriteFailureReporter((message) => useDocumentStore.setState({ saveError: message }));

/** Saves the open document now; what the window runs before it goes away. */
export function flushDocument(): Promise<void> {
  return useDocumentStore.getState().flush();
}

shell()?.onBeforeQuit(flushDocument);
