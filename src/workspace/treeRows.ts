// The file tree as one flat list of rows, and which of them a scrolled panel has to draw.
import type { DirEntry } from "./homeFeed";

export interface Creation {
  dir: string;
  kind: "note" | "folder";
}

export type TreeRow =
  | { kind: "entry"; key: string; entry: DirEntry; depth: number; dir: string }
  | { kind: "create"; key: string; dir: string; depth: number; creation: Creation };

/**
 * The rows of the shown levels in order: a level's pending creation first, then its entries, an
 * expanded folder followed by its own level once that has been listed. `levels` names every
 * folder whose level is shown (the root and each expanded folder reached through shown levels).
 */
export function flattenTree(
  root: string,
  listings: ReadonlyMap<string, readonly DirEntry[]>,
  expanded: ReadonlySet<string>,
  creating: Creation | null,
): { rows: TreeRow[]; levels: string[] } {
  const rows: TreeRow[] = [];
  const levels: string[] = [];
  const walk = (dir: string, depth: number) => {
    levels.push(dir);
    const entries = listings.get(dir);
    if (!entries) return;
    if (creating?.dir === dir) rows.push({ kind: "create", key: "\0create:" + dir, dir, depth, creation: creating });
    for (const entry of entries) {
      rows.push({ kind: "entry", key: entry.path, entry, depth, dir });
      if (entry.is_dir && expanded.has(entry.path)) walk(entry.path, depth + 1);
    }
  };
  if (root !== "") walk(root, 0);
  return { rows, levels };
}

/** The row index of a path, or of the pending creation in it when `creation` is set; -1 when not shown. */
export function rowIndexOf(rows: readonly TreeRow[], path: string, creation = false): number {
  return rows.findIndex((r) => (creation ? r.kind === "create" && r.dir === path : r.kind === "entry" && r.entry.path === path));
}

export interface Viewport {
  /** The panel's scroll offset, in pixels. */
  scrollTop: number;
  /** The panel's visible height, in pixels. */
  height: number;
  /** Where the first row sits in the scrolled content, in pixels. */
  offset: number;
  rowHeight: number;
}

/** The rows to draw, [start, end): those that meet the visible band, and `overscan` more on each side. */
export function visibleRange(view: Viewport, count: number, overscan: number): { start: number; end: number } {
  if (count <= 0 || view.rowHeight <= 0) return { start: 0, end: 0 };
  const top = view.scrollTop - view.offset;
  const first = Math.floor(top / view.rowHeight);
  const last = Math.ceil((top + Math.max(0, view.height)) / view.rowHeight);
  const start = Math.min(count, Math.max(0, first - overscan));
  const end = Math.min(count, Math.max(start, last + overscan));
  return { start, end };
}

/** The scroll offset that brings a row fully into view by its nearest edge, or null when it already is. */
export function revealScrollTop(view: Viewport, index: number): number | null {
  const top = view.offset + index * view.rowHeight;
  const bottom = top + view.rowHeight;
  // A row taller than the panel shows its top.
  if (top < view.scrollTop || view.rowHeight > view.height) return top === view.scrollTop ? null : top;
  if (bottom > view.scrollTop + view.height) return Math.max(0, bottom - view.height);
  return null;
}

/** Each listed entry's place among its folder's entries: [position from 1, count]. */
export function treePositions(listings: ReadonlyMap<string, readonly DirEntry[]>): Map<string, [number, number]> {
  const out = new Map<string, [number, number]>();
  for (const entries of listings.values()) entries.forEach((e, i) => out.set(e.path, [i + 1, entries.length]));
  return out;
}

export type TreeKeyMove = { kind: "focus"; index: number } | { kind: "toggle" };

/**
 * What a key does on the row at `index`, as trees do: Up and Down step, Home and End go to the
 * ends, Right opens a folder and then enters it, Left closes it or goes up to its folder, and a
 * typed name (`typed` set, `key` being the text so far) goes to the next row whose name begins so
 * (the row itself when it still does; null when none does).
 */
export function treeKeyTarget(
  rows: readonly TreeRow[],
  index: number,
  key: string,
  expanded: ReadonlySet<string>,
  typed = false,
): TreeKeyMove | null {
  const row = rows[index];
  if (!row || row.kind !== "entry") return null;
  const entries: number[] = [];
  rows.forEach((r, i) => r.kind === "entry" && entries.push(i));
  const focus = (i: number | undefined): TreeKeyMove | null => (i === undefined || i === index ? null : { kind: "focus", index: i });
  if (typed) {
    const text = key.toLocaleLowerCase();
    const from = [...text].length === 1 ? index + 1 : index;
    const order = [...entries.filter((i) => i >= from), ...entries.filter((i) => i < from)];
    const hit = order.find((i) => (rows[i] as Extract<TreeRow, { kind: "entry" }>).entry.name.toLocaleLowerCase().startsWith(text));
    return hit === undefined ? null : { kind: "focus", index: hit };
  }
  switch (key) {
    case "ArrowDown":
      return focus(entries.find((i) => i > index));
    case "ArrowUp":
      return focus(entries.filter((i) => i < index).pop());
    case "Home":
      return focus(entries[0]);
    case "End":
      return focus(entries[entries.length - 1]);
    case "ArrowRight": {
      if (!row.entry.is_dir) return null;
      if (!expanded.has(row.entry.path)) return { kind: "toggle" };
      const next = rows[index + 1];
      return next?.kind === "entry" && next.depth > row.depth ? focus(index + 1) : null;
    }
    case "ArrowLeft": {
      if (row.entry.is_dir && expanded.has(row.entry.path)) return { kind: "toggle" };
      const parent = rows.findIndex((r) => r.kind === "entry" && r.entry.path === row.dir);
      return focus(parent < 0 ? undefined : parent);
    }
    default:
      return null;
  }
}
