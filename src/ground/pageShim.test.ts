import { readFileSync } from "node:fs";
import path from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";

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
