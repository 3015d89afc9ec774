import { act, cleanup, fireEvent, render } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { AGENT, registerCommand } from "../commands";
import { TabStrip, type PanelTabItem } from "./TabStrip";

const ran: string[] = [];
registerCommand({ id: "test.select", title: () => "Select", group: "view", agent: AGENT.gesture, run: (ctx) => void ran.push("select " + ctx.path) });
registerCommand({ id: "test.close", title: () => "Close", group: "view", agent: AGENT.gesture, run: (ctx) => void ran.push("close " + ctx.path) });

afterEach(() => {
  cleanup();
  ran.length = 0;
  vi.restoreAllMocks();
});

const items: PanelTabItem[] = ["a.png", "b.png", "c.png"].map((k) => ({
  key: k,
  label: k,
  title: "/img/" + k,
  select: { id: "test.select", ctx: { path: k } },
  close: { id: "test.close", ctx: { path: k }, title: "Close image" },
}));

/** A strip of the given width whose labels each measure 40 px. */
function strip(width: number) {
  vi.spyOn(HTMLElement.prototype, "clientWidth", "get").mockImplementation(function (this: HTMLElement) {
    return this.hasAttribute("data-ql-tabstrip") ? width : 0;
  });
  vi.spyOn(HTMLElement.prototype, "getBoundingClientRect").mockImplementation(function (this: HTMLElement) {
    const w = this.hasAttribute("data-ql-tab-measure") ? 40 : 0;
    return { width: w, height: 0, left: 0, top: 0, right: w, bottom: 0, x: 0, y: 0, toJSON() {} } as DOMRect;
  });
  render(<TabStrip items={items} selected="b.png" />);
}

const shown = () =>
  [...document.querySelectorAll<HTMLElement>("[data-ql-tab]")].map((t) => [t.getAttribute("data-ql-tab"), t.style.width, !!t.querySelector("[data-ql-tab-close]")]);

describe("panel tab strip", () => {
  it.each([
    [300, [["a.png", "76px", true], ["b.png", "76px", true], ["c.png", "76px", true]], false],
    [200, [["a.png", "52px", false], ["b.png", "76px", true], ["c.png", "52px", false]], false],
    [150, [["b.png", "76px", true]], true],
  ])("%d px", (width, want, overflow) => {
    strip(width);
    expect(shown()).toEqual(want);
    expect(!!document.querySelector("[data-ql-tab-overflow]")).toBe(overflow);
  });

  it("the close button closes without selecting; the overflow menu lists every tab", () => {
    strip(150);
    act(() => fireEvent.click(document.querySelector("[data-ql-tab-close]")!));
    expect(ran).toEqual(["close b.png"]);
    act(() => fireEvent.click(document.querySelector("[data-ql-tab-overflow]")!));
    const menu = [...document.querySelectorAll(".ql-tab-overflow-menu [role=menuitemcheckbox]")];
    expect(menu.map((m) => [m.textContent, m.getAttribute("aria-checked")])).toEqual([
      ["a.png", "false"],
      ["b.png", "true"],
      ["c.png", "false"],
    ]);
    act(() => fireEvent.click(menu[2]));
    expect(ran).toEqual(["close b.png", "select c.png"]);
  });
});
