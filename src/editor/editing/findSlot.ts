// The find panel in every editor: the search state and its keys come with the editor, the panel's
// own code after the editor's first frame. Opened before that code has come, the panel shows its
// query field at once and hands it over when the code arrives, so the first find key works and
// nothing typed meanwhile is lost.
import { closeSearchPanel, findNext, findPrevious, getSearchQuery, openSearchPanel, search } from "@codemirror/search";
import type { EditorView, Panel, ViewUpdate } from "@codemirror/view";
import { report } from "../../call/call";
import { fillEditorSlot } from "../core/state";
import { FIELD_CLASS, findTheme, PANEL_CLASS } from "./findLook";

type FindModule = typeof import("./findPanel");

let loaded: FindModule | null = null;
let loading: Promise<FindModule> | null = null;

/** Loads the panel's code once; a failed load is tried again at the next call. */
export function loadFindPanel(): Promise<FindModule> {
  loading ??= import("./findPanel").then(
    (m) => (loaded = m),
    (e) => {
      loading = null;
      throw e;
    },
  );
  return loading;
}

/** The panel opened before its code came: a query field, which the panel takes over once it has come. */
class EarlyFindPanel implements Panel {
  dom = document.createElement("div");
  top = true;
  private field = document.createElement("input");
  private panel: Panel | null = null;
  private live = true;
  // Enter pressed meanwhile: the step the panel takes once it has come.
  private step: typeof findNext | null = null;

  constructor(private view: EditorView) {
    this.dom.className = PANEL_CLASS;
    this.field.className = FIELD_CLASS;
    this.field.value = getSearchQuery(view.state).search;
    this.field.setAttribute("main-field", "true");
    this.field.addEventListener("keydown", this.keydown);
    this.dom.append(this.field);
    loadFindPanel().then(
      (m) => this.arrived(m),
      (e) => report(e, { onError: "log" }, "find panel"),
    );
  }

  private keydown = (e: KeyboardEvent) => {
    if (e.isComposing) return;
    if (e.key === "Escape") {
      e.preventDefault();
      closeSearchPanel(this.view);
      this.view.contentDOM.focus({ preventScroll: true });
    } else if (e.key === "Enter") {
      e.preventDefault();
      this.step = e.shiftKey ? findPrevious : findNext;
    }
  };

  private arrived(m: FindModule) {
    if (!this.live) return;
    this.field.removeEventListener("keydown", this.keydown);
    this.panel = new m.FindPanel(this.view, { dom: this.dom, searchField: this.field });
    if (this.step) this.step(this.view);
  }

  mount() {
    this.field.focus();
    this.field.select();
  }

  update(update: ViewUpdate) {
    this.panel?.update?.(update);
  }

  destroy() {
    this.live = false;
    this.panel?.destroy?.();
  }
}

fillEditorSlot("findPanel", () => [
  search({
    top: true,
    literal: true,
    createPanel: (view) => (loaded ? new loaded.FindPanel(view) : new EarlyFindPanel(view)),
  }),
  findTheme,
]);

/** Opens the find panel with the query field focused. */
export function openFind(view: EditorView): void {
  openSearchPanel(view);
}
