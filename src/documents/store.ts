import type { Text } from "@codemirror/state";
import { create } from "zustand";
import { call, dismissNoticesAbout, docNoticeKey, retargetNotices } from "../call";
import { shell } from "../call/bridge";
import { createTimer } from "../lib/timers";
import { wellFormed } from "../lib/wellFormed";
import { keepConflictCopy, setLeaving } from "./conflictCopy";
import {
  type DiskTurn,
  diskQueueSettled,
  enqueueDiskWrite,
  isFileChanged,
  reportDiskWriteFailure,
  setDiskWriteFailureReporter,
} from "./diskQueue";
import { mergeThreeWay } from "./merge";
import { asText, textIs, textOf, textString } from "./docText";
import { type Eol, joinLineEnds, splitEolBom } from "./eol";

export const AUTOSAVE_DELAY_MS = 1500;
/** Steady typing is saved all the same, at the latest this long after the first unsaved change. */
export const AUTOSAVE_MAX_WAIT_MS = 5000;
/** A failing save is tried again by itself, first after this long, then twice as long, up to the cap. */
export const SAVE_RETRY_MS = 1000;
export const SAVE_RETRY_MAX_MS = 8000;
/**
 * An edit that changes the text's length by this much (a paste, a drop) is saved at once, not
 * after the quiet period: the editor's work on that much new text can keep the page busy for
 * seconds, and a quit or close in that time would find the text still unwritten.
 */
export const LARGE_EDIT_CHARS = 256 * 1024;
// Saves in a row that find the file changed by another program, each merged before the next.
const CHANGED_RETRIES = 5;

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
  /** Arms the retry of a save that failed (the text stays unsaved). */
  retrySoon(): void;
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

/** The document a save was asked for; its text is taken when the save's turn comes. */
interface Ask {
  path: string;
  docVersion: number;
}

/** Whether the text is the one last saved or read. */
function isSaved(s: Pick<DocumentFields, "savedContent" | "savedDoc">, doc: Text): boolean {
  return s.savedDoc !== null ? doc.eq(s.savedDoc) : textIs(doc, s.savedContent);
}

// Both are installed by the merge of outside changes, which reads and writes this store: the store
// importing it would close a circle.
let saveGate: (path: string, changed: boolean) => void = () => {};
let conflictKeeper: (path: string, turn: DiskTurn) => Promise<boolean> = () => Promise.resolve(false);
// The open document whose text conflicts with its file's and could not be kept beside it yet: its
// saves write that copy, never the document, which holds another program's text.
let heldConflict: { path: string; version: number } | null = null;

/**
 * What the document store needs of the layers above it: the window's services install it once
 * (`installDocumentHost`); until then a document is left as it is and nobody is asked.
 */
export interface DocumentHost {
  /**
   * Runs when a document is about to be left, before its last save: the editor writes back a cell
   * or property being edited, so that edit is saved with the document and not dropped.
   */
  beforeLeave(): void;
  /** The question asked before leaving with unsaved text; without it, leaving goes ahead. */
  leavePrompt?: LeavePrompt;
}

const noHost: DocumentHost = { beforeLeave: () => {} };
let host: DocumentHost = noHost;

/** Installs the store's host; null, or the answer, removes it. */
export function installDocumentHost(next: DocumentHost | null): () => void {
  host = next ?? noHost;
  return () => {
    if (host === next) host = noHost;
  };
}

/**
 * What a save of a path runs before it queues its write: queues the merge of an outside change
 * to it ahead of that write; with `changed`, a merge of the file as it is now (the save found it
 * changed by another program). It queues and returns; the write's turn comes after the merge's.
 */
export function setSaveGate(gate: ((path: string, changed: boolean) => void) | null): void {
  saveGate = gate ?? (() => {});
}

/**
 * What a save of a document holding a conflict runs instead of writing it, in the save's turn of
 * the disk queue: keeps the text beside the document and shows the file's text; answers whether
 * the text was kept.
 */
export function setConflictKeeper(keeper: ((path: string, turn: DiskTurn) => Promise<boolean>) | null): void {
  conflictKeeper = keeper ?? (() => Promise.resolve(false));
}

/** Whether the open document's text waits to be kept beside it (its file took another's text). */
export function holdsConflict(path: string): boolean {
  const s = useDocumentStore.getState();
  return heldConflict !== null && heldConflict.path === path && heldConflict.version === s.docVersion && s.path === path;
}

/**
 * The open document's text conflicts with its file's and no copy could be written: the text
 * stays in the editor, unsaved, and its saves try the copy again until one is written.
 */
export function holdConflict(path: string): void {
  const s = useDocumentStore.getState();
  if (s.path !== path) return;
  heldConflict = { path, version: s.docVersion };
  useDocumentStore.getState().retrySoon();
}

/** The held conflict's copy was written: the document shows its file's text again. */
export function releaseConflict(path: string): void {
  if (!holdsConflict(path)) return;
  heldConflict = null;
}

const autosave = createTimer();
let openSeq = 0;
// When the first change not yet on disk was made, while there is one.
let unsavedSince: number | null = null;
let retryDelay = SAVE_RETRY_MS;
let merging = 0;

/** Runs `fn`, whose edits are another program's text merged in, not the user's typing. */
export function asMerge<T>(fn: () => T): T {
  merging++;
  try {
    return fn();
  } finally {
    merging--;
  }
}

/**
 * A document left while its text could not be saved, or while a save of it was still on its way:
 * the text waits with it, not lost, and is the one text of it any later write takes.
 */
interface Stranded {
  text: string;
  /** The text conflicts with the file's: it goes to a copy beside it, never into the file. */
  conflict: boolean;
  base: string;
  eol: Eol;
  mixed: Uint8Array | null;
  bom: boolean;
}
const stranded = new Map<string, Stranded>();
const strandedRetry = createTimer();
// Saves asked for and not finished, by the version of the document they were asked for.
const savesUnderWay = new Map<number, number>();

function countSave(version: number, by: 1 | -1): void {
  const n = (savesUnderWay.get(version) ?? 0) + by;
  if (n > 0) savesUnderWay.set(version, n);
  else savesUnderWay.delete(version);
}

// Files being read to be opened: a write of one now would land after the text the opening shows
// was read, over anything that read saw; the opening takes the text to write over instead.
const opening = new Map<string, number>();
const openingWaiters = new Map<string, Array<() => void>>();

function countOpening(path: string, by: 1 | -1): void {
  const n = (opening.get(path) ?? 0) + by;
  if (n > 0) {
    opening.set(path, n);
    return;
  }
  opening.delete(path);
  for (const wake of openingWaiters.get(path) ?? []) wake();
  openingWaiters.delete(path);
}

// Settles once no open reads the file, each having switched to it or given up.
function opened(path: string): Promise<void> {
  if (!opening.has(path)) return Promise.resolve();
  return new Promise((resolve) => openingWaiters.set(path, [...(openingWaiters.get(path) ?? []), resolve]));
}

// The open document's file as an older open read it and nobody took in: the shell counts it as
// seen, so the document merges its file again before it writes it.
const readUnmerged = new Map<string, string>();

/** The open document's file was just read and taken in: merged, reloaded or found unchanged. */
export function fileTakenIn(path: string): void {
  readUnmerged.delete(path);
}

function leftWritten(path: string, left: Stranded): void {
  if (stranded.get(path) !== left) return;
  stranded.delete(path);
  writtenAfterAll(path);
}

/**
 * Brings the left text of a document that is not open in line with its file as read now: merged
 * with it, or, where both changed the same text, kept for a copy beside it. Answers whether the
 * document has left text.
 */
export function mergeIntoLeft(path: string, diskText: string): boolean {
  const left = stranded.get(path);
  if (!left) return false;
  if (left.conflict) return true;
  const disk = splitEolBom(diskText);
  const merged = mergeThreeWay(left.base, disk.content, left.text);
  const next: Stranded =
    merged === null
      ? { ...left, conflict: true }
      : { text: merged.text, conflict: false, base: disk.content, eol: disk.eol, mixed: disk.mixed, bom: disk.bom };
  stranded.set(path, next);
  return true;
}

/** Whether a document that is not open has text waiting for its file. */
export function hasLeftText(path: string): boolean {
  return stranded.has(path) && useDocumentStore.getState().path !== path;
}

/** Gives up the left text of these documents (they are being deleted). */
export function forgetUnsaved(paths: readonly string[]): void {
  for (const p of paths) stranded.delete(p);
}

/** Whether some text exists only in the window because saving it fails. */
export function hasUnsavableText(): boolean {
  const s = useDocumentStore.getState();
  return stranded.size > 0 || (s.dirty && (s.saveError !== null || (s.path !== null && holdsConflict(s.path))));
}

/** The documents whose text could not be saved: the open one first. */
export function unsavablePaths(): string[] {
  const s = useDocumentStore.getState();
  const open = s.path !== null && s.dirty && (s.saveError !== null || holdsConflict(s.path)) ? [s.path] : [];
  return [...open, ...[...stranded.keys()].filter((p) => p !== s.path)];
}

// Text kept in the program's state folder when a quit found it unsaved, by document: the record
// goes once the text is written after all.
const keptIds = new Map<string, string>();

function writtenAfterAll(path: string): void {
  const id = keptIds.get(path);
  if (id === undefined) return;
  keptIds.delete(path);
  void call("drop_kept", { id }, { onError: "log" });
}

/** Each document's text that could not be saved, as its file would hold it. */
function unsavableTexts(): { path: string; text: string; conflict: boolean }[] {
  const s = useDocumentStore.getState();
  return unsavablePaths().map((path) => {
    const left = stranded.get(path);
    if (path !== s.path && left) return { path, text: strandedFile(left), conflict: left.conflict };
    const file = joinLineEnds(textString(s.currentDoc), { content: s.savedContent, eol: s.eol, mixed: s.mixedEnds }, s.bom);
    return { path, text: file.text, conflict: holdsConflict(path) };
  });
}

/**
 * Keeps the text that could not be saved where the next start offers it, should the program end
 * now; answers whether all of it was kept.
 */
async function keepForNextStart(): Promise<boolean> {
  let all = true;
  for (const { path, text, conflict } of unsavableTexts()) {
    const id = await call<string>("keep_unsaved", { path, content: wellFormed(text), conflict }, { onError: "log" });
    if (typeof id === "string") keptIds.set(path, id);
    else all = false;
  }
  return all;
}

function strandedFile(left: Stranded): string {
  return joinLineEnds(left.text, { content: left.base, eol: left.eol, mixed: left.mixed }, left.bom).text;
}

// Left documents' texts are tried again by themselves until each is written.
function retryStranded(delay: number): void {
  strandedRetry.arm(delay, async () => {
    for (const path of [...stranded.keys()]) await enqueueDiskWrite((turn) => writeLeft(path, turn, false));
    if (stranded.size > 0) retryStranded(Math.min(delay * 2, SAVE_RETRY_MAX_MS));
  });
}

/**
 * Writes the left text of a document that is not open, as it is when the turn comes: into its
 * file, or to a copy beside it when it conflicts with the file's; answers whether it is written.
 * A file changed meanwhile waits for the document's next opening, where it is merged.
 */
async function writeLeft(path: string, turn: DiskTurn, report: boolean): Promise<boolean> {
  const left = stranded.get(path);
  if (!left || useDocumentStore.getState().path === path || opening.has(path)) return true;
  if (left.conflict) {
    const copied = (await keepConflictCopy(path, strandedFile(left), turn)) !== null;
    if (copied) leftWritten(path, left);
    return copied;
  }
  const written = await turn.write(path, strandedFile(left));
  if (!written.ok) {
    if (report && !isFileChanged(written.error)) reportDiskWriteFailure(written.error);
    return false;
  }
  leftWritten(path, left);
  return true;
}
// A save whose write found the file changed by another program: merged first, then tried again.
const AGAIN = "again";
// A save whose file an open reads: it waits for that open, whose switch may take its text over.
const OPENING = "opening";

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
  // A save's text is taken when its turn comes: the document's newest text while it is open, its
  // left text once it was left with the save on its way (a switch right after a flush cannot lose
  // it, and no older text lands after a newer one). Saves take their turns in the disk queue; one
  // whose text a save before it wrote is skipped. A save of a file another program just changed
  // queues the merge of that change ahead of its write, else it would write over it unseen. The
  // shell refuses to replace a file changed since it was last read or written: that change is
  // merged, and the save queued again.
  async function saveNow(asked: Ask) {
    const since = unsavedSince;
    unsavedSince = null;
    let ok = false;
    countSave(asked.docVersion, 1);
    try {
      ok = await saveTries(asked);
    } finally {
      countSave(asked.docVersion, -1);
      if (!ok && since !== null) unsavedSince = Math.min(since, unsavedSince ?? since);
    }
  }

  // Answers whether nothing is left unsaved by this save. The gate runs here, before the turn is
  // queued, never inside it: the merge it queues writes conflict copies through the same queue.
  async function saveTries(asked: Ask): Promise<boolean> {
    for (let attempt = 0; ; ) {
      if (!holdsConflict(asked.path)) saveGate(asked.path, attempt > 0);
      const done = await enqueueDiskWrite((turn) => saveTurn(asked, attempt, turn));
      if (done === AGAIN) attempt++;
      else if (done === OPENING) await opened(asked.path);
      else return done;
    }
  }

  // One save's turn in the disk queue: its text is taken now, and written at once.
  async function saveTurn(asked: Ask, attempt: number, turn: DiskTurn): Promise<boolean | typeof AGAIN | typeof OPENING> {
    const held = get();
    if (held.docVersion !== asked.docVersion || held.path !== asked.path) return writeLeft(asked.path, turn, true);
    if (holdsConflict(asked.path)) {
      if (await conflictKeeper(asked.path, turn)) {
        retryDelay = SAVE_RETRY_MS;
        writtenAfterAll(asked.path);
        return true;
      }
      if (holdsConflict(asked.path)) scheduleRetry();
      return false;
    }
    if (isSaved(held, held.currentDoc)) return true;
    if (readUnmerged.has(asked.path)) {
      if (attempt < CHANGED_RETRIES) return AGAIN;
      // Merged as often as a changed file is: the shell's own check guards the write from here.
      readUnmerged.delete(asked.path);
    }
    if (opening.has(asked.path)) return OPENING;
    const content = textString(held.currentDoc);
    // Only the lines the user changed change their line ends on disk.
    const file = joinLineEnds(content, { content: held.savedContent, eol: held.eol, mixed: held.mixedEnds }, held.bom);
    const written = await turn.write(asked.path, file.text);
    const now = get();
    const still = now.docVersion === asked.docVersion && now.path === asked.path;
    if (!written.ok) {
      if (isFileChanged(written.error) && attempt < CHANGED_RETRIES) return AGAIN;
      reportDiskWriteFailure(written.error);
      if (still) scheduleRetry();
      return false;
    }
    retryDelay = SAVE_RETRY_MS;
    writtenAfterAll(asked.path);
    // A save that ends after a switch, a clear or a move belongs to a document no longer held:
    // the text it was left with is written already when it is the one this save wrote.
    if (!still) {
      const left = stranded.get(asked.path);
      if (left && !left.conflict && strandedFile(left) === file.text) leftWritten(asked.path, left);
      return true;
    }
    set({
      savedContent: content,
      savedDoc: held.currentDoc,
      eol: file.eol,
      mixedEnds: file.mixed,
      dirty: !now.currentDoc.eq(held.currentDoc),
      saveError: null,
      lastSavedAt: Date.now(),
    });
    return true;
  }

  // A save that failed is tried again by itself, so text typed before a disk filled up is saved
  // once it has room again, with no key pressed.
  function scheduleRetry() {
    const delay = retryDelay;
    retryDelay = Math.min(retryDelay * 2, SAVE_RETRY_MAX_MS);
    autosave.arm(delay, () => void save());
  }

  // The quiet-period save, due no later than the first unsaved change's deadline. Another
  // program's change merged in is no typing: a save already due stays due when it was.
  function armAutosave(large = false) {
    if (merging > 0 && autosave.armed()) return;
    if (unsavedSince === null && get().dirty) unsavedSince = Date.now();
    if (large) {
      // Written before the editor's own work on the new text: in this turn, its string built now.
      autosave.cancel();
      void save();
      return;
    }
    const latest = unsavedSince === null ? AUTOSAVE_DELAY_MS : unsavedSince + AUTOSAVE_MAX_WAIT_MS - Date.now();
    autosave.arm(Math.max(0, Math.min(AUTOSAVE_DELAY_MS, latest)), () => void save());
  }

  // With nothing to save, settles once the writes queued so far have landed.
  function save(): Promise<void> {
    const state = get();
    if (state.path === null || isSaved(state, state.currentDoc)) return diskQueueSettled();
    return saveNow({ path: state.path, docVersion: state.docVersion });
  }

  // The text of a document left with its save failing stays with it, to come back when it does.
  function strand() {
    const s = get();
    const conflict = s.path !== null && holdsConflict(s.path);
    heldConflict = null;
    const coming = savesUnderWay.has(s.docVersion);
    const unmerged = s.path === null ? undefined : readUnmerged.get(s.path);
    if (s.path !== null) readUnmerged.delete(s.path);
    if (s.path === null || !s.dirty || (s.saveError === null && !conflict && !coming)) return;
    stranded.set(s.path, {
      text: textString(s.currentDoc),
      conflict,
      base: s.savedContent,
      eol: s.eol,
      mixed: s.mixedEnds,
      bom: s.bom,
    });
    if (unmerged !== undefined) mergeIntoLeft(s.path, unmerged);
    retryStranded(SAVE_RETRY_MS);
  }

  // A document opened again with text it was left with: that text, merged with what the file
  // holds now, is the editor's; where both changed the same text the file's is shown and the
  // left text is written beside it.
  function takeStranded(path: string, disk: string): void {
    const left = stranded.get(path);
    if (!left) return;
    stranded.delete(path);
    if (left.conflict) {
      // Still to be kept beside the file: back in the editor, unsaved, until a copy is written.
      set({ currentDoc: textOf(left.text), savedDoc: null, dirty: left.text !== disk });
      if (left.text !== disk) holdConflict(path);
      return;
    }
    const merged = mergeThreeWay(left.base, disk, left.text);
    if (merged === null) {
      void keepConflictCopy(path, strandedFile(left));
      return;
    }
    if (merged.text === disk) return;
    set({ currentDoc: textOf(merged.text), dirty: true });
    armAutosave();
  }

  function switchTo(path: string, text: string, cursor: string | undefined): string {
    autosave.cancel();
    unsavedSince = null;
    retryDelay = SAVE_RETRY_MS;
    const old = get().path;
    // Also when the same document is opened again: its unsaved text is not dropped for the file's.
    if (old !== null) strand();
    if (old !== null && old !== path) {
      unwatch(old);
      dismissAbout(old);
    }
    watch(path);
    readUnmerged.delete(path);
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
    takeStranded(path, content);
    return textString(get().currentDoc);
  }

  return {
    ...initialFields(),
    docVersion: 0,

    async openFile(path, options) {
      // Only the newest open switches: an older one whose read ends later would put back the
      // document the user has left.
      const asked = ++openSeq;
      if (get().path !== null) host.beforeLeave();
      await get().flush();
      // Edits the flush could not write stay announced after the switch, else they vanish unseen.
      const unsaved = get().dirty ? get().saveError : null;
      countOpening(path, 1);
      try {
        const file = await call<FileContent, never>("read_file", { path }, { onError: "throw" });
        // A newer open switches instead; the file as read is taken in by a text left for it.
        if (asked !== openSeq) {
          if (get().path === file.path) readUnmerged.set(file.path, file.content);
          else mergeIntoLeft(file.path, file.content);
          return splitEolBom(file.content).content;
        }
        // Typed while the file was read: saved all the same, as the document's left text.
        if (get().dirty && get().saveError === null) void save();
        const content = switchTo(file.path, file.content, options?.initialCursor);
        if (unsaved !== null) set({ saveError: unsaved });
        return content;
      } finally {
        countOpening(path, -1);
      }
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
      const large = Math.abs(doc.length - get().currentDoc.length) >= LARGE_EDIT_CHARS && merging === 0;
      // Back at the saved text: that text is kept as the saved one, so that later checks compare
      // texts sharing their parts rather than a text and a string.
      if (isSaved(get(), doc)) {
        // Back at the file's text, a held conflict has nothing left to keep.
        if (get().path !== null) releaseConflict(get().path!);
        set({ currentDoc: doc, savedDoc: doc, dirty: false });
        unsavedSince = null;
      } else set({ currentDoc: doc, dirty: true });
      armAutosave(large && get().dirty);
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
      unsavedSince = null;
      heldConflict = null;
      const open = get().path;
      if (open !== null) stranded.delete(open);
      const { currentDoc, savedContent, eol, bom, mixedEnds } = get();
      const content = textString(currentDoc);
      // The line ends follow the text given up to, as a save of it would have written them.
      const ends = joinLineEnds(content, { content: savedContent, eol, mixed: mixedEnds }, bom);
      set({ savedContent: content, savedDoc: currentDoc, eol: ends.eol, mixedEnds: ends.mixed, dirty: false });
    },

    clear() {
      openSeq++;
      autosave.cancel();
      unsavedSince = null;
      const old = get().path;
      if (old !== null) {
        strand();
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

    retrySoon() {
      scheduleRetry();
    },
  };
});

setDiskWriteFailureReporter((message) => useDocumentStore.setState({ saveError: message }));

/** Saves the open document now; what the window runs before it goes away. */
export function flushDocument(): Promise<void> {
  return useDocumentStore.getState().flush();
}

/**
 * Asks the user whether to leave although text could not be saved (`kept`: it is kept for the
 * next start); answers at once.
 */
export type LeavePrompt = (closing: boolean, kept: boolean) => void;
let leaveAnyway = false;

/** The user chose to leave all the same: the next quit or close goes through. */
export function leaveWithoutSaving(): void {
  leaveAnyway = true;
}

/**
 * Before the window closes or the program quits: the open document is saved (a change another
 * program made is merged first); when text still cannot be saved, the window stays and the user
 * is asked, instead of the text going with it.
 */
export async function beforeLeaving(closing = false): Promise<boolean> {
  setLeaving(true);
  // A document opened while the flush ran may hold text not written yet (its left text, merged
  // into it): it is flushed too.
  for (let version = -1; version !== useDocumentStore.getState().docVersion; ) {
    version = useDocumentStore.getState().docVersion;
    await flushDocument();
  }
  if (!hasUnsavableText()) return true;
  // Kept before anything is asked: the program may be ended without an answer (a session's end).
  const kept = await keepForNextStart();
  const leavePrompt = host.leavePrompt;
  if (leaveAnyway || !leavePrompt) return true;
  setLeaving(false);
  leavePrompt(closing, kept);
  return false;
}

shell()?.onBeforeQuit((closing) => beforeLeaving(closing === true));
