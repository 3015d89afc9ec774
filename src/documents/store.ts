import type { Text } from "@codemirror/state";
import { create } from "zustand";
import { call, dismissNoticesAbout, docNoticeKey, retargetNotices } from "../call";
import { shell } from "../ground/bridge";
import { createTimer } from "../lib/timers";
import { saveText, setDiskWriteFailureReporter } from "./diskQueue";
import { asText, textIs, textOf, textString } from "./docText";
import { type Eol, joinLineEnds, splitEolBom } from "./eol";

export const AUTOSAVE_DELAY_MS = 1500;

export type AdoptMode = "open" | "reload" | "baseline";

export interface OpenOptions {
  initialCursor?: string;
}

export interface DocumentFields {
  path: string | null;
  savedContent: string;
  /** The text last written or read, when known as a text: comparing two texts that share their
   * untouched parts is quick, where comparing with a string reads the whole document. */
  savedDoc: Text | null;
  /** The editor's text, kept as it is: its string is built only to save, compare or merge. */
  currentDoc: Text;
  eol: Eol;
  bom: boolean;
  /** Which line breaks of the saved text are CR LF, in a file with both ends (`splitEolBom`). */
  mixedEnds: Uint8Array | null;
  dirty: boolean;
  lastSavedAt: number | null;
  saveError: string | null;
  docVersion: number;
  openCursor: string;
}

export interface DocumentStore extends DocumentFields {
  openFile(path: string, options?: OpenOptions): Promise<string>;
  adoptDisk(path: string, text: string, mode: AdoptMode, options?: OpenOptions): string | null;
  /** The text after an edit; the editor passes its own text, so no string is built per keystroke. */
  onEdit(text: Text | string): void;
  /** The current text as one string, built once per text. */
  currentText(): string;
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
  savedDoc: null,
  currentDoc: textOf(""),
  eol: "\n",
  bom: false,
  mixedEnds: null,
  dirty: false,
  lastSavedAt: null,
  saveError: null,
  openCursor: "end",
});

type Snapshot = Pick<DocumentFields, "currentDoc" | "savedContent" | "eol" | "bom" | "mixedEnds" | "docVersion"> & {
  path: string;
};

function snapshotOf(s: DocumentFields): Snapshot {
  const { currentDoc, savedContent, eol, bom, mixedEnds, docVersion } = s;
  return { path: s.path ?? "", currentDoc, savedContent, eol, bom, mixedEnds, docVersion };
}

/** Whether the text is the one last saved or read. */
function isSaved(s: Pick<DocumentFields, "savedContent" | "savedDoc">, doc: Text): boolean {
  return s.savedDoc !== null ? doc.eq(s.savedDoc) : textIs(doc, s.savedContent);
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
    if (same && isSaved(held, snap.currentDoc)) return;
    const content = textString(snap.currentDoc);
    // Only the lines the user changed change their line ends on disk.
    const file = joinLineEnds(content, { content: snap.savedContent, eol: snap.eol, mixed: snap.mixedEnds }, snap.bom);
    const ok = await saveText(snap.path, file.text);
    if (!ok) return;
    const now = get();
    // A save that ends after a switch, a clear or a move belongs to a document no longer held.
    if (now.docVersion !== snap.docVersion || now.path !== snap.path) return;
    set({
      savedContent: content,
      savedDoc: snap.currentDoc,
      eol: file.eol,
      mixedEnds: file.mixed,
      dirty: !now.currentDoc.eq(snap.currentDoc),
      saveError: null,
      lastSavedAt: Date.now(),
    });
  }

  function save(): Promise<void> {
    const state = get();
    if (state.path === null || isSaved(state, state.currentDoc)) return saveChain;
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
    const { content, eol, bom, mixed } = splitEolBom(text);
    const doc = textOf(content);
    set({
      ...initialFields(),
      path,
      savedContent: content,
      savedDoc: doc,
      currentDoc: doc,
      eol,
      bom,
      mixedEnds: mixed,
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
      const { content, eol, bom, mixed } = splitEolBom(text);
      if (mode === "reload") {
        const doc = textOf(content);
        set({ savedContent: content, savedDoc: doc, currentDoc: doc, eol, bom, mixedEnds: mixed, dirty: false });
      } else set({ savedContent: content, savedDoc: null, eol, bom, mixedEnds: mixed });
      return content;
    },

    onEdit(text) {
      const doc = asText(text);
      // Back at the saved text: that text is kept as the saved one, so that later checks compare
      // texts sharing their parts rather than a text and a string.
      if (isSaved(get(), doc)) set({ currentDoc: doc, savedDoc: doc, dirty: false });
      else set({ currentDoc: doc, dirty: true });
      autosave.arm(AUTOSAVE_DELAY_MS, () => void save());
    },

    currentText() {
      return textString(get().currentDoc);
    },

    flush() {
      autosave.cancel();
      return save();
    },

    discard() {
      autosave.cancel();
      const { currentDoc, savedContent, eol, bom, mixedEnds } = get();
      const content = textString(currentDoc);
      // The line ends follow the text given up to, as a save of it would have written them.
      const ends = joinLineEnds(content, { content: savedContent, eol, mixed: mixedEnds }, bom);
      set({ savedContent: content, savedDoc: currentDoc, eol: ends.eol, mixedEnds: ends.mixed, dirty: false });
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
