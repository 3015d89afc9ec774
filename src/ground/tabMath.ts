// Fitting panel tabs into a strip, and the document tab bar's scroll edges, reordering and renaming rules.
import { translate } from "../i18n";

export const PANEL_TAB_METRICS = {
  maxPx: 160,
  minPx: 56,
  closeMinPx: 88,
  fadePx: 12,
  overflowPx: 28,
  padPx: 12,
  gapPx: 4,
  closePx: 20,
} as const;

const M = PANEL_TAB_METRICS;

export interface CapItem {
  /** Natural width. */
  n: number;
  /** Lift: the width the item keeps even under a lower cap (never above its natural width). */
  lift: number;
}

const widthAt = (it: CapItem, w: number) => Math.min(it.n, Math.max(w, it.lift));
const sumAt = (items: readonly CapItem[], w: number) => items.reduce((s, it) => s + widthAt(it, w), 0);

/** The common cap in [lo, hi] at which the items fill `total`; hi when they fit there. */
export function commonTabWidth(items: readonly CapItem[], total: number, lo: number, hi: number): number {
  if (sumAt(items, hi) <= total) return hi;
  const points = new Set<number>([lo, hi]);
  for (const it of items) {
    if (it.n >= lo && it.n <= hi) points.add(it.n);
    if (it.lift >= lo && it.lift <= hi) points.add(it.lift);
  }
  const sorted = [...points].sort((a, b) => a - b);
  let prev = sorted[0];
  let prevSum = sumAt(items, prev);
  if (prevSum >= total) return prev;
  for (let i = 1; i < sorted.length; i++) {
    const b = sorted[i];
    const s = sumAt(items, b);
    if (s >= total) return s === prevSum ? b : prev + ((total - prevSum) * (b - prev)) / (s - prevSum);
    prev = b;
    prevSum = s;
  }
  return hi;
}

export interface FitTab {
  index: number;
  width: number;
  close: boolean;
  faded: boolean;
}

export interface TabFit {
  tabs: FitTab[];
  overflow: boolean;
}

/** Fits tabs of the given label widths into `available` pixels, shrinking, dropping close buttons, then windowing. */
export function fitPanelTabs({ available, labels, active }: { available: number; labels: readonly number[]; active: number }): TabFit {
  const count = labels.length;
  if (count === 0) return { tabs: [], overflow: false };
  const A = Math.max(0, available);
  const act = Math.min(count - 1, Math.max(0, Math.floor(active)));
  const c = labels.map((l) => Math.min(M.maxPx, M.padPx + l));
  const n = labels.map((l) => Math.min(M.maxPx, M.padPx + l + M.gapPx + M.closePx));
  const faded = (i: number, width: number, close: boolean) =>
    width < M.padPx + labels[i] + (close ? M.gapPx + M.closePx : 0) - 1e-6;
  const make = (i: number, width: number, close: boolean): FitTab => ({ index: i, width, close, faded: faded(i, width, close) });
  const all = labels.map((_, i) => i);
  const sum = (xs: number[]) => xs.reduce((a, b) => a + b, 0);

  if (sum(n) <= A) return { tabs: all.map((i) => make(i, n[i], true)), overflow: false };

  if (sum(n.map((x) => Math.min(x, M.closeMinPx))) <= A) {
    const items = n.map((x) => ({ n: x, lift: 0 }));
    const w = commonTabWidth(items, A, M.closeMinPx, M.maxPx);
    return { tabs: all.map((i) => make(i, widthAt(items[i], w), true)), overflow: false };
  }

  const itemOf = (i: number): CapItem => (i === act ? { n: n[i], lift: M.closeMinPx } : { n: c[i], lift: 0 });
  const shrunk = (idx: number[], room: number): FitTab[] | null => {
    const items = idx.map(itemOf);
    if (sumAt(items, M.minPx) > room) return null;
    const w = commonTabWidth(items, room, M.minPx, M.maxPx);
    return idx.map((i, k) => make(i, widthAt(items[k], w), i === act));
  };

  const whole = shrunk(all, A);
  if (whole) return { tabs: whole, overflow: false };

  if (count === 1) return { tabs: [make(0, Math.min(A, c[0]), false)], overflow: false };

  const room = Math.max(0, A - M.overflowPx);
  for (let e = count; e >= 1; e--) {
    const start = Math.max(0, act - e + 1);
    const idx = Array.from({ length: e }, (_, k) => start + k);
    const fit = shrunk(idx, room);
    if (fit) return { tabs: fit, overflow: true };
  }
  return { tabs: [make(act, Math.min(room, c[act]), false)], overflow: true };
}

// ---- document tab bar ----

export const TAB_DRAG_THRESHOLD = 4;
export const TAB_DROP_BAND = 24;
export const TAB_EDGE_FADE = 12;

export function tabScrollEdges(scrollLeft: number, clientWidth: number, scrollWidth: number) {
  const hasLeft = scrollLeft > 1;
  const hasRight = scrollLeft + clientWidth < scrollWidth - 1;
  return { hasLeft, hasRight, overflowing: hasLeft || hasRight };
}

export interface HRect {
  left: number;
  right: number;
}

/** The gap a pointer at x points to: the first tab whose middle lies right of it, else the end. */
export function dropGap(rects: readonly HRect[], x: number): number {
  const at = rects.findIndex((r) => (r.left + r.right) / 2 > x);
  return at < 0 ? rects.length : at;
}

/** The drop marker's x for a gap. */
export function markerX(rects: readonly HRect[], gap: number): number {
  if (rects.length === 0) return 0;
  if (gap <= 0) return rects[0].left;
  if (gap >= rects.length) return rects[rects.length - 1].right;
  return (rects[gap - 1].right + rects[gap].left) / 2;
}

/** The index a tab dragged from `from` lands at when dropped in `gap`. */
export function reorderTarget(from: number, gap: number): number {
  return gap > from ? gap - 1 : gap;
}

export function inDropBand(y: number, top: number, bottom: number): boolean {
  return y >= top - TAB_DROP_BAND && y <= bottom + TAB_DROP_BAND;
}

/** A typed name as a note file name: trimmed, ".md" added when it has no extension. */
export function noteFileName(text: string): string {
  const t = text.trim();
  return /\.[^.]+$/.test(t) ? t : t + ".md";
}

export function fileNameOf(path: string): string {
  const at = path.lastIndexOf("/");
  return at < 0 ? path : path.slice(at + 1);
}

/** The message for a typed tab name, or null when it may be used. */
export function validateTabName(text: string, current: string, siblings: readonly string[]): string | null {
  if (text.trim() === "") return translate("fileOps.nameEmpty");
  const name = noteFileName(text);
  if (name === current) return null;
  if (/[/:]/.test(name)) return translate("fileOps.nameInvalidChars");
  const lower = name.toLowerCase();
  if (siblings.some((s) => s !== current && s.toLowerCase() === lower)) return translate("fileOps.nameExists");
  return null;
}
