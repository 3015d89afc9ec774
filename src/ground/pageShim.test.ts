import { readFileSync } from "node:fs";
import path from "node:path";
import { afterAll, afterEach, beforeAll, describe, expect, it, vi } from "vitest";

const shim = readFileSync(path.resolve(__dirname, "../../native/shell/gtk/page_shim.js"), "utf8");
const sent: string[] = [];

beforeAll(() => {
  (window as unknown as { webkit: unknown }).webkit = {
    messageHandlers: {
      quillory: {
        postMessage: (text: string) => {
          sent.push(JSON.parse(text).cmd);
          return Promise.resolve(JSON.stringify({ ok: null }));
        },
      },
    },
  };
  new Function(shim)();
});

afterAll(() => {
  delete (window as unknown as { webkit?: unknown }).webkit;
});

function press(el: Element, type = "mousedown", detail = 1) {
  sent.length = 0;
  el.dispatchEvent(new MouseEvent(type, { bubbles: true, button: 0, detail }));
  return [...sent];
}

describe("the window-drag attribute of the page shim", () => {
  it("drags only when the pressed element itself carries it", () => {
    document.body.innerHTML = `
      <header data-ql-drag-region="">
        <div data-ql-drag-region="" id="part"><span id="caption-text">notes.md</span></div>
        <div role="tab" id="tab"><span id="label">a.md</span></div>
        <button id="button">x</button>
      </header>`;
    const $ = (id: string) => document.getElementById(id)!;
    expect(press(document.querySelector("header")!)).toEqual(["plugin:window|start_dragging"]);
    expect(press($("part"))).toEqual(["plugin:window|start_dragging"]);
    for (const id of ["tab", "label", "button", "caption-text"]) expect(press($(id))).toEqual([]);
  });

  it("a double click on a drag element maximizes or restores, not on its children", () => {
    expect(press(document.getElementById("part")!, "dblclick", 2)).toEqual(["plugin:window|internal_toggle_maximize"]);
    expect(press(document.getElementById("tab")!, "dblclick", 2)).toEqual([]);
    expect(press(document.getElementById("part")!, "mousedown", 2)).toEqual([]);
  });
});

describe("the quit's mark behind the keys", () => {
  const beforeQuit = (mark: number) =>
    (window as unknown as { __QUILLORY_BEFORE_QUIT__(mark: number, closing: boolean): Promise<boolean> }).__QUILLORY_BEFORE_QUIT__(mark, false);
  const key = (key: string, mods: boolean) =>
    new KeyboardEvent("keydown", { key, ctrlKey: mods, altKey: mods, shiftKey: mods, metaKey: mods, bubbles: true, cancelable: true });
  const turns = async () => {
    for (let i = 0; i < 10; i++) await Promise.resolve();
  };
  let marks = 0;
  afterEach(() => vi.useRealTimers());

  it.each(["F24", "Unidentified"])("%s with every modifier is the mark: the quit goes on when it comes, and the page never sees it", async (name) => {
    // The mark's own wait never runs out here: only the mark lets the quit go on.
    vi.useFakeTimers();
    let settled = false;
    void beforeQuit(++marks).then(() => (settled = true));
    const seen: string[] = [];
    const listener = (ev: KeyboardEvent) => seen.push(ev.key);
    window.addEventListener("keydown", listener);
    window.dispatchEvent(key("Unidentified", false));
    await turns();
    expect(settled).toBe(false);
    window.dispatchEvent(key(name, true));
    window.removeEventListener("keydown", listener);
    await turns();
    expect(settled).toBe(true);
    expect(seen).toEqual(["Unidentified"]);
  });
});
