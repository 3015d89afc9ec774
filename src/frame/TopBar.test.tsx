import { act, cleanup, fireEvent, render } from "@testing-library/react";
import { afterEach, beforeAll, describe, expect, it } from "vitest";
import { installFakeShell } from "../call/testShell";
import { resetNotices, useNotices } from "../call/notices";
import { useDesktopFeatures } from "../ground/desktopFeatures";
import { registerAppCommands } from "./commands/register";
import { soloMode } from "../editor/host/MainEditor";
import { resetWorkspaceStore, useWorkspaceStore } from "../workspace/store";
import { panelById } from "../ground/panelModel";
import { captionText, DevBadge, regionSwitchTitle, TrailingControls } from "./TopBar";

let fake: ReturnType<typeof installFakeShell> | null = null;
beforeAll(() => {
  Object.defineProperty(navigator, "platform", { value: "Linux x86_64", configurable: true });
  registerAppCommands(soloMode);
});
afterEach(() => {
  cleanup();
  resetNotices();
  useDesktopFeatures.setState({ windowPlacement: null });
  resetWorkspaceStore();
  fake?.remove();
  fake = null;
});

const controls = () =>
  [...document.querySelectorAll("button")].map((b) =>
    b.hasAttribute("data-ql-pin") ? "pin" : (b.getAttribute("data-ql-region-switch") ?? b.getAttribute("aria-label")),
  );
const menu = () => [...document.querySelectorAll("[role=menu] [role^=menuitem]")].map((b) => b.textContent);

describe("trailing controls of the top bar", () => {
  it("compact inside the shell: the pin and the more menu with the folded tools, then the panels", () => {
    fake = installFakeShell();
    render(<TrailingControls compact mode="live" next="source" budget={0} />);
    expect(controls()).toEqual(["pin", "more"]);
    expect(document.querySelector("[data-ql-region-switch=more]")!.getAttribute("data-tip")).toBe("More");
    act(() => fireEvent.click(document.querySelector("[data-ql-region-switch=more]")!));
    expect(menu()).toEqual(["Command Palette", "Switch to source mode", "Settings", "Mini window / restore", "Viewer"]);
  });

  it("full inside the shell: palette, mode, settings, pin and the viewer switch, no more button", () => {
    fake = installFakeShell();
    useWorkspaceStore.setState({ regions: { left: { docked: true, open: ["home", "files", "outline"] }, right: { docked: true, open: ["viewer"] }, folded: [] } });
    render(<TrailingControls compact={false} mode="reading" next="live" budget={516} />);
    expect(controls()).toEqual(["Command Palette Ctrl+P", "Switch to editing mode", "Settings", "pin", "viewer"]);
    const viewer = document.querySelector("[data-ql-region-switch=viewer]")!;
    expect([viewer.getAttribute("aria-pressed"), viewer.getAttribute("data-tip")]).toEqual(["true", "Close Viewer"]);
  });

  it("where the display allows no placing, the pin and the mini window say why and ask nothing of the window", () => {
    fake = installFakeShell();
    useDesktopFeatures.setState({ windowPlacement: false });
    render(<TrailingControls compact mode="live" next="source" budget={0} />);
    const pin = document.querySelector("[data-ql-pin]")!;
    expect([pin.getAttribute("aria-disabled"), pin.getAttribute("data-tip")]).toEqual([
      "true",
      "Wayland does not let a program keep its own window on top",
    ]);
    act(() => fireEvent.click(pin));
    expect(useNotices.getState().notices.map((n) => n.msg)).toEqual(["Wayland does not let a program keep its own window on top"]);
    act(() => fireEvent.click(document.querySelector("[data-ql-region-switch=more]")!));
    const mini = [...document.querySelectorAll("[role=menu] [role^=menuitem]")].find((b) => b.textContent === "Mini window / restore")!;
    expect(mini.getAttribute("aria-disabled")).toBe("true");
    expect(fake.calls.filter((c) => c.cmd.startsWith("plugin:window|"))).toEqual([]);
  });

  it("outside the shell the window controls are left out", () => {
    render(<TrailingControls compact mode="live" next="source" budget={0} />);
    expect(controls()).toEqual(["more"]);
    act(() => fireEvent.click(document.querySelector("[data-ql-region-switch=more]")!));
    expect(menu()).toEqual(["Command Palette", "Switch to source mode", "Viewer"]);
  });
});

describe("captions and switch tips", () => {
  it.each([
    [null, false, "", "Quillory"],
    [null, true, "/n/notes/", "notes"],
    ["/n/notes/a.md", true, "/n/notes", "a.md"],
  ])("%j in %j", (doc, entered, root, want) => {
    expect(captionText(doc, entered, root)).toBe(want);
  });

  it("a reveal panel that is shown has no key in its tip; a closed viewer has none to show", () => {
    expect(regionSwitchTitle(panelById("viewer")!, false)).toBe("Open Viewer");
    expect(regionSwitchTitle(panelById("intercom")!, true)).toBe("Close agent sidebar");
    expect(regionSwitchTitle(panelById("intercom")!, false)).toBe("Open agent sidebar Shift+Ctrl+A");
  });
});

describe("the development badge", () => {
  it("shows the stripe and the badge on the dev channel only", async () => {
    fake = installFakeShell({ app_channel: { ok: { channel: "dev", productName: "Quillory" } } });
    render(<DevBadge />);
    await act(() => new Promise((r) => setTimeout(r, 0)));
    expect(document.querySelector("[data-ql-dev-stripe]")).not.toBeNull();
    expect(document.querySelector("[data-ql-dev-badge]")?.getAttribute("aria-label")).toBe(
      "Dev channel build — separate socket/identity from the installed release",
    );
    expect(fake.calls.filter((c) => c.cmd === "app_channel")).toHaveLength(1);
  });
});
