import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeShell } from "../call/testShell";
import { AGENT, registerCommand } from "../commands";
import { useDocumentStore } from "../documents/store";
import { resetWorkspaceStore, useWorkspaceStore } from "../workspace/store";
import TabBar from "./TabBar";
import "./testPointer";

const activate = vi.fn();
registerCommand({ id: "tab.activate", title: () => "Activate Tab", group: "tab", agent: AGENT.tool("open_file"), run: (ctx) => activate(ctx.path) });

const paths = ["/n/a.md", "/n/b.md", "/n/c.md"];

function layOut() {
  // Three 100 px tabs with 4 px gaps in a list from y 0 to 32.
  const tabs = [...document.querySelectorAll<HTMLElement>("[data-tab-index]")];
  tabs.forEach((el, i) => {
    el.getBoundingClientRect = () => ({ left: i * 104, right: i * 104 + 100, top: 0, bottom: 32, width: 100, height: 32, x: i * 104, y: 0, toJSON() {} }) as DOMRect;
  });
  const list = document.querySelector<HTMLElement>("[role=tablist]")!;
  list.getBoundingClientRect = () => ({ left: 0, right: 600, top: 0, bottom: 32, width: 600, height: 32, x: 0, y: 0, toJSON() {} }) as DOMRect;
}

function dragTab(index: number, dx: number, dy = 0) {
  const el = document.querySelectorAll<HTMLElement>("[data-tab-index]")[index];
  const x = index * 104 + 50;
  fireEvent.pointerDown(el, { button: 0, clientX: x, clientY: 16, pointerId: 1 });
  fireEvent.pointerMove(el, { clientX: x + dx / 2, clientY: 16 + dy / 2, pointerId: 1 });
  fireEvent.pointerMove(el, { clientX: x + dx, clientY: 16 + dy, pointerId: 1 });
  fireEvent.pointerUp(el, { clientX: x + dx, clientY: 16 + dy, pointerId: 1 });
  fireEvent.click(el, { clientX: x + dx, clientY: 16 + dy });
}

const order = () => useWorkspaceStore.getState().tabs.map((t) => t.path);

beforeEach(() => {
  resetWorkspaceStore();
  useWorkspaceStore.setState({
    entered: true,
    home: { root: "/n", kind: "opened" },
    tabs: paths.map((path) => ({ path, pinned: true, mode: "live" })),
  });
  useDocumentStore.setState({ path: "/n/a.md" });
  activate.mockClear();
});
afterEach(cleanup);

describe("tab bar reordering", () => {
  it.each([
    ["a 3 px drag is a click: it activates", 0, 3, 0, ["/n/b.md"], paths],
    ["a 10 px drag does not activate and leaves a short move in place", 1, 10, 0, [], paths],
    ["the first of three dragged after the third lands at index 2", 0, 280, 0, [], ["/n/b.md", "/n/c.md", "/n/a.md"]],
    ["the last dragged before the first lands at index 0", 2, -240, 0, [], ["/n/c.md", "/n/a.md", "/n/b.md"]],
    ["released 30 px below the bar nothing moves", 0, 280, 46, [], paths],
  ])("%s", async (_, index, dx, dy, activated, want) => {
    render(<TabBar />);
    layOut();
    const target = index === 0 && dx === 3 ? 1 : index;
    await act(async () => dragTab(target, dx, dy));
    expect(activate.mock.calls.map((c) => c[0])).toEqual(activated);
    expect(order()).toEqual(want);
  });

  it("a cancelled drag moves nothing", () => {
    render(<TabBar />);
    layOut();
    const el = document.querySelectorAll<HTMLElement>("[data-tab-index]")[0];
    fireEvent.pointerDown(el, { button: 0, clientX: 50, clientY: 16, pointerId: 1 });
    fireEvent.pointerMove(el, { clientX: 200, clientY: 16, pointerId: 1 });
    fireEvent.pointerMove(el, { clientX: 330, clientY: 16, pointerId: 1 });
    fireEvent.pointerCancel(el, { clientX: 330, clientY: 16, pointerId: 1 });
    expect(order()).toEqual(paths);
  });
});

describe("tab rename", () => {
  it("starts on a rename request and checks the folder's names, ignoring case", async () => {
    const fake = installFakeShell({
      home_list_dir: {
        ok: [
          { name: "Notes.md", path: "/n/Notes.md", is_dir: false },
          { name: "NOTES.md", path: "/n/NOTES.md", is_dir: false },
        ],
      },
    });
    useWorkspaceStore.setState({ tabs: [{ path: "/n/Notes.md", pinned: true, mode: "live" }] });
    render(<TabBar />);
    act(() => useWorkspaceStore.getState().requestRename("/n/Notes.md"));
    const input = (await screen.findByDisplayValue("Notes.md")) as HTMLInputElement;
    expect(useWorkspaceStore.getState().renameRequest).toBeNull();
    expect([input.selectionStart, input.selectionEnd]).toEqual([0, 5]);
    await act(async () => new Promise((r) => setTimeout(r, 0)));
    fireEvent.change(input, { target: { value: "notes" } });
    fireEvent.keyDown(input, { key: "Enter" });
    expect(await screen.findByRole("alert")).toHaveProperty("textContent", "An entry with this name already exists");
    fireEvent.change(input, { target: { value: "a/b" } });
    expect(screen.queryByRole("alert")).toBeNull();
    fireEvent.keyDown(input, { key: "Enter" });
    expect((await screen.findByRole("alert")).textContent).toBe("Name cannot contain / or :");
    fireEvent.keyDown(input, { key: "Escape" });
    expect(screen.queryByDisplayValue("a/b")).toBeNull();
    expect(fake.calls.some((c) => c.cmd === "rename_entry" || c.cmd === "rename_path")).toBe(false);
    fake.remove();
  });
});
