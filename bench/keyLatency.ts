// Key latency in the real window for the benchmarks: every keydown (but a modifier's) from now on records the time
// from its arrival in the page to the animation frame after the editor's DOM changed.
import type { Browser } from "../e2e/harness";

export async function installKeyProbe(browser: Browser): Promise<void> {
  await browser.execute(() => {
    const w = window as unknown as { __lat: number[] };
    w.__lat = [];
    window.addEventListener(
      "keydown",
      (e) => {
        // A modifier alone changes nothing; its key's own keydown follows.
        if (["Control", "Shift", "Alt", "Meta"].includes(e.key)) return;
        const t0 = performance.now();
        const mo = new MutationObserver(() => {
          mo.disconnect();
          requestAnimationFrame(() => w.__lat.push(performance.now() - t0));
        });
        mo.observe(document.querySelector(".cm-content")!, { subtree: true, childList: true, characterData: true });
      },
      true,
    );
  });
}

/** The latencies recorded since the last call. */
export async function takeKeyLatencies(browser: Browser): Promise<number[]> {
  return browser.execute(() => {
    const w = window as unknown as { __lat: number[] };
    const out = w.__lat;
    w.__lat = [];
    return out;
  });
}

export function quantile(xs: number[], q: number): number {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.ceil(q * s.length) - 1)] ?? NaN;
}

export const latencySummary = (xs: number[]) =>
  `p50 ${quantile(xs, 0.5).toFixed(1)} ms, p95 ${quantile(xs, 0.95).toFixed(1)} ms, max ${Math.max(...xs).toFixed(1)} ms (${xs.length} keys)`;

/** From now on the page records the longest gap between two animation frames. */
export async function installFrameGapProbe(browser: Browser): Promise<void> {
  await browser.execute(() => {
    const w = window as unknown as { __gap: number };
    w.__gap = 0;
    let last = performance.now();
    const tick = () => {
      const now = performance.now();
      w.__gap = Math.max(w.__gap, now - last);
      last = now;
      requestAnimationFrame(tick);
    };
    requestAnimationFrame(tick);
  });
}

/** The longest frame gap since the probe started or the last call. */
export async function takeFrameGap(browser: Browser): Promise<number> {
  return browser.execute(() => {
    const w = window as unknown as { __gap: number };
    const gap = w.__gap;
    w.__gap = 0;
    return gap;
  });
}
