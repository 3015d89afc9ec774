import { call } from "../call";
import { markBufferAdoption } from "../documents/parking";
import { currentEditor } from "../ground/editorHandle";
import { translate } from "../i18n";
import { opensAs } from "../lib/opensAs";
import { forgetPositions } from "./homeMemory";
import { localDate, newNoteNames, parentDir, remapUnder } from "../lib/paths";
import { useWorkspaceStore } from "./store";
import { reportDiskWriteFailure, saveText } from "../documents/diskQueue";
import { forgetUnsaved, useDocumentStore } from "../documents/store";

export interface Entry {
  path: string;
  is_dir: boolean;
}

interface FileContent {
  path: string;
  content: string;
}

const ws = () => useWorkspaceStore.getState();
const docs = () => useDocumentStore.getState();
const hasExtension = (name: string) => /\.[^.]+$/.test(name);
const throwing = { onError: "throw" } as const;

function join(dir: string, name: string): string {
  return dir.endsWith("/") ? dir + name : dir + "/" + name;
}

/** Whether an operation on the entry touches the path: the entry itself, or a path inside its folder. */
export function affects(entry: Entry, path: string | null | undefined): boolean {
  if (!path) return false;
  return path === entry.path || (entry.is_dir && path.startsWith(entry.path.replace(/\/$/, "") + "/"));
}

/** The file name a typed note name stands for: ".md" added unless it has an extension. */
export function noteFileName(typed: string): string {
  const name = typed.trim();
  // A blank name stays blank so that it is refused, not created as ".md".
  if (name === "" || hasExtension(name)) return name;
  return name + ".md";
}

/** A renamed image keeps its extension when none is typed; everything else is named as a note. */
export function renamedFileName(typed: string, current: string): string {
  const name = typed.trim();
  if (name === "" || hasExtension(name) || opensAs(current) !== "image") return noteFileName(name);
  const dot = current.lastIndexOf(".");
  return name + current.slice(dot);
}

export function validateEntryName(name: string, siblings: readonly string[]): string | null {
  if (name.trim() === "") return translate("fileOps.nameEmpty");
  if (name.includes("/") || name.includes(":")) return translate("fileOps.nameInvalidChars");
  const lower = name.toLowerCase();
  if (siblings.some((s) => s.toLowerCase() === lower)) return translate("fileOps.nameExists");
  return null;
}

export function validateNoteName(name: string, siblings: readonly string[]): string | null {
  if (name.trim() !== "" && opensAs(name) === "image") return translate("fileOps.nameIsImage");
  return validateEntryName(name, siblings);
}

/** Creates a note or a folder in the folder, shows it in the tree and opens a new note. */
export async function createEntry(folder: string, name: string, kind: "note" | "folder"): Promise<void> {
  const path = join(folder, name);
  await call(kind === "note" ? "create_note" : "create_folder", { path }, throwing);
  await ws().refreshDir(folder);
  if (kind === "note") await ws().openPath(path);
}

/** The first free name for a new note in the current home: the date in the default home, else "Untitled". */
export async function nextNotePath(): Promise<{ dir: string; path: string }> {
  const { root, kind } = ws().home;
  const date = localDate();
  const names = newNoteNames(kind, date);
  const paths = names.map((n) => join(root, n));
  const exists = await call<boolean[], never>("paths_exist", { paths }, throwing);
  const free = paths.findIndex((_, i) => exists[i] !== true);
  const base = kind === "default" ? date : "Untitled";
  return { dir: root, path: free >= 0 ? paths[free] : join(root, `${base} ${Date.now()}.md`) };
}

/** A new note in the current home holding the text, opened pinned with its name ready to edit. */
export async function newNote(text = ""): Promise<void> {
  const { dir, path } = await nextNotePath();
  await call("create_note", { path }, throwing);
  if (text !== "") await saveText(path, text);
  await ws().refreshDir(dir);
  await ws().openPath(path, { pin: true });
  ws().requestRename(path);
}

let savingBuffer = false;
const COMPOSE_POLL_MS = 25;
const COMPOSE_POLLS = 200;

const wait = (ms: number) => new Promise<void>((r) => setTimeout(r, ms));
const bufferText = () => currentEditor()?.getDoc() ?? docs().currentText();

/** Turns what was typed into the editor with no document open into a note of the current home. */
export async function saveBufferAsNote(): Promise<void> {
  if (savingBuffer) return;
  savingBuffer = true;
  try {
    const root = ws().home.root;
    const { dir, path } = await nextNotePath();
    await call("create_note", { path }, throwing);
    for (let i = 0; i < COMPOSE_POLLS && currentEditor()?.view.composing; i++) await wait(COMPOSE_POLL_MS);
    const text = bufferText();
    if (!(await saveText(path, text))) return;
    if (docs().path !== null || ws().home.root !== root) return;
    markBufferAdoption(path);
    const latest = bufferText();
    ws().addTab(path);
    docs().adoptDisk(path, text, "open");
    if (latest !== text) docs().onEdit(latest);
    await ws().refreshDir(dir);
  } catch (e) {
    reportDiskWriteFailure(e);
  } finally {
    savingBuffer = false;
  }
}

export async function openScratchNote(): Promise<void> {
  const note = await call<FileContent, never>("open_scratch_note", {}, throwing);
  await ws().openPath(note.path, { pin: true });
}

export async function openWelcomeNote(): Promise<void> {
  const note = await call<FileContent, never>("open_welcome_note", {}, throwing);
  await ws().openPath(note.path, { pin: true, initialCursor: "start" });
}

export async function pickAndOpenFile(): Promise<void> {
  const path = await call<string | null, never>("plugin:dialog|open", { directory: false, multiple: false }, throwing);
  if (typeof path === "string" && path !== "") await ws().openPath(path);
}

export async function pickAndOpenFolder(): Promise<void> {
  const path = await call<string | null, never>("plugin:dialog|open", { directory: true, multiple: false }, throwing);
  if (typeof path === "string" && path !== "") await ws().openFolder(path);
}

// The open document's edits are written and its watch released before its file moves, so the
// move is not taken for an outside deletion; a failed move watches it again.
async function releaseOpenDocument(entry: Entry): Promise<string | null> {
  const open = docs().path;
  if (!affects(entry, open)) return null;
  await docs().flush();
  await call("unwatch_file", { path: open }, { onError: "ignore" });
  return open;
}

function watchAgain(path: string | null): void {
  if (path !== null && docs().path === path) void call("watch_file", { path }, { onError: "log" });
}

/** Moves the entry to the Trash; only once it is there are its tabs closed and its edits dropped. */
export async function deleteEntry(entry: Entry): Promise<void> {
  const open = await releaseOpenDocument(entry);
  try {
    await call("trash_path", { path: entry.path }, throwing);
  } catch (e) {
    watchAgain(open);
    throw e;
  }
  const s = ws();
  const gone = s.tabs.map((t) => t.path).filter((p) => affects(entry, p));
  const current = docs().path;
  if (affects(entry, current) && current !== null && !gone.includes(current)) gone.push(current);
  if (gone.length > 0) {
    forgetUnsaved(gone);
    s.closeTabsDiscard(gone);
  }
  const images = s.viewer.images.filter((p) => affects(entry, p));
  if (images.length > 0) s.dropImages(images);
  forgetPositions(s.home.root, entry.path);
  await ws().refreshDir(parentDir(entry.path));
}

/** Renames the entry on disk, then moves its tabs, remembered paths and the open document along. */
export async function renameEntry(entry: Entry, newName: string): Promise<void> {
  const open = await releaseOpenDocument(entry);
  let newPath: string;
  try {
    newPath = await call<string, never>("rename_path", { path: entry.path, newName }, throwing);
  } catch (e) {
    watchAgain(open);
    throw e;
  }
  ws().remapPath(entry.path, newPath);
  if (open !== null && docs().path === open) {
    const moved = remapUnder(open, entry.path, newPath);
    if (moved !== null) docs().repath(moved);
  }
  await ws().refreshDir(parentDir(entry.path));
}
