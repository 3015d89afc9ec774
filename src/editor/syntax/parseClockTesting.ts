// Shared by the block tests: a parse that runs out of time, without waiting for it.
import { vi } from "vitest";

/** Runs with a clock that moves on 25 ms at each read, so a parse stops after its first step, short of the end. */
export function outOfTime<T>(run: () => T): T {
  let now = Date.now();
  const clock = vi.spyOn(Date, "now").mockImplementation(() => (now += 25));
  try {
    return run();
  } finally {
    clock.mockRestore();
  }
}
