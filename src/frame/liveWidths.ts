import { useCallback, useLayoutEffect, useRef, useSyncExternalStore, type CSSProperties, type RefObject } from "react";
import { capSwitchBudget, switchBudget } from "../ground/layoutMath";
import { usePanelLayoutStore } from "../ground/layoutStore";
import { COMPACT_TOP_BAR_WIDTH, panelLayoutFor, type PanelRegions, type RegionMode, type Side } from "../ground/panelModel";

const readWidth = () => (typeof document === "undefined" || !document.body ? 1100 : document.body.clientWidth || window.innerWidth);

function createWindowWidth() {
  const listeners = new Set<() => void>();
  let width = 0;
  let detach: (() => void) | null = null;
  const update = () => {
    const next = readWidth();
    if (next === width) return;
    width = next;
    for (const l of [...listeners]) l();
  };
  return {
    /** The body's width; followed through resizes while anything listens, else read now. */
    get: (): number => (detach ? width : readWidth()),
    subscribe(listener: () => void): () => void {
      listeners.add(listener);
      if (!detach) {
        width = readWidth();
        window.addEventListener("resize", update);
        const ro = typeof ResizeObserver === "undefined" ? null : new ResizeObserver(update);
        ro?.observe(document.body);
        detach = () => {
          window.removeEventListener("resize", update);
          ro?.disconnect();
        };
      }
      return () => {
        listeners.delete(listener);
        if (listeners.size === 0 && detach) {
          detach();
          detach = null;
        }
      };
    },
  };
}

/** The width of the document body, shared by every reader, so a resize is read once. */
export const windowWidth = createWindowWidth();

/** Tells of a change of the window's width or of a region's width. */
function subscribeWidths(listener: () => void): () => void {
  const a = windowWidth.subscribe(listener);
  const b = usePanelLayoutStore.subscribe((s, prev) => {
    if (s.regionWidth !== prev.regionWidth) listener();
  });
  return () => {
    a();
    b();
  };
}

/** What the window root lays out by: it changes with a region's mode, not with each pixel of a width. */
export interface ShellFrame {
  left: RegionMode;
  right: RegionMode;
  shown: Record<Side, string[]>;
  compact: boolean;
}

export function shellFrame(width: number, regions: PanelRegions, regionWidth: Record<Side, number>): ShellFrame {
  const l = panelLayoutFor(width, regions, regionWidth);
  return { left: l.left, right: l.right, shown: l.shown, compact: width < COMPACT_TOP_BAR_WIDTH };
}

const sameIds = (a: readonly string[], b: readonly string[]) => a.length === b.length && a.every((id, i) => id === b[i]);

export function sameShellFrame(a: ShellFrame, b: ShellFrame): boolean {
  return (
    a.left === b.left &&
    a.right === b.right &&
    a.compact === b.compact &&
    sameIds(a.shown.left, b.shown.left) &&
    sameIds(a.shown.right, b.shown.right)
  );
}

/** The frame for these regions, the same object while a drag or a resize leaves it alike. */
export function useShellFrame(regions: PanelRegions): ShellFrame {
  const last = useRef<ShellFrame | null>(null);
  const get = () => {
    const next = shellFrame(windowWidth.get(), regions, usePanelLayoutStore.getState().regionWidth);
    if (last.current && sameShellFrame(last.current, next)) return last.current;
    last.current = next;
    return next;
  };
  return useSyncExternalStore(subscribeWidths, get);
}

/** The top bar's budget for region switches, held still while the switches it fits stay the same. */
export function useSwitchBudget(leftDocked: boolean, count: number): number {
  const get = () =>
    capSwitchBudget(switchBudget(windowWidth.get(), leftDocked ? usePanelLayoutStore.getState().regionWidth.left : 0), count);
  return useSyncExternalStore(subscribeWidths, get);
}

/**
 * Keeps an element's width (or least width) at a region's stored width by writing its style as the
 * store changes, so a splitter drag re-renders nothing. A render writes the same current value.
 */
export function useRegionWidthStyle<T extends HTMLElement>(
  side: Side,
  prop: "width" | "minWidth",
  on: boolean,
): { ref: RefObject<T | null>; style: CSSProperties | undefined } {
  const ref = useRef<T>(null);
  const apply = useCallback(
    (w: number) => {
      if (ref.current) ref.current.style[prop] = w + "px";
    },
    [prop],
  );
  useLayoutEffect(() => {
    if (!on) return;
    apply(usePanelLayoutStore.getState().regionWidth[side]);
    return usePanelLayoutStore.subscribe((s, prev) => {
      if (s.regionWidth[side] !== prev.regionWidth[side]) apply(s.regionWidth[side]);
    });
  }, [side, on, apply]);
  return { ref, style: on ? { [prop]: usePanelLayoutStore.getState().regionWidth[side] } : undefined };
}
