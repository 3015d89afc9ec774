import { isolateHistory } from "@codemirror/commands";
import { ChangeSet } from "@codemirror/state";
import { call, docNoticeKey, logError, pushNotice } from "../call";
import { translate } from "../i18n";
import { createKeyedTimers } from "../lib/timers";
import { applyRemoteChange, differingMiddle, replaceEditorText } from "../editor/remote";
import { currentEditor, type EditorHandle } from "../editor/state";
import { listenShell } from "../ground/bridge";
import { editsBetween, loadDmp, mergeThreeWay, type Dmp } from "./merge";
import { textIs, textString } from "./docText";
import { splitEolBom } from "./eol";
import { setSaveGate, useDocumentStore } from "./store";

export interface FileChanged {
  path: string;
  exists: boolean;
}

export const FILE_CHANGE_QUIET_MS = 300;

// One waiting event per path: an event about another file must not displace the open document's.
const pending = new Map<string, FileChanged>();
const timers = createKeyedTimers<string>();
// Reconciliations run one after another, each reading the store as the one before left it.
let chain: Promise<void> = Promise.resolve();

// Paths with a change waiting or being merged, and the saves waiting for them to settle.
const holds = new Map<string, number>();
const waiters = new Map<string, Array<() => void>>();

function hold(path: string): void {
  holds.set(path, (holds.get(path) ?? 0) + 1);
}

function release(path: string): void {
  const n = (holds.get(path) ?? 1) - 1;
  if (n > 0) {
    holds.set(path, n);
    return;
  }
  holds.delete(path);
  for (const wake of waiters.get(path) ?? []) wake();
  waiters.delete(path);
}

/** Settles once no change of the path waits or is being merged. */
export function changeSettled(path: string): Promise<void> {
  if (!holds.has(path)) return Promise.resolve();
  return new Promise((resolve) => {
    const list = waiters.get(path) ?? [];
    list.push(resolve);
    waiters.set(path, list);
  });
}

setSaveGate(changeSettled);

function isFileChanged(v: unknown): v is FileChanged {
  return typeof v === "object" && v !== null && typeof (v as FileChanged).path === "string";
}

/** The `ql:file-changed` listener: a deletion at once, a change once the file is quiet for 300 ms. */
export function onFileChanged(payload: FileChanged): void {
  if (!isFileChanged(payload)) return;
  const { path } = payload;
  // A waiting change holds its path once; its reconciliation takes the hold over.
  if (!pending.has(path)) hold(path);
  if (payload.exists === false) {
    timers.cancel(path);
    pending.delete(path);
    void queueReconcile(payload);
    return;
  }
  pending.set(path, payload);
  timers.arm(path, FILE_CHANGE_QUIET_MS, () => {
    const p = pending.get(path);
    pending.delete(path);
    if (p) void queueReconcile(p);
    else release(path);
  });
}

function queueReconcile(payload: FileChanged): Promise<void> {
  const run = chain.then(() => reconcileExternalChange(payload));
  chain = run.catch(() => undefined);
  return run.catch((e) => logError("file change", e)).finally(() => release(payload.path));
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
// agent turn): one change spanning the first to the last edit of a large document would make
// the editor lay out all of it again.
function applyMerged(editor: EditorHandle, dmp: Dmp, merged: string): void {
  const changes = editsBetween(dmp, textString(editor.view.state.doc), merged);
  if (changes.length > 0) applyRemoteChange(editor, changes);
  if (!textIs(editor.view.state.doc, merged)) replaceEditorText(editor, merged);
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

/** Brings the open document in line with its file after another program changed it. */
export async function reconcileExternalChange(payload: FileChanged): Promise<void> {
  const store = useDocumentStore;
  const { path } = payload;
  if (store.getState().path !== path) return;
  const key = docNoticeKey(path);
  if (payload.exists === false) {
    pushNotice({ kind: "info", msg: translate("sync.fileDeleted"), key, about: path, ttl: null });
    return;
  }
  const reading = call<FileContent>("read_file", { path }, { onError: "notify", key, about: path });
  // While the shell reads, the page is free: a merge's own work starts now rather than after.
  if (store.getState().dirty) {
    void loadDmp().catch(() => undefined);
    store.getState().currentText();
  }
  const file = await reading;
  if (!file || store.getState().path !== path) return;

  const { savedContent, dirty, eol, bom, mixedEnds } = store.getState();
  const disk = splitEolBom(file.content);
  if (disk.content === savedContent && disk.eol === eol && disk.bom === bom && sameEnds(disk.mixed, mixedEnds)) return;

  if (!dirty || store.getState().currentText() === disk.content) {
    if (store.getState().adoptDisk(path, file.content, "reload") === null) return;
    const editor = editorFor(path);
    if (editor) replaceEditorText(editor, disk.content);
    return;
  }

  const dmp = await loadDmp();
  const now = store.getState();
  if (now.path !== path) return;
  const merged = mergeThreeWay(dmp, now.savedContent, disk.content, now.currentText());
  if (merged !== null) {
    if (now.adoptDisk(path, file.content, "baseline") === null) return;
    const editor = editorFor(path);
    if (editor) applyMerged(editor, dmp, merged);
    store.getState().onEdit(editor ? editor.view.state.doc : merged);
    return;
  }
  if (now.adoptDisk(path, file.content, "reload") === null) return;
  pushNotice({ kind: "info", msg: translate("sync.externalUpdate"), key, about: path, ttl: null });
  const editor = editorFor(path);
  if (editor) replaceUndoably(editor, disk.content);
}
