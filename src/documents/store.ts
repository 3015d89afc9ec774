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

type Snapshot = Pick<DocumentFields, "currentContent" | "eol" | "bom" | "docVersion"> & { path: string };

function snapshotOf(s: DocumentFields): Snapshot {
  return { path: s.path ?? "", currentContent: s.currentContent, eol: s.eol, bom: s.bom, docVersion: s.docVersion };
}

let saveGate: (path: string) => Promise<void> = () => Promise.resolve();
let beforeLeave: () => void = () => {};

/**
 * What runs when a document is about to be left, before its last save: the editor writes back a
 * cell or property being edited, so that edit is saved with the document and not dropped.
 */
export function setBeforeLeave(fn: (() => void) | null): void {
  beforeLeave = fn ?? (() => {});
}

/** What a save of a path waits for first: the merge of an outside change to it. */
export function setSaveGate(gate: ((path: string) => Promise<void>) | null): void {
  saveGate = gate ?? (() => Promise.resolve());
}

const autosave = createTimer();
let openSeq = 0;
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
  // saves run one after another, and one whose text a save before it wrote is skipped. A save of
  // a file another program just changed waits until that change is merged, else it would write
  // over the change unseen; the newest text of the document is then written.
  async function saveNow(asked: Snapshot) {
    await saveGate(asked.path);
    const held = get();
    const same = held.docVersion === asked.docVersion && held.path === asked.path;
    const snap: Snapshot = same ? snapshotOf(held) : asked;
    if (same && held.savedContent === snap.currentContent) return;
    const ok = await saveText(snap.path, joinEolBom(snap.currentContent, snap.eol, snap.bom));
    if (!ok) return;
    const now = get();
    // A save that ends after a switch, a clear or a move belongs to a document no longer held.
    if (now.docVersion !== snap.docVersion || now.path !== snap.path) return;
    set({
      savedContent: snap.currentContent,
      dirty: now.currentContent !== snap.currentContent,
      saveError: null,
      lastSavedAt: Date.now(),
    });
  }

  function save(): Promise<void> {
    const state = get();
    if (state.path === null || state.currentContent === state.savedContent) return saveChain;
    const asked = snapshotOf(state as DocumentFields & { path: string });
    const run = saveChain.then(() => saveNow(asked));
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
      // Only the newest open switches: an older one whose read ends later would put back the
      // document the user has left.
      const asked = ++openSeq;
      if (get().path !== null) beforeLeave();
      await get().flush();
      // Edits the flush could not write stay announced after the switch, else they vanish unseen.
      const unsaved = get().dirty ? get().saveError : null;
      const file = await call<FileContent, never>("read_file", { path }, { onError: "throw" });
      if (asked !== openSeq) return splitEolBom(file.content).content;
      const content = switchTo(file.path, file.content, options?.initialCursor);
      if (unsaved !== null) set({ saveError: unsaved });
      return content;
    },

    adoptDisk(path, text, mode, options) {
      if (mode === "open") {
        openSeq++;
        return switchTo(path, text, options?.initialCursor);
      }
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
      openSeq++;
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
