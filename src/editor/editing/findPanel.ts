// The find-and-replace panel at the top of the editor: literal search, a
// match count, match case, and a replace row that read-only editors hide.
// Loaded after the editor's first frame (see findSlot).
import {
  closeSearchPanel,
  findNext,
  findPrevious,
  getSearchQuery,
  replaceAll,
  replaceNext,
  search,
  SearchQuery,
  setSearchQuery,
} from "@codemirror/search";
import type { Extension } from "@codemirror/state";
import { EditorView, runScopeHandlers, type Panel, type ViewUpdate } from "@codemirror/view";
import { translate } from "../../i18n";
import { controlButton, textButton } from "../core/glyphs";
import { countMatches } from "./findCount";
import { FIELD_CLASS, findTheme, PANEL_CLASS } from "./findLook";

export const COUNT_DELAY_MS = 120;

/** What a panel opened before this module came hands over: its element and its query field, maybe focused and typed in. */
export interface FindPanelStart {
  dom: HTMLElement;
  searchField: HTMLInputElement;
}

export class FindPanel implements Panel {
  dom: HTMLElement;
  top = true;
  private searchField: HTMLInputElement;
  private replaceField: HTMLInputElement;
  private count: HTMLElement;
  private caseButton: HTMLButtonElement;
  private replaceRow: HTMLElement;
  private caseSensitive: boolean;
  private composing = false;
  private total: number | undefined;
  private timer: ReturnType<typeof setTimeout> | null = null;
  private query: SearchQuery;

  constructor(
    private view: EditorView,
    start?: FindPanelStart,
  ) {
    this.query = getSearchQuery(view.state);
    this.caseSensitive = this.query.caseSensitive;
    const field = (placeholder: string, value: string, input = document.createElement("input")) => {
      input.className = FIELD_CLASS;
      input.placeholder = placeholder;
      input.value = value;
      input.addEventListener("input", () => {
        if (!this.composing) this.commit();
      });
      input.addEventListener("compositionstart", () => (this.composing = true));
      input.addEventListener("compositionend", () => {
        this.composing = false;
        this.commit();
      });
      input.addEventListener("keydown", (e) => this.keydown(e, input));
      return input;
    };
    const typed = start?.searchField;
    // Moved into its row, a field handed over keeps its caret and the focus; what was typed is the query.
    const focused = typed !== undefined && typed.ownerDocument.activeElement === typed;
    const caret = typed && ([typed.selectionStart, typed.selectionEnd, typed.selectionDirection ?? undefined] as const);
    this.searchField = field(translate("find.placeholder"), typed ? typed.value : this.query.search, typed);
    this.searchField.setAttribute("main-field", "true");
    this.replaceField = field(translate("find.replacePlaceholder"), this.query.replace);
    this.count = document.createElement("span");
    this.count.className = "ql-find-count";
    const refocus = (run: (v: EditorView) => boolean) => () => {
      run(this.view);
      this.searchField.focus();
    };
    const prev = controlButton({ glyph: "chevronUp", title: translate("find.previous"), className: "ql-find-button" });
    prev.addEventListener("click", refocus(findPrevious));
    const next = controlButton({ glyph: "chevronDown", title: translate("find.next"), className: "ql-find-button" });
    next.addEventListener("click", refocus(findNext));
    this.caseButton = textButton({ label: "Aa", title: translate("find.matchCase"), className: "ql-find-button" });
    this.caseButton.setAttribute("aria-pressed", String(this.caseSensitive));
    this.caseButton.addEventListener("click", () => {
      this.caseSensitive = !this.caseSensitive;
      this.caseButton.setAttribute("aria-pressed", String(this.caseSensitive));
      this.commit();
      this.searchField.focus();
    });
    const close = controlButton({ glyph: "close", title: translate("find.close"), className: "ql-find-button" });
    close.addEventListener("mousedown", (e) => e.preventDefault());
    close.addEventListener("click", () => this.close());
    const row = document.createElement("div");
    row.className = "ql-find-row";
    row.append(this.searchField, this.count, prev, next, this.caseButton, close);

    const replace = textButton({ label: translate("find.replace"), title: translate("find.replace"), className: "ql-find-button" });
    replace.addEventListener("click", () => replaceNext(this.view));
    const all = textButton({ label: translate("find.replaceAll"), className: "ql-find-button" });
    all.addEventListener("click", () => replaceAll(this.view));
    this.replaceRow = document.createElement("div");
    this.replaceRow.className = "ql-find-row ql-find-replace-row";
    this.replaceRow.append(this.replaceField, replace, all);
    this.replaceRow.hidden = view.state.readOnly;

    this.dom = start?.dom ?? document.createElement("div");
    this.dom.className = PANEL_CLASS;
    if (!typed) {
      this.dom.append(row, this.replaceRow);
      this.refresh();
      return;
    }
    this.dom.replaceChildren(row, this.replaceRow);
    if (focused && caret) {
      typed.focus();
      typed.setSelectionRange(...caret);
    }
    this.commit();
    this.query = getSearchQuery(view.state);
    this.refresh();
  }

  mount() {
    this.searchField.focus();
    this.searchField.select();
  }

  private close() {
    closeSearchPanel(this.view);
    this.view.contentDOM.focus({ preventScroll: true });
  }

  private keydown(e: KeyboardEvent, input: HTMLInputElement) {
    if (e.isComposing || this.composing) return;
    if (e.key === "Escape") {
      e.preventDefault();
      this.close();
    } else if (e.key === "Enter" && input === this.searchField) {
      e.preventDefault();
      (e.shiftKey ? findPrevious : findNext)(this.view);
    } else if (e.key === "Enter" && input === this.replaceField) {
      e.preventDefault();
      replaceNext(this.view);
    } else if (runScopeHandlers(this.view, e, "search-panel")) {
      e.preventDefault();
    }
  }

  private commit() {
    const query = new SearchQuery({
      search: this.searchField.value,
      replace: this.replaceField.value,
      caseSensitive: this.caseSensitive,
      literal: true,
    });
    if (!query.eq(getSearchQuery(this.view.state))) this.view.dispatch({ effects: setSearchQuery.of(query) });
  }

  update(update: ViewUpdate) {
    let restart = update.docChanged || update.selectionSet;
    if (update.docChanged) this.total = undefined;
    for (const tr of update.transactions) {
      for (const e of tr.effects) {
        if (!e.is(setSearchQuery) || e.value.eq(this.query)) continue;
        this.query = e.value;
        this.total = undefined;
        restart = true;
        this.caseSensitive = e.value.caseSensitive;
        this.caseButton.setAttribute("aria-pressed", String(this.caseSensitive));
        if (!this.composing) {
          if (this.searchField.value !== e.value.search) this.searchField.value = e.value.search;
          if (this.replaceField.value !== e.value.replace) this.replaceField.value = e.value.replace;
        }
      }
    }
    if (update.startState.readOnly !== update.state.readOnly) this.replaceRow.hidden = update.state.readOnly;
    if (restart) this.schedule();
  }

  private schedule() {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = setTimeout(() => {
      this.timer = null;
      this.refresh();
    }, COUNT_DELAY_MS);
  }

  private refresh() {
    const query = getSearchQuery(this.view.state);
    if (!query.valid) {
      this.count.textContent = "";
      this.searchField.classList.remove("ql-find-no-match");
      return;
    }
    const { current, total } = countMatches(this.view.state, query, this.total);
    this.total = total;
    this.count.textContent = translate("find.count", { current: String(current), total: String(total) });
    this.searchField.classList.toggle("ql-find-no-match", total === 0);
  }

  destroy() {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
  }
}

export const findPanel: Extension = [
  search({ top: true, literal: true, createPanel: (view) => new FindPanel(view) }),
  findTheme,
];
