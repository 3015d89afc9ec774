import { isolateHistory } from "@codemirror/commands";
import { ChangeSet, type Text } from "@codemirror/state";
import { call, docNoticeKey, logError, pushNotice } from "../call";
import { translate } from "../i18n";
import { createKeyedTimers } from "../lib/timers";
import { applyRemoteChange, differingMiddle, replaceEditorText } from "./remote";
import { currentEditor, type EditorHandle } from "../ground/editorHandle";
import { listenShell } from "../call/bridge";
import { keepConflictCopy } from "./conflictCopy";
import { editsBetween, loadDmp, mergeThreeWay, type Merged } from "./merge";
import { textIs, textString } from "./docText";
import { joinEolBom, splitEolBom } from "./eol";
import {
  asMerge,
  fileTakenIn,
  hasLeftText,
  holdConflict,
  holdsConflict,
  mergeIntoLeft,
  releaseConflict,
  setConflictKeeper,
  setSaveGate,
  useDocumentStore,
} from "./store";
import { type DiskTurn, enqueueDiskWrite } from "./diskQueue";

export interface FileChanged {
  path: string;
  exists: boolean;
}

export const FILE_CHANGE_QUIET_MS = 300;
/** A file another program keeps changing is merged at least this often all the same. */
export const FILE_CHANGE_MAX_WAIT_MS = 1000;

// One waiting event per path: an event about another file must not displace the open document's.
const pending = new Map<string, FileChanged>();
// When the first of a path's waiting events came.
const firstAt = new Map<string, number>();
const timers = createKeyedTimers<string>();

setSaveGate(settleChange);

function isFileChanged(v: unknown): v is FileChanged {
  return typeof v === "object" && v !== null && typeof (v as FileChanged).path === "string";
}

/** The `ql:file-changed` listener: a deletion at once, a change once the file is quiet for 300 ms. */
export function onFileChanged(payload: FileChanged): void {
  if (!isFileChanged(payload)) return;
  const { path } = payload;
  if (payload.exists === false) {
    timers.cancel(path);
    pending.delete(path);
    firstAt.delete(path);
    void queueReconcile(payload);
    return;
  }
  pending.set(path, payload);
  if (!firstAt.has(path)) firstAt.set(path, Date.now());
  const wait = Math.min(FILE_CHANGE_QUIET_MS, firstAt.get(path)! + FILE_CHANGE_MAX_WAIT_MS - Date.now());
  timers.arm(path, Math.max(0, wait), () => startWaiting(path));
}

// The waiting event of the path, reconciled now.
function startWaiting(path: string): void {
  timers.cancel(path);
  firstAt.delete(path);
  const p = pending.get(path);
  pending.delete(path);
  if (p) void queueReconcile(p);
}

/**
 * What a save of the path runs before it queues its write: a change waiting for its quiet period
 * is queued for its merge now, not after it (a file changed every few hundred milliseconds would
 * keep the save waiting); with `changed` the file is read and merged even with no event about it
 * (the save found the file changed). The merge's turn in the disk queue comes before the write's.
 */
export function settleChange(path: string, changed = false): void {
  if (pending.has(path)) startWaiting(path);
  else if (changed) void queueReconcile({ path, exists: true });
}

function queueReconcile(payload: FileChanged): Promise<void> {
  return reconcileExternalChange(payload).catch((e) => logError("file change", e));
}

/** Subscribes `onFileChanged` to the shell's event; answers the unsubscribe function. */
export function listenFileChanges(): () => void {
  return listenShell<FileChanged>("ql:file-changed", onFileChanged);
}

function editorFor(path: string): EditorHandle | null {
  const editor = currentEditor();
  return editor && editor.docPath === path ? editor : null;
}

// The merged text reaches the editor as the outside edits themselves, in one remote edit (one
// turn taken back as a whole): one change spanning the first to the last edit of a large
// document would make the editor lay out all of it again.
function applyMerged(editor: EditorHandle, mine: Text, merged: Merged): void {
  if (editor.view.state.doc === mine) {
    if (merged.changes.length > 0) applyRemoteChange(editor, merged.changes);
    return;
  }
  // The editor holds another text than the one merged: its own edits onto the merged text.
  void loadDmp().then((dmp) => {
    if (editorFor(editor.docPath ?? "") !== editor) return;
    const changes = editsBetween(dmp, textString(editor.view.state.doc), merged.text);
    if (changes.length > 0) applyRemoteChange(editor, changes);
    if (!textIs(editor.view.state.doc, merged.text)) replaceEditorText(editor, merged.text);
  });
}

// The disk text replaces the user's typing as one ordinary undo step, so Ctrl+Z brings it back.
function replaceUndoably(editor: EditorHandle, text: string): void {
  const view = editor.view;
  if (view.state.doc.toString() === text) return;
  const changes = ChangeSet.of(differingMiddle(view.state.doc.toString(), text), view.state.doc.length);
  view.dispatch({
    changes,
    selection: view.state.selection.map(changes, -1),
    annotations: isolateHistory.of("full"),
  });
}

interface FileContent {
  path: string;
  content: string;
}

function sameEnds(a: Uint8Array | null, b: Uint8Array | null): boolean {
  if (a === null || b === null) return a === b;
  return a.length === b.length && a.every((v, i) => v === b[i]);
}

// A document left with text waiting for its file, whose file changed: that text merged with it.
async function mergeLeft(path: string): Promise<void> {
  const file = await call<FileContent>("read_file", { path }, { onError: "log" });
  if (file) mergeIntoLeft(path, file.content);
}

/**
 * Brings the open document in line with its file after another program changed it. Runs in its
 * turn of the disk queue, so it reads the file as the writes asked before it left it, and the
 * store as the merges and saves before it left it.
 */
export function reconcileExternalChange(payload: FileChanged): Promise<void> {
  return enqueueDiskWrite((turn) => reconcile(payload, turn));
}

async function reconcile(payload: FileChanged, turn: DiskTurn): Promise<void> {
  const store = useDocumentStore;
  const { path } = payload;
  if (store.getState().path !== path) {
    if (payload.exists !== false && hasLeftText(path)) await mergeLeft(path);
    return;
  }
  const key = docNoticeKey(path);
  if (payload.exists === false) {
    pushNotice({ kind: "info", msg: translate("sync.fileDeleted"), key, about: path, ttl: null });
    return;
  }
  const reading = call<FileContent>("read_file", { path }, { onError: "notify", key, about: path });
  // While the shell reads, the page is free: the text to merge is built now rather than after.
  if (store.getState().dirty) store.getState().currentText();
  const file = await reading;
  if (!file) return;
  // Left while it was read: the text it was left with takes the change in, else its next write
  // would go over a change the shell counts as seen.
  if (store.getState().path !== path) {
    mergeIntoLeft(path, file.content);
    return;
  }
  fileTakenIn(path);

  const { savedContent, dirty, eol, bom, mixedEnds } = store.getState();
  const disk = splitEolBom(file.content);
  if (disk.content === savedContent && disk.eol === eol && disk.bom === bom && sameEnds(disk.mixed, mixedEnds)) return;

  if (!dirty || store.getState().currentText() === disk.content) {
    if (store.getState().adoptDisk(path, file.content, "reload") === null) return;
    const editor = editorFor(path);
    if (editor) replaceEditorText(editor, disk.content);
    return;
  }

  const now = store.getState();
  const mineDoc = now.currentDoc;
  const mine = now.currentText();
  const merged = mergeThreeWay(now.savedContent, disk.content, mine);
  if (merged !== null) {
    if (now.adoptDisk(path, file.content, "baseline") === null) return;
    const editor = editorFor(path);
    asMerge(() => {
      if (editor) applyMerged(editor, mineDoc, merged);
      store.getState().onEdit(editor ? editor.view.state.doc : merged.text);
    });
    return;
  }
  // The same text changed on both sides: the disk's text is shown, as another program wrote it,
  // once the user's is written to a file of its own beside it so that it outlives the window.
  // Until a copy is written the user's text stays in the editor, unsaved, and its saves try the
  // copy again: the file is never written over with it.
  if (now.adoptDisk(path, file.content, "baseline") === null) return;
  holdConflict(path);
  await keepHeldConflict(path, turn);
}

setConflictKeeper(keepHeldConflict);

/**
 * Writes the open document's text, which conflicts with its file's, to a copy beside it (typing
 * meanwhile goes into the copy too), then shows the file's text; answers whether it was kept.
 * Runs in the disk queue's turn it is given.
 */
async function keepHeldConflict(path: string, turn: DiskTurn): Promise<boolean> {
  const store = useDocumentStore;
  const fileText = (doc: Text) => joinEolBom(textString(doc), store.getState().eol, store.getState().bom);
  let kept = store.getState().currentDoc;
  const copy = await keepConflictCopy(path, fileText(kept), turn);
  if (copy === null) return false;
  while (holdsConflict(path) && store.getState().currentDoc !== kept) {
    kept = store.getState().currentDoc;
    if (!(await turn.save(copy, fileText(kept), path))) return false;
  }
  if (!holdsConflict(path)) return true;
  releaseConflict(path);
  const disk = store.getState().savedContent;
  pushNotice({ kind: "info", msg: translate("sync.externalUpdate"), key: docNoticeKey(path), about: path, ttl: null });
  store.setState({ saveError: null });
  const editor = editorFor(path);
  if (editor) replaceUndoably(editor, disk);
  else store.getState().onEdit(disk);
  return true;
}
