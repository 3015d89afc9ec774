import { useCallback, useSyncExternalStore } from "react";

export type TickUnit = "second" | "minute";

// A "minute" label may be at most ten seconds late.
const STEP: Record<TickUnit, number> = { second: 1000, minute: 10000 };

interface Clock {
  listeners: Set<() => void>;
  handle: ReturnType<typeof setInterval> | null;
}

const clocks: Record<TickUnit, Clock> = {
  second: { listeners: new Set(), handle: null },
  minute: { listeners: new Set(), handle: null },
};

/** The current time rounded up to the unit's step. */
export function tickNow(unit: TickUnit, now = Date.now()): number {
  const step = STEP[unit];
  return Math.ceil(now / step) * step;
}

function subscribe(unit: TickUnit, listener: () => void): () => void {
  const clock = clocks[unit];
  clock.listeners.add(listener);
  if (clock.handle === null) {
    clock.handle = setInterval(() => {
      for (const fn of [...clock.listeners]) fn();
    }, STEP[unit]);
  }
  return () => {
    clock.listeners.delete(listener);
    if (clock.listeners.size === 0 && clock.handle !== null) {
      clearInterval(clock.handle);
      clock.handle = null;
    }
  };
}

/** Number of components following the unit's clock; the shared interval runs while it is above 0. */
export function tickSubscribers(unit: TickUnit): number {
  return clocks[unit].listeners.size;
}

const noSubscribe = () => () => {};

/**
 * The current time rounded up to a second or to ten seconds; re-renders the component at each
 * step while active. One interval per unit is shared by every active component.
 */
export function useTick(unit: TickUnit = "second", active = true): number {
  const sub = useCallback((l: () => void) => (active ? subscribe(unit, l) : noSubscribe()), [unit, active]);
  return useSyncExternalStore(sub, () => tickNow(unit));
}

export const useClockTick = useTick;
