// Editor states of recently left documents, so that coming back restores
// undo history, selection and scroll; and the slot that lets an untitled
// buffer keep its state when it is saved as a note.
import type { EditorState } from "@codemirror/state";
import { EditorView } from "@codemirror/view";
import { createEmitter } from "../lib/emitter";
import type { EditorHandle } from "../ground/editorHandle";

export const PARKED_MAX = 19;

export type LeavingReason = "close" | "delete";

export interface ParkedEditor {
  state: EditorState;
  /** The view's scroll snapshot, an effect that restores it. */
  scroll: ReturnType<EditorView["scrollSnapshot"]> | null;
}

const under = (path: string, root: string) => path === root || path.startsWith(root + "/");
const moved = (path: string, from: string, to: string) => (path === from ? to : to + path.slice(from.length));

function rekeyMap<V>(map: Map<string, V>, from: string, to: string): void {
  const entries = [...map.entries()];
  if (!entries.some(([k]) => under(k, from))) return;
  map.clear();
  // Moved entries keep their place in the recency order.
  for (const [k, v] of entries) map.set(under(k, from) ? moved(k, from, to) : k, v);
}

function createParking() {
  const entries = new Map<string, ParkedEditor>();
  const reasons = new Map<string, LeavingReason>();
  return {
    park(path: string, entry: ParkedEditor): void {
      entries.delete(path);
      entries.set(path, entry);
      while (entries.size > PARKED_MAX) entries.delete(entries.keys().next().value as string);
    },
    take(path: string): ParkedEditor | undefined {
      reasons.delete(path);
      const entry = entries.get(path);
      entries.delete(path);
      return entry;
    },
    drop(path: string, reason: LeavingReason): void {
      entries.delete(path);
      reasons.set(path, reason);
    },
    leaving(path: string): LeavingReason | "park" {
      const reason = reasons.get(path);
      reasons.delete(path);
      return reason ?? "park";
    },
    rekey(from: string, to: string): void {
      if (from === to) return;
      rekeyMap(entries, from, to);
      rekeyMap(reasons, from, to);
    },
    has: (path: string) => entries.has(path),
    keys: () => [...entries.keys()],
    clear(): void {
      entries.clear();
      reasons.clear();
    },
  };
}

export const editorParking = createParking();

let adoption: string | null = null;

/** An untitled buffer is being saved as the note at `path`: keep its editor state. */
export function markBufferAdoption(path: string): void {
  adoption = path;
}

/** Whether the slot holds `path`, leaving it as it is. */
export function bufferAdoptionIs(path: string): boolean {
  return adoption === path;
}

/** Whether the slot held `path`; it is empty afterwards either way. */
export function consumeBufferAdoption(path: string): boolean {
  const held = adoption === path;
  adoption = null;
  return held;
}

export interface PositionSnapshot {
  anchor: number;
  head: number;
  top: number;
}

/** The main selection and the start of the line block at the top edge of the visible area. */
export function positionSnapshot(view: EditorView): PositionSnapshot {
  const { anchor, head } = view.state.selection.main;
  const rect = view.scrollDOM.getBoundingClientRect();
  const offset = Math.max(0, view.scrollDOM.scrollTop + rect.top - view.documentTop);
  const top = view.lineBlockAtHeight(offset).from;
  return { anchor, head, top };
}

/** Scrolls the position's line to the top without moving the cursor. */
export function scrollPosToTop(view: EditorView, pos: number): void {
  const at = Math.max(0, Math.min(pos, view.state.doc.length));
  view.dispatch({ effects: EditorView.scrollIntoView(at, { y: "start" }) });
}

/** Announces the editor handle after mount and after every document switch. */
export const editorShown = createEmitter<EditorHandle>();
