// @vitest-environment jsdom
import "../core/testDom";
import { getSearchQuery, openSearchPanel } from "@codemirror/search";
import { EditorView } from "@codemirror/view";
import { afterEach, describe, expect, it } from "vitest";
import { createEditorState } from "../core/state";
import { loadFindPanel } from "./findSlot";

const views: EditorView[] = [];
afterEach(() => views.splice(0).forEach((v) => v.destroy()));

function editor(doc: string): EditorView {
  const view = new EditorView({ state: createEditorState({ doc }), parent: document.body });
  views.push(view);
  return view;
}

const panelOf = (view: EditorView) => view.dom.querySelector<HTMLElement>(".ql-find-panel");
const key = (el: HTMLElement, k: string) => el.dispatchEvent(new KeyboardEvent("keydown", { key: k, bubbles: true }));

describe("the find panel opened before its code has come", () => {
  it("takes keys at once and hands the field, its text and a pressed Enter to the panel when it comes", async () => {
    const view = editor("cat cat cat");
    // Opened and closed before the code comes: nothing is left of it.
    openSearchPanel(view);
    key(panelOf(view)!.querySelector("input")!, "Escape");
    expect(panelOf(view)).toBeNull();
    expect(document.activeElement).toBe(view.contentDOM);

    openSearchPanel(view);
    const early = panelOf(view)!.querySelector("input")!;
    expect(document.activeElement).toBe(early);
    expect(panelOf(view)!.querySelector(".ql-find-count")).toBeNull();
    early.value = "cat";
    key(early, "Enter");
    expect(view.state.doc.toString()).toBe("cat cat cat");

    await loadFindPanel();
    const panel = panelOf(view)!;
    const [find, replace] = panel.querySelectorAll<HTMLInputElement>("input.ql-find-input");
    expect(find).toBe(early);
    expect(find.value).toBe("cat");
    expect(replace).toBeDefined();
    expect(document.activeElement).toBe(find);
    expect(getSearchQuery(view.state).search).toBe("cat");
    expect(view.state.selection.main).toMatchObject({ from: 0, to: 3 });

    // Once the code is there, a panel opens whole.
    const later = editor("dog");
    openSearchPanel(later);
    expect(panelOf(later)!.querySelector(".ql-find-count")).not.toBeNull();
  });
});
