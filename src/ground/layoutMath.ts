// Arithmetic of the regions, splitters, panel stacks, switches, empty states and the mini window.
import { MIN_CONTENT_WIDTH, REGION_LIMITS, type Side } from "./panelModel";

/** The width a region splitter drag gives, and whether the left region should collapse on release. */
export function regionDragWidth(
  side: Side,
  target: number,
  windowWidth: number,
  otherDocked: number,
): { width: number; collapse: boolean } {
  const { min, max } = REGION_LIMITS[side];
  const limit = Math.max(min, Math.min(max, windowWidth - MIN_CONTENT_WIDTH - otherDocked));
  return { width: Math.min(limit, Math.max(min, Math.round(target))), collapse: side === "left" && target < min };
}

export type StackRatios = Record<string, number>;

const validRatio = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v) && v > 0;

export interface StackEntry {
  id: string;
  folded: boolean;
  grow: number;
  handle: boolean;
  ratio: number;
}

/** Each panel's share: its stored ratio, else the mean of the valid ones, else 1. */
export function stackRatiosOf(ids: readonly string[], ratios: StackRatios): number[] {
  const valid = ids.map((id) => ratios[id]).filter(validRatio);
  const fallback = valid.length ? valid.reduce((a, b) => a + b, 0) / valid.length : 1;
  return ids.map((id) => (validRatio(ratios[id]) ? ratios[id] : fallback));
}

export function stackLayout(ids: readonly string[], folded: ReadonlySet<string>, ratios: StackRatios): StackEntry[] {
  const r = stackRatiosOf(ids, ratios);
  return ids.map((id, i) => {
    const f = folded.has(id);
    return {
      id,
      folded: f,
      ratio: r[i],
      grow: f ? 0 : r[i],
      handle: i > 0 && !f && !folded.has(ids[i - 1]),
    };
  });
}

/** Height bounds of a card: the panel's minimum, or its natural height when that is smaller and known. */
export function naturalBounds(minHeight: number, natural: number | undefined): { min: number; max?: number } {
  if (natural === undefined) return { min: minHeight };
  const n = Math.max(0, natural);
  return { min: Math.min(minHeight, n), max: n };
}

/** Moves the boundary between two stacked cards; their total stays, each keeps its minimum. */
export function dragPair(a: number, b: number, delta: number, minA: number, minB: number): [number, number] {
  if (a + b < minA + minB) return [a, b];
  const na = Math.min(a + b - minB, Math.max(minA, a + delta));
  return [na, a + b - na];
}

/** New ratios from measured heights: open panels take their heights, folded ones keep their share. */
export function ratiosFromHeights(
  ids: readonly string[],
  folded: ReadonlySet<string>,
  ratios: StackRatios,
  heights: readonly number[],
): StackRatios {
  const r = stackRatiosOf(ids, ratios);
  let ratioSum = 0;
  let heightSum = 0;
  ids.forEach((id, i) => {
    if (folded.has(id)) return;
    ratioSum += r[i];
    heightSum += heights[i];
  });
  const perUnit = ratioSum === 0 ? 1 : heightSum / ratioSum;
  const out: StackRatios = {};
  ids.forEach((id, i) => {
    out[id] = Math.max(1, folded.has(id) ? r[i] * perUnit : heights[i]);
  });
  return out;
}

export const REGION_SWITCH_PX = 32;

/** Which switches show and which go to the overflow menu, which then takes one slot. */
export function splitRegionSwitches<T>(candidates: readonly T[], budget: number): { shown: T[]; overflow: T[] } {
  const slots = Math.max(0, Math.floor(budget / REGION_SWITCH_PX));
  if (candidates.length <= slots) return { shown: [...candidates], overflow: [] };
  const n = Math.max(0, slots - 1);
  return { shown: candidates.slice(0, n), overflow: candidates.slice(n) };
}

/** The least budget that splits `count` switches as `budget` does: whole slots, no more than all of them. */
export function capSwitchBudget(budget: number, count: number): number {
  return Math.min(count, Math.max(0, Math.floor(budget / REGION_SWITCH_PX))) * REGION_SWITCH_PX;
}

export type EmptyTier = "full" | "compact" | "minimal";

export function emptyTier(height: number, choices: number): EmptyTier {
  if (choices === 0) return height >= 150 ? "full" : "compact";
  if (height >= 196 + 52 * choices) return "full";
  if (height >= 92 + 36 * choices) return "compact";
  return "minimal";
}

/** What an empty state outside `full` has room for, spent hint first, then secondary, then title. */
export function emptyShows(
  height: number,
  choices: number,
  tier: EmptyTier,
  hasSecondary: boolean,
): { icon: boolean; hint: boolean; secondary: boolean; title: boolean } {
  if (tier === "full") return { icon: true, hint: true, secondary: hasSecondary, title: true };
  const reserve = choices === 0 || tier === "minimal" ? 28 : 36 * choices;
  let budget = height - 16 - reserve;
  const take = (need: number) => {
    if (budget < need) return false;
    budget -= need;
    return true;
  };
  const hint = take(26);
  const secondary = hasSecondary ? take(48) : false;
  const title = take(28);
  return { icon: false, hint, secondary, title };
}

// ---- window ----

export interface WindowFrame {
  x: number;
  y: number;
  width: number;
  height: number;
}

export const MINI_WINDOW_SIZE = { width: 600, height: 480 };

export function isMiniSize(f: { width: number; height: number }): boolean {
  return Math.abs(f.width - MINI_WINDOW_SIZE.width) <= 1 && Math.abs(f.height - MINI_WINDOW_SIZE.height) <= 1;
}

/** The frame to go to and the one to remember afterwards. */
export function miniWindowStep(
  current: WindowFrame,
  remembered: WindowFrame | null,
): { target: WindowFrame; remember: WindowFrame | null } {
  if (remembered && isMiniSize(current)) return { target: remembered, remember: null };
  return { target: { x: current.x, y: current.y, ...MINI_WINDOW_SIZE }, remember: current };
}

export const MODE_ICONS = { live: "modeLive", source: "modeSource", reading: "modeReading" } as const;

export function modeIcon(mode: string): (typeof MODE_ICONS)[keyof typeof MODE_ICONS] {
  return mode === "source" || mode === "reading" ? MODE_ICONS[mode] : MODE_ICONS.live;
}

/** The top bar's region-switch budget: the window minus the docked left width minus 360 px. */
export function switchBudget(windowWidth: number, leftDocked: number): number {
  return Math.max(0, windowWidth - leftDocked - 360);
}
