import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { BannerStrip } from "../frame/BannerStrip";
import { NoticeStack } from "../frame/NoticeStack";
import {
  dismissNotice, dismissNoticesAbout, docNoticeKey, MAX_NOTICES, pushNotice, resetNotices, retargetNotices, useNotices,
  type NoticeKind,
} from "./notices";

beforeEach(() => {
  vi.useFakeTimers();
  resetNotices();
});
afterEach(() => {
  cleanup();
  resetNotices();
  vi.useRealTimers();
});

const list = () => useNotices.getState().notices;
const msgs = () => list().map((n) => n.msg);

describe("lifetimes", () => {
  it.each([
    ["success", 2000],
    ["info", 6000],
  ] as const)("%s lasts %d ms", (kind, ms) => {
    pushNotice({ kind, msg: "m" });
    vi.advanceTimersByTime(ms - 1);
    expect(list()).toHaveLength(1);
    vi.advanceTimersByTime(1);
    expect(list()).toHaveLength(0);
  });

  it("an error stays until dismissed; a ttl overrides the kind, null keeps any kind", () => {
    const err = pushNotice({ kind: "error", msg: "e" });
    pushNotice({ kind: "success", msg: "s", ttl: null });
    pushNotice({ kind: "error", msg: "t", ttl: 100 });
    vi.advanceTimersByTime(60_000);
    expect(msgs()).toEqual(["e", "s"]);
    dismissNotice(err);
    expect(msgs()).toEqual(["s"]);
    dismissNotice(9999);
    expect(msgs()).toEqual(["s"]);
  });
});

describe("keys and folding", () => {
  it("a keyed push replaces in place, keeps the id, resets the count, and switches the timer", () => {
    pushNotice({ kind: "info", msg: "first" });
    const id = pushNotice({ kind: "error", msg: "sticky", key: "k" });
    pushNotice({ kind: "info", msg: "last" });
    expect(pushNotice({ kind: "success", msg: "timed", key: "k" })).toBe(id);
    expect(msgs()).toEqual(["first", "timed", "last"]);
    vi.advanceTimersByTime(2000);
    expect(msgs()).toEqual(["first", "last"]);
    const id2 = pushNotice({ kind: "success", msg: "a", key: "j" });
    pushNotice({ kind: "error", msg: "b", key: "j" });
    vi.advanceTimersByTime(60_000);
    expect(list()).toMatchObject([{ id: id2, msg: "b", count: 1 }]);
  });

  it("an identical keyless push counts up on the newest card and restarts its lifetime", () => {
    const id = pushNotice({ kind: "success", msg: "Copied" });
    vi.advanceTimersByTime(1500);
    expect(pushNotice({ kind: "success", msg: "Copied" })).toBe(id);
    expect(list()).toMatchObject([{ id, count: 2 }]);
    vi.advanceTimersByTime(1500);
    expect(list()).toHaveLength(1);
    vi.advanceTimersByTime(500);
    expect(list()).toHaveLength(0);
  });

  it("a repeat after another notice gets its own card; another kind does not fold", () => {
    pushNotice({ kind: "info", msg: "x" });
    pushNotice({ kind: "info", msg: "y" });
    pushNotice({ kind: "info", msg: "x" });
    pushNotice({ kind: "error", msg: "x" });
    expect(list().map((n) => [n.kind, n.msg, n.count])).toEqual([
      ["info", "x", 1], ["info", "y", 1], ["info", "x", 1], ["error", "x", 1],
    ]);
  });
});

describe("the cap of five", () => {
  const push = (kind: NoticeKind, msg: string) => pushNotice({ kind, msg, ttl: null });

  it("a sixth removes the oldest notice that is not an error", () => {
    push("error", "e1");
    push("info", "i1");
    push("error", "e2");
    push("success", "s1");
    push("error", "e3");
    push("error", "e4");
    expect(msgs()).toEqual(["e1", "e2", "s1", "e3", "e4"]);
  });

  it("with five errors a sixth error removes the oldest; a success is dropped at once yet gets its id", () => {
    for (let i = 1; i <= MAX_NOTICES; i++) push("error", "e" + i);
    push("error", "e6");
    expect(msgs()).toEqual(["e2", "e3", "e4", "e5", "e6"]);
    const id = pushNotice({ kind: "success", msg: "s" });
    expect(id).toBeGreaterThan(0);
    expect(list().some((n) => n.id === id)).toBe(false);
    expect(msgs()).toEqual(["e2", "e3", "e4", "e5", "e6"]);
  });

  it("a removed notice's timer is stopped", () => {
    pushNotice({ kind: "info", msg: "i" });
    for (let i = 1; i <= MAX_NOTICES; i++) push("error", "e" + i);
    const newer = pushNotice({ kind: "info", msg: "later", key: "z" });
    vi.advanceTimersByTime(6000);
    expect(list().some((n) => n.id === newer)).toBe(false);
  });
});

describe("notices about a document", () => {
  it("are removed by about and follow a move without changing their key", () => {
    pushNotice({ kind: "error", msg: "changed", key: docNoticeKey("/a.md"), about: "/a.md" });
    pushNotice({ kind: "error", msg: "other", about: "/b.md" });
    retargetNotices("/a.md", "/c.md");
    expect(list()[0]).toMatchObject({ about: "/c.md", key: "doc:/a.md" });
    pushNotice({ kind: "error", msg: "newer", key: docNoticeKey("/c.md"), about: "/c.md" });
    expect(msgs()).toEqual(["changed", "other", "newer"]);
    dismissNoticesAbout("/c.md");
    expect(msgs()).toEqual(["other"]);
    dismissNoticesAbout(null);
    expect(msgs()).toEqual(["other"]);
  });

  it("retargeting nothing leaves the list object untouched", () => {
    pushNotice({ kind: "error", msg: "x", about: "/a" });
    const before = list();
    retargetNotices("/zzz", "/y");
    expect(list()).toBe(before);
  });
});

describe("NoticeStack", () => {
  it("renders nothing for an empty list", () => {
    const { container } = render(<NoticeStack />);
    expect(container.querySelector("[data-ql-notices]")).toBeNull();
  });

  it("shows cards oldest first with the count, a close button unless not dismissible, and text as text", () => {
    pushNotice({ kind: "error", msg: "<b>bold</b>" });
    pushNotice({ kind: "error", msg: "<b>bold</b>" });
    pushNotice({ kind: "info", msg: "stays", dismissible: false });
    render(<NoticeStack />);
    const stack = document.querySelector("[data-ql-notices]")!;
    expect(stack.getAttribute("role")).toBe("status");
    expect(stack.getAttribute("aria-live")).toBe("polite");
    const cards = stack.querySelectorAll("[data-ql-banner=toast]");
    expect(cards).toHaveLength(2);
    expect(cards[0].textContent).toContain("<b>bold</b>×2");
    expect(stack.querySelector("b")).toBeNull();
    const close = screen.getAllByRole("button", { name: "Dismiss" });
    expect(close).toHaveLength(1);
    act(() => fireEvent.click(close[0]));
    expect(msgs()).toEqual(["stays"]);
  });
});

describe("BannerStrip", () => {
  it("shows the session, save-error and signpost strips in order", () => {
    const clear = vi.fn();
    render(<BannerStrip session={{ source: null }} saveError="disk full" onClearSaveError={clear} signposts={3} />);
    const strips = [...document.querySelectorAll("[data-ql-banner=strip]")].map((s) => s.textContent);
    expect(strips[0]).toContain("editing for: CLI — closing the tab submits the content");
    expect(strips[1]).toContain("Save failed: disk full");
    expect(strips[2]).toContain("Agent finished 3 section(s)");
    fireEvent.click(screen.getAllByRole("button", { name: "Dismiss" })[0]);
    expect(clear).toHaveBeenCalled();
  });
});
