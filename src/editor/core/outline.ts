// The current document's headings, published for the outline panel and the
// editor's floating outline.
import { ViewPlugin, type EditorView, type ViewUpdate } from "@codemirror/view";
import { create } from "zustand";
import type { HeadingEntry } from "../syntax/headingEntry";
import { headingIndexOf } from "../syntax/headingIndex";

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

    constructor(readonly view: EditorView) {
      // Found before the first frame, a long document's too (a scan of its text, a few ms a
      // megabyte): the floating outline and the outline panel come with the text, not after it.
      this.publish();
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
      if (owner !== this) return;
      owner = null;
      useOutlineItems.getState().clear();
    }
  },
);
