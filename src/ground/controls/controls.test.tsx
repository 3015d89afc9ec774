import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { useState } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { Button, IconButton } from "./Button";
import { confirmPrompt, PendingConfirm } from "./Confirm";
import { dismissDepth, dismissTopLayer, isModalOpen, pushDismissible } from "./dismiss";
import { clampIntoView, ContextMenu, menuAnchorBelow, type MenuItem } from "./Menu";
import { ModalFrame } from "./Modal";
import { Toggle } from "./Toggle";
import { installTooltips, tooltipPlacement, tooltipProps } from "./tooltips";

afterEach(() => {
  cleanup();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

const esc = () => fireEvent.keyDown(window, { key: "Escape" });

describe("buttons", () => {
  it("carry the state layer, their weight, and a tooltip that names an icon button", () => {
    render(
      <>
        <Button weight="solid" tip="Runs it">Go</Button>
        <IconButton icon="close" title="Dismiss" active />
      </>,
    );
    const go = screen.getByRole("button", { name: "Go" });
    expect(go.className).toContain("ql-state");
    expect(go.getAttribute("data-weight")).toBe("solid");
    expect(go.getAttribute("aria-description")).toBe("Runs it");
    const x = screen.getByRole("button", { name: "Dismiss" });
    expect(x.getAttribute("data-tip")).toBe("Dismiss");
    expect(x.getAttribute("aria-pressed")).toBe("true");
    expect(x.getAttribute("data-weight")).toBe("ghost");
    expect(x.querySelector("svg")?.getAttribute("aria-hidden")).toBe("true");
  });

  it("tooltipProps name the control or describe it", () => {
    expect(tooltipProps("T", { name: true })).toEqual({ "data-tip": "T", "aria-label": "T" });
    expect(tooltipProps("T")).toEqual({ "data-tip": "T", "aria-description": "T" });
  });

  it("a toggle is a switch that reports the opposite value", () => {
    const onChange = vi.fn();
    render(<Toggle checked={false} onChange={onChange} ariaLabel="Check spelling" />);
    const sw = screen.getByRole("switch", { name: "Check spelling" });
    expect(sw.getAttribute("aria-checked")).toBe("false");
    fireEvent.click(sw);
    expect(onChange).toHaveBeenCalledWith(true);
  });
});

describe("tooltip placement", () => {
  const view = { width: 800, height: 600 };
  const tip = { width: 100, height: 20 };
  it.each([
    ["below and centred", { left: 100, top: 100, width: 40, height: 20 }, { x: 70, y: 126, side: "below" }],
    ["above at the bottom edge", { left: 100, top: 570, width: 40, height: 24 }, { x: 70, y: 544, side: "above" }],
    ["shifted left at the right edge", { left: 780, top: 100, width: 20, height: 20 }, { x: 694, y: 126, side: "below" }],
    ["kept off the left edge", { left: 0, top: 100, width: 10, height: 20 }, { x: 6, y: 126, side: "below" }],
  ])("%s", (_what, source, out) => {
    expect(tooltipPlacement(source, tip, view)).toEqual(out);
  });
});

describe("the shared tooltip", () => {
  let uninstall: () => void;
  beforeEach(() => {
    vi.useFakeTimers();
    uninstall = installTooltips(document);
  });
  afterEach(() => uninstall());

  const tooltip = () => document.querySelector<HTMLElement>("[data-ql-tooltip]")!;

  it("waits 300 ms on a first hover, then shows the next one at once", () => {
    render(
      <>
        <button data-tip="First">a</button>
        <button data-tip="Second">b</button>
        <span>plain</span>
      </>,
    );
    fireEvent.pointerOver(screen.getByText("a"));
    vi.advanceTimersByTime(299);
    expect(tooltip().hidden).toBe(true);
    vi.advanceTimersByTime(1);
    expect(tooltip().hidden).toBe(false);
    expect(tooltip().textContent).toBe("First");
    expect(tooltip().getAttribute("role")).toBe("tooltip");
    fireEvent.pointerOut(screen.getByText("a"), { relatedTarget: screen.getByText("b") });
    fireEvent.pointerOver(screen.getByText("b"));
    expect(tooltip().textContent).toBe("Second");
    fireEvent.pointerOver(screen.getByText("plain"));
    expect(tooltip().hidden).toBe(true);
    vi.advanceTimersByTime(600);
    fireEvent.pointerOver(screen.getByText("a"));
    expect(tooltip().hidden).toBe(true);
  });

  it("is hidden by a press and renders its text as text", () => {
    render(<button data-tip="<img src=x onerror=alert(1)>">a</button>);
    fireEvent.pointerOver(screen.getByText("a"));
    vi.advanceTimersByTime(300);
    expect(tooltip().querySelector("img")).toBeNull();
    expect(tooltip().textContent).toBe("<img src=x onerror=alert(1)>");
    fireEvent.pointerDown(window);
    expect(tooltip().hidden).toBe(true);
  });

  it("Escape hides the tooltip first, then closes the menu under it, and the focus returns", () => {
    function Host() {
      const [open, setOpen] = useState(false);
      return (
        <>
          <button onClick={() => setOpen(true)}>opener</button>
          {open ? (
            <ContextMenu
              x={10}
              y={10}
              onClose={() => setOpen(false)}
              items={[{ label: "Rename", onSelect: () => {} }]}
            />
          ) : null}
        </>
      );
    }
    render(<Host />);
    const opener = screen.getByText("opener");
    opener.focus();
    fireEvent.click(opener);
    const item = screen.getByRole("menuitem", { name: "Rename" });
    item.setAttribute("data-tip", "Rename the file");
    item.focus();
    fireEvent.pointerOver(item);
    vi.advanceTimersByTime(300);
    expect(tooltip().hidden).toBe(false);
    act(() => esc());
    expect(tooltip().hidden).toBe(true);
    expect(screen.queryByRole("menu")).not.toBeNull();
    act(() => esc());
    expect(screen.queryByRole("menu")).toBeNull();
    expect(document.activeElement).toBe(opener);
  });
});

describe("the dismiss stack", () => {
  it("Escape dismisses the newest layer and passes on when there is none", () => {
    const order: string[] = [];
    const offA = pushDismissible({ modal: true, dismiss: () => order.push("a") });
    const offB = pushDismissible({ dismiss: () => order.push("b") });
    expect(isModalOpen()).toBe(true);
    const outer = vi.fn();
    window.addEventListener("keydown", outer);
    esc();
    expect(order).toEqual(["b"]);
    expect(outer).not.toHaveBeenCalled();
    offB();
    offA();
    expect(isModalOpen()).toBe(false);
    esc();
    expect(outer).toHaveBeenCalledTimes(1);
    window.removeEventListener("keydown", outer);
  });

  it("an Escape while an input method composes is left to it", () => {
    const dismiss = vi.fn();
    const off = pushDismissible({ dismiss });
    fireEvent.keyDown(window, { key: "Escape", isComposing: true });
    expect(dismiss).not.toHaveBeenCalled();
    off();
  });

  it("dismissTopLayer skips transient layers", () => {
    const seen: string[] = [];
    const offA = pushDismissible({ dismiss: () => seen.push("dialog") });
    const offT = pushDismissible({ transient: true, dismiss: () => seen.push("tooltip") });
    expect(dismissTopLayer()).toBe(true);
    expect(seen).toEqual(["dialog"]);
    offT();
    offA();
    expect(dismissDepth()).toBe(0);
    expect(dismissTopLayer()).toBe(false);
  });

  it("hands the focus back only when it was lost or inside the layer", () => {
    document.body.innerHTML = "<button id=a>a</button><div id=layer><button id=in>in</button></div><button id=b>b</button>";
    const a = document.getElementById("a")!;
    a.focus();
    const layer = document.getElementById("layer")!;
    const off1 = pushDismissible({ dismiss: () => {}, element: () => layer });
    document.getElementById("in")!.focus();
    off1();
    expect(document.activeElement).toBe(a);
    const off2 = pushDismissible({ dismiss: () => {}, element: () => layer });
    document.getElementById("b")!.focus();
    off2();
    expect(document.activeElement?.id).toBe("b");
    document.body.innerHTML = "";
  });
});

describe("menus", () => {
  it("anchor below a rectangle and stay 4 px inside the window", () => {
    expect(menuAnchorBelow({ left: 30, bottom: 50 })).toEqual({ x: 30, y: 54 });
    expect(clampIntoView(790, 590, { width: 150, height: 100 }, { width: 800, height: 600 })).toEqual({ x: 646, y: 496 });
    expect(clampIntoView(-20, -5, { width: 50, height: 50 }, { width: 800, height: 600 })).toEqual({ x: 4, y: 4 });
  });

  it("closes before running the choice, marks checkbox items and keeps disabled ones inert", () => {
    const order: string[] = [];
    const items: MenuItem[] = [
      { label: "Pin", active: true, onSelect: () => order.push("pin") },
      { separator: true },
      { label: "Delete", danger: true, disabled: "The open folder itself can't be deleted here", onSelect: () => order.push("del") },
    ];
    render(<ContextMenu x={0} y={0} items={items} onClose={() => order.push("close")} />);
    const pin = screen.getByRole("menuitemcheckbox", { name: "Pin" });
    expect(pin.getAttribute("aria-checked")).toBe("true");
    const del = screen.getByRole("menuitem", { name: "Delete" });
    expect(del.getAttribute("data-tip")).toBe("The open folder itself can't be deleted here");
    fireEvent.click(del);
    expect(order).toEqual([]);
    fireEvent.click(pin);
    expect(order).toEqual(["close", "pin"]);
  });

  it("closes on a press outside it and outside its trigger", () => {
    const onClose = vi.fn();
    render(
      <>
        <button>outside</button>
        <ContextMenu x={0} y={0} items={[{ label: "A", onSelect: () => {} }]} onClose={onClose} />
      </>,
    );
    fireEvent.pointerDown(screen.getByRole("menuitem"));
    expect(onClose).not.toHaveBeenCalled();
    fireEvent.pointerDown(screen.getByText("outside"));
    expect(onClose).toHaveBeenCalledTimes(1);
  });
});

describe("modal frame and confirmation", () => {
  it("a press on the scrim itself calls onScrimPress; presses inside do not", () => {
    const onScrimPress = vi.fn();
    render(
      <ModalFrame onScrimPress={onScrimPress}>
        <p>inside</p>
      </ModalFrame>,
    );
    fireEvent.pointerDown(screen.getByText("inside"));
    expect(onScrimPress).not.toHaveBeenCalled();
    fireEvent.pointerDown(document.querySelector("[data-ql-modal]")!);
    expect(onScrimPress).toHaveBeenCalledTimes(1);
    expect(isModalOpen()).toBe(true);
  });

  it("a second prompt answers the first no; the scrim does not close it, Escape cancels", async () => {
    render(<PendingConfirm />);
    let first!: Promise<boolean>;
    act(() => {
      first = confirmPrompt({ message: "Move a.md to the Trash?", confirmLabel: "Delete" });
    });
    expect(document.activeElement?.textContent).toBe("Cancel");
    let second!: Promise<boolean>;
    act(() => {
      second = confirmPrompt({ message: "Move b.md to the Trash?", detail: "/home/u/b.md", confirmLabel: "Delete" });
    });
    expect(await first).toBe(false);
    expect(document.querySelector("[data-ql-confirm]")?.textContent).toContain("Move b.md to the Trash?");
    fireEvent.pointerDown(document.querySelector("[data-ql-modal]")!);
    expect(document.querySelector("[data-ql-confirm]")).not.toBeNull();
    act(() => esc());
    expect(await second).toBe(false);
    expect(document.querySelector("[data-ql-confirm]")).toBeNull();
    let third!: Promise<boolean>;
    act(() => {
      third = confirmPrompt({ message: "Quit?", confirmLabel: "Quit" });
    });
    act(() => fireEvent.click(screen.getByRole("button", { name: "Quit" })));
    expect(await third).toBe(true);
  });
});

describe("a modal dialog and the keyboard", () => {
  const tab = (shiftKey = false) => fireEvent.keyDown(document.activeElement ?? window, { key: "Tab", shiftKey });
  function Host({ open, onClose, second }: { open: boolean; onClose: () => void; second?: boolean }) {
    return (
      <>
        <button id="behind">behind</button>
        <textarea id="editor" />
        {open ? (
          <ModalFrame onDismiss={onClose}>
            <input id="field" autoFocus />
            <button id="disabled" disabled>
              off
            </button>
            <button id="skip" tabIndex={-1}>
              skip
            </button>
            <button id="last">last</button>
          </ModalFrame>
        ) : null}
        {second ? (
          <ModalFrame onDismiss={onClose}>
            <button id="other" autoFocus>
              other
            </button>
          </ModalFrame>
        ) : null}
      </>
    );
  }

  it("Tab and Shift+Tab wrap inside the dialog and never reach what is behind it", () => {
    render(<Host open onClose={() => {}} />);
    expect(document.activeElement?.id).toBe("field");
    const seen: string[] = [];
    for (let i = 0; i < 4; i++) {
      tab();
      seen.push(document.activeElement!.id);
    }
    expect(seen).toEqual(["last", "field", "last", "field"]);
    tab(true);
    expect(document.activeElement?.id).toBe("last");
    // The focus put behind the dialog by a click comes back in at the first stop.
    act(() => document.getElementById("behind")!.focus());
    tab();
    expect(document.activeElement?.id).toBe("field");
  });

  it("a tooltip hidden as the focus leaves its control does not pull the focus back", () => {
    render(
      <>
        <button id="tipped">tipped</button>
        <button id="next">next</button>
      </>,
    );
    act(() => document.getElementById("tipped")!.focus());
    const hide = pushDismissible({ transient: true, dismiss: () => {} });
    // Between the blur and the focus, nothing has it.
    act(() => (document.activeElement as HTMLElement).blur());
    hide();
    expect(document.activeElement).toBe(document.body);
    act(() => document.getElementById("next")!.focus());
    expect(document.activeElement?.id).toBe("next");
  });

  it("a dialog that focuses none of its fields takes the focus itself; Tab goes on to its first control", () => {
    render(<button id="behind">behind</button>);
    act(() => document.getElementById("behind")!.focus());
    render(
      <ModalFrame>
        <button id="first">first</button>
        <button id="second">second</button>
      </ModalFrame>,
    );
    expect(document.activeElement?.getAttribute("role")).toBe("dialog");
    tab();
    expect(document.activeElement?.id).toBe("first");
    tab(true);
    expect(document.activeElement?.id).toBe("second");
  });

  it("Escape hands the focus back to where it was before the dialog took it, also after one dialog replaced another", () => {
    const { rerender } = render(<Host open={false} onClose={() => {}} />);
    act(() => document.getElementById("editor")!.focus());
    rerender(<Host open onClose={() => rerender(<Host open={false} onClose={() => {}} />)} />);
    expect(document.activeElement?.id).toBe("field");
    act(() => esc());
    expect(document.activeElement?.id).toBe("editor");
    // The palette runs a command that opens the settings: the second dialog mounts as the first goes.
    rerender(<Host open onClose={() => {}} />);
    expect(document.activeElement?.id).toBe("field");
    rerender(<Host open={false} second onClose={() => rerender(<Host open={false} onClose={() => {}} />)} />);
    expect(document.activeElement?.id).toBe("other");
    act(() => esc());
    expect(document.activeElement?.id).toBe("editor");
  });
});
