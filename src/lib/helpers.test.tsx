import { act, cleanup, render } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createEmitter } from "./emitter";
import { createKeyedTimers, createTimer } from "./timers";
import { tickNow, tickSubscribers, useTick } from "./useTick";

beforeEach(() => vi.useFakeTimers());
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe("createEmitter", () => {
  it("calls listeners in subscription order on a copy of the set", () => {
    const e = createEmitter<number>();
    const seen: string[] = [];
    let offB = () => {};
    e.subscribe((v) => {
      seen.push("a" + v);
      offB();
    });
    offB = e.subscribe((v) => seen.push("b" + v));
    const offC = e.subscribe((v) => seen.push("c" + v));
    e.emit(1);
    e.emit(2);
    expect(seen).toEqual(["a1", "b1", "c1", "a2", "c2"]);
    expect(e.size()).toBe(2);
    offC();
    offC();
    expect(e.size()).toBe(1);
    e.clear();
    e.emit(3);
    expect(seen).toHaveLength(5);
  });

  it("counts the same function subscribed twice as two listeners", () => {
    const e = createEmitter();
    const fn = vi.fn();
    const off1 = e.subscribe(fn);
    e.subscribe(fn);
    e.emit();
    expect(fn).toHaveBeenCalledTimes(2);
    off1();
    e.emit();
    expect(fn).toHaveBeenCalledTimes(3);
  });
});

describe("createTimer", () => {
  it("re-arming replaces the pending shot; cancel stops it", () => {
    const t = createTimer();
    const fn = vi.fn();
    t.arm(100, () => fn("first"));
    vi.advanceTimersByTime(50);
    t.arm(100, () => fn("second"));
    expect(t.armed()).toBe(true);
    vi.advanceTimersByTime(99);
    expect(fn).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(fn.mock.calls).toEqual([["second"]]);
    expect(t.armed()).toBe(false);
    t.arm(10, () => fn("third"));
    t.cancel();
    vi.advanceTimersByTime(100);
    expect(fn).toHaveBeenCalledTimes(1);
  });
});

describe("createKeyedTimers", () => {
  it("keeps one shot per key and forgets the key before its callback runs", () => {
    const t = createKeyedTimers<string>();
    const fired: string[] = [];
    t.arm("a", 100, () => {
      fired.push("a:" + t.has("a"));
      t.arm("a", 100, () => fired.push("a again"));
    });
    t.arm("b", 100, () => fired.push("b"));
    t.arm("b", 300, () => fired.push("b late"));
    vi.advanceTimersByTime(100);
    expect(fired).toEqual(["a:false"]);
    expect(t.has("a")).toBe(true);
    t.cancel("a");
    vi.advanceTimersByTime(200);
    expect(fired).toEqual(["a:false", "b late"]);
    t.arm("c", 10, () => fired.push("c"));
    t.arm("d", 10, () => fired.push("d"));
    t.cancelAll();
    vi.advanceTimersByTime(50);
    expect(fired).toHaveLength(2);
    expect(t.has("c")).toBe(false);
  });
});

describe("useTick", () => {
  it("rounds the time up to the unit's step", () => {
    expect(tickNow("second", 1001)).toBe(2000);
    expect(tickNow("second", 2000)).toBe(2000);
    expect(tickNow("minute", 10_001)).toBe(20_000);
  });

  it("shares one interval per unit while components follow it, and re-renders them at each step", () => {
    vi.setSystemTime(100_000);
    const seen: number[] = [];
    function Clock({ id }: { id: string }) {
      const t = useTick("minute");
      if (id === "a") seen.push(t);
      return <span>{t}</span>;
    }
    const a = render(<Clock id="a" />);
    const b = render(<Clock id="b" />);
    expect(tickSubscribers("minute")).toBe(2);
    expect(vi.getTimerCount()).toBe(1);
    act(() => vi.advanceTimersByTime(10_000));
    expect(seen.at(-1)).toBe(110_000);
    a.unmount();
    expect(tickSubscribers("minute")).toBe(1);
    b.unmount();
    expect(tickSubscribers("minute")).toBe(0);
    expect(vi.getTimerCount()).toBe(0);
  });

  it("an inactive clock subscribes to nothing", () => {
    function Still() {
      return <span>{useTick("second", false)}</span>;
    }
    render(<Still />);
    expect(tickSubscribers("second")).toBe(0);
    expect(vi.getTimerCount()).toBe(0);
  });
});
