// Pictures pasted or dropped into a note, written as its attachments and linked where they land,
// and file-tree entries dropped in as links: the relative links they and the link features share.
import { EditorView } from "@codemirror/view";
import { call } from "../../call";
import { fillEditorSlot } from "../core/state";
import { opensAs } from "../../lib/opensAs";
import { enqueueDiskWrite, reportDiskWriteFailure } from "../../documents/diskQueue";

export const TREE_PATH_TYPE = "application/x-qlr-path";

/** Queues the attachment's write behind the document's saves; answers its link, or null once reported. */
export function writeAttachment(docPath: string, bytes: Uint8Array, hint: string | null): Promise<string | null> {
  return enqueueDiskWrite(() =>
    call<string, never>("write_attachment", { docPath, bytes: Array.from(bytes), hint }, { onError: "throw" }),
  ).then(
    (link) => link,
    (e) => {
      reportDiskWriteFailure(e);
      return null;
    },
  );
}

/** The segments of a path with "." dropped and ".." folded; surplus ".." stay in a relative path only. */
export function segments(path: string): string[] {
  const absolute = path.startsWith("/");
  const out: string[] = [];
  for (const s of path.split("/")) {
    if (s === "" || s === ".") continue;
    if (s === "..") {
      if (out.length > 0 && out[out.length - 1] !== "..") out.pop();
      else if (!absolute) out.push("..");
      continue;
    }
    out.push(s);
  }
  return out;
}

/** The target as a path relative to the folder; both in UI form. */
export function relativeLink(folder: string, target: string): string {
  const from = segments(folder);
  const to = segments(target);
  let shared = 0;
  while (shared < from.length && shared < to.length && from[shared] === to[shared]) shared++;
  const parts = [...from.slice(shared).map(() => ".."), ...to.slice(shared)];
  return parts.length === 0 ? "." : parts.join("/");
}

/** What a Markdown link destination cannot hold bare: a blank, parentheses, angle brackets, "%". */
export function encodeLinkPath(link: string): string {
  return link.replace(/[ ()<>%]/g, (c) => "%" + c.charCodeAt(0).toString(16).toUpperCase().padStart(2, "0"));
}

function docFolder(docPath: string): string {
  const at = docPath.lastIndexOf("/");
  return at > 0 ? docPath.slice(0, at) : "/";
}

const clampPos = (view: EditorView, pos: number) => Math.max(0, Math.min(pos, view.state.doc.length));

/** Writes each image as an attachment and links them at the position, the caret inside a single one's brackets. */
export async function insertImageFiles(
  view: EditorView,
  files: readonly File[],
  docPath: string | null,
  pos: number,
): Promise<void> {
  if (!docPath) return;
  const links: string[] = [];
  for (const file of files) {
    const bytes = new Uint8Array(await file.arrayBuffer());
    const link = await writeAttachment(docPath, bytes, file.name || file.type || null);
    if (link === null) return;
    links.push(link);
  }
  if (links.length === 0) return;
  const text = links.map((l) => "![](" + l + ")").join("\n");
  // The text may have changed while the files were written.
  const at = clampPos(view, pos);
  view.dispatch({
    changes: { from: at, insert: text },
    selection: { anchor: links.length === 1 ? at + 2 : at + text.length },
    userEvent: "input",
    scrollIntoView: true,
  });
  view.focus();
}

/** Links a file-tree entry at the position: an image link for an image, else a titled link. */
export function insertPathLink(view: EditorView, dragged: string, docPath: string | null, pos: number): void {
  if (!docPath) return;
  const link = relativeLink(docFolder(docPath), dragged);
  const encoded = encodeLinkPath(link);
  let text: string;
  if (opensAs(dragged) === "image") text = "![](" + encoded + ")";
  else {
    const last = link.slice(link.lastIndexOf("/") + 1);
    text = "[" + last.replace(/\.md$/i, "") + "](" + encoded + ")";
  }
  const at = clampPos(view, pos);
  view.dispatch({ changes: { from: at, insert: text }, selection: { anchor: at + text.length }, userEvent: "input" });
  view.focus();
}

const isImage = (type: string) => type.startsWith("image/");

/** The editor's paste, dragover and drop handlers for pictures and file-tree entries. */
export function imageAttachments(docPath: string | null) {
  return EditorView.domEventHandlers({
    paste(event, view) {
      if (view.state.readOnly) return false;
      const item = [...(event.clipboardData?.items ?? [])].find((i) => i.kind === "file" && isImage(i.type));
      const file = item?.getAsFile();
      if (!file) return false;
      event.preventDefault();
      void insertImageFiles(view, [file], docPath, view.state.selection.main.head);
      return true;
    },
    dragover(event) {
      const dt = event.dataTransfer;
      if (dt && ([...dt.types].includes(TREE_PATH_TYPE) || [...dt.items].some((i) => i.kind === "file"))) {
        event.preventDefault();
      }
      return false;
    },
    drop(event, view) {
      if (view.state.readOnly) return false;
      const dt = event.dataTransfer;
      if (!dt) return false;
      const pos = view.posAtCoords({ x: event.clientX, y: event.clientY }) ?? view.state.selection.main.head;
      const dragged = [...dt.types].includes(TREE_PATH_TYPE) ? dt.getData(TREE_PATH_TYPE) : "";
      if (dragged !== "") {
        event.preventDefault();
        insertPathLink(view, dragged, docPath, pos);
        return true;
      }
      const files = [...dt.files].filter((f) => isImage(f.type));
      if (files.length === 0) return false;
      event.preventDefault();
      void insertImageFiles(view, files, docPath, pos);
      return true;
    },
  });
}

fillEditorSlot("attachments", (options) => imageAttachments(options.docPath));
