// The current document's headings, published for the outline panel and the
// editor's floating outline.
import { ViewPlugin, type EditorView, type ViewUpdate } from "@codemirror/view";
import { create } from "zustand";
import { afterNextPaint } from "./afterPaint";
import { headingIndexOf, headingIndexReady, type HeadingEntry } from "./headings";

export const OUTLINE_REFRESH_MS = 120;

interface OutlineItems {
  items: HeadingEntry[];
  set(items: HeadingEntry[]): void;
  clear(): void;
}

export const useOutlineItems = create<OutlineItems>((set, get) => ({
  items: [],
  set: (items) => set({ items }),
  clear: () => {
    if (get().items.length) set({ items: [] });
  },
}));

// The plugin that last set the store; only it clears the store when it goes.
let owner: object | null = null;

/** Sets the outline on creation, 120 ms after the typing pauses, and clears it when the editor goes. */
export const outlineItemsPlugin = ViewPlugin.fromClass(
  class {
    timer: ReturnType<typeof setTimeout> | null = null;
    cancelLater: (() => void) | null = null;

    constructor(readonly view: EditorView) {
      // A long document's headings are found once it is on screen, not before its first frame.
      if (headingIndexReady(view.state)) this.publish();
      else {
        // Meanwhile the document left shows no headings of its own.
        owner = this;
        useOutlineItems.getState().clear();
        this.cancelLater = afterNextPaint(() => {
          this.cancelLater = null;
          if (this.timer === null) this.publish();
        });
      }
    }

    publish() {
      owner = this;
      useOutlineItems.getState().set(headingIndexOf(this.view.state));
    }

    update(update: ViewUpdate) {
      if (!update.docChanged) return;
      if (this.timer !== null) clearTimeout(this.timer);
      this.timer = setTimeout(() => {
        this.timer = null;
        this.publish();
      }, OUTLINE_REFRESH_MS);
    }

    destroy() {
      if (this.timer !== null) clearTimeout(this.timer);
      this.timer = null;
      this.cancelLater?.();
      this.cancelLater = null;
      if (owner !== this) return;
      owner = null;
      useOutlineItems.getState().clear();
    }
  },
);
