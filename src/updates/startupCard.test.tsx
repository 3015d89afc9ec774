import { act, cleanup, render } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { App } from "../App";
import { installFakeShell } from "../call/testShell";
import "../editor/core/testDom";
import { resetAppInfoForTests } from "../ground/appInfo";
import { WhatsNew } from "./cardChunks";
import { useCardQueue } from "./cards";

afterEach(() => {
  cleanup();
  useCardQueue.setState({ queue: [] });
  resetAppInfoForTests();
  vi.restoreAllMocks();
});

const settle = () => act(() => new Promise((r) => setTimeout(r, 100)));

describe("the first start of a version", () => {
  it.each([
    ["a fresh profile", null, true],
    ["the version seen", "0.15.6", false],
  ])("%s: the card over the editor, Got it keeping the focus the editor would take, the editor taking it after", async (_n, seen, card) => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    vi.spyOn(console, "log").mockImplementation(() => {});
    vi.spyOn(navigator, "platform", "get").mockReturnValue("Linux x86_64");
    const fake = installFakeShell({
      default_home_dir: { ok: "/n/Quillory" },
      take_pending_open: { ok: null },
      app_channel: { ok: { channel: "release", productName: "Quillory", updates: true } },
      get_settings: { ok: { last_seen_version: seen, setup_card_rev: 1 } },
      patch_settings: (a) => ({ ok: a }),
      "plugin:window|set_title": { ok: null },
    });
    // The start-up routing outlasts the card's decision and code, as it does in the window.
    const q = (window as unknown as { __QUILLORY__: { invoke(c: string, a: unknown): Promise<unknown> } }).__QUILLORY__;
    const invoke = q.invoke.bind(q);
    q.invoke = (c, a) =>
      c === "take_pending_open" ? new Promise((r) => setTimeout(r, 150)).then(() => invoke(c, a)) : invoke(c, a);
    await WhatsNew.module.load();
    try {
      render(<App />);
      await act(() => new Promise((r) => setTimeout(r, 250)));
      await vi.waitFor(() => expect(document.querySelector("[data-ql-editor-area] .cm-editor")).not.toBeNull());
      if (card) await vi.waitFor(() => expect(document.querySelector("[data-ql-whats-new]")).not.toBeNull());
      await settle();
      expect(document.querySelector("[data-ql-whats-new]") !== null).toBe(card);
      const focused = document.activeElement;
      if (card) {
        expect(focused?.hasAttribute("data-ql-whats-new-dismiss")).toBe(true);
        act(() => (focused as HTMLElement).click());
        await settle();
        expect(document.querySelector("[data-ql-whats-new]")).toBeNull();
      }
      expect(document.activeElement?.closest(".cm-editor")).not.toBeNull();
    } finally {
      fake.remove();
    }
  });
});
