// The small editor nested in a table cell or a property: its own document is
// the part's text, and every change is handed to the host, which writes it
// into the outer document.
import { standardKeymap } from "@codemirror/commands";
import { Annotation, EditorSelection, EditorState, Prec, Transaction, type ChangeSpec, type Extension } from "@codemirror/state";
import { drawSelection, EditorView, keymap } from "@codemirror/view";
import { editorMarkdown } from "../syntax/markdown";
import { nestedLivePreview } from "../live/preview";
import { editorConfig } from "../core/state";
import { liveHighlight } from "../core/theme";
import { treeHighlighting } from "../core/highlight";

export type PartCaret = "start" | "end" | "all" | number;

export interface PartEditorHost {
  /** The whole text after each change the user made. */
  sync(text: string): void;
  /** A key in the nested editor; true when the host handled it. */
  onKey(event: KeyboardEvent, editor: EditorView): boolean;
}

export interface PartEditorOptions {
  singleLine?: boolean;
  caret?: PartCaret;
  /** Rewrites inserted text; `before` is the text in front of the insertion. */
  inputFilter?: (text: string, before: string) => string;
}

const fromHost = Annotation.define<boolean>();

const transparent = EditorView.theme({
  "&.cm-editor": { background: "transparent", color: "inherit", font: "inherit", lineHeight: "inherit", minWidth: "2ch" },
  "&.cm-editor.cm-focused": { outline: "none" },
  "&.cm-editor .cm-scroller": { fontFamily: "inherit", lineHeight: "inherit", padding: "0", overflow: "visible" },
  "&.cm-editor .cm-content": { padding: "0", margin: "0", maxWidth: "none", textAlign: "inherit", caretColor: "var(--foreground)" },
  "&.cm-editor .cm-line": { padding: "0", textAlign: "inherit" },
  // Each key moves the drawn cursor; contained, that lays out its layer alone instead of the
  // whole table around the cell.
  "&.cm-editor .cm-layer": { contain: "size layout style" },
});

/** Marks the element holding a part editor as the one edited, or no longer. */
export function markEdited(el: HTMLElement, className: string, on: boolean): void {
  el.classList.toggle(className, on);
  el.classList.toggle("ql-state", on);
  if (on) el.setAttribute("data-selected", "true");
  else el.removeAttribute("data-selected");
}

/** Places a caret request in a text of `length`. */
export function caretSelection(caret: PartCaret | undefined, length: number): EditorSelection {
  if (caret === "all") return EditorSelection.single(0, length);
  if (typeof caret === "number") return EditorSelection.single(Math.max(0, Math.min(Math.floor(caret), length)));
  return EditorSelection.single(caret === "start" ? 0 : length);
}

function inputRewrite(options: PartEditorOptions): Extension {
  const { singleLine, inputFilter } = options;
  if (!singleLine && !inputFilter) return [];
  return EditorState.transactionFilter.of((tr) => {
    if (!tr.docChanged || tr.annotation(fromHost)) return tr;
    const specs: ChangeSpec[] = [];
    let changed = false;
    let lastEnd = 0;
    tr.changes.iterChanges((fromA, toA, _fromB, _toB, inserted) => {
      let text = inserted.toString();
      if (singleLine) text = text.replace(/\r\n?|\n/g, " ");
      if (inputFilter) text = inputFilter(text, tr.startState.sliceDoc(0, fromA));
      if (text !== inserted.toString()) changed = true;
      specs.push({ from: fromA, to: toA, insert: text });
      lastEnd = toA;
    });
    if (!changed) return tr;
    const changes = tr.startState.changes(specs);
    // The cursor goes after the last insertion, as it would have without the rewrite.
    const end = Math.min(changes.mapPos(lastEnd, 1), changes.newLength);
    return {
      changes,
      selection: tr.selection ? EditorSelection.cursor(end) : undefined,
      userEvent: tr.annotation(Transaction.userEvent),
      scrollIntoView: tr.scrollIntoView,
    };
  });
}

export class PartEditor {
  readonly dom: HTMLElement;
  readonly view: EditorView;
  private pending = false;

  constructor(text: string, readonly host: PartEditorHost, private readonly outer: EditorView, options: PartEditorOptions = {}) {
    this.dom = document.createElement("div");
    this.dom.className = "ql-part-editor ql-table-cell-input";
    const outerConfig = outer.state.facet(editorConfig);
    const preview = outer.state.facet(nestedLivePreview);
    const extensions: Extension[] = [
      Prec.highest(
        EditorView.domEventHandlers({
          keydown: (event, view) => {
            if (event.isComposing || view.composing) return false;
            if (!this.host.onKey(event, view)) return false;
            event.preventDefault();
            return true;
          },
          compositionend: () => {
            if (this.pending) setTimeout(() => this.flush(), 0);
            return false;
          },
        }),
      ),
      inputRewrite(options),
      // As in the main editor: a lone CR is a character of its line, kept as it is.
      EditorState.lineSeparator.of("\n"),
      EditorView.updateListener.of((u) => {
        if (!u.docChanged || u.transactions.every((tr) => tr.annotation(fromHost))) return;
        if (u.view.composing) this.pending = true;
        else this.host.sync(u.state.doc.toString());
      }),
      keymap.of(standardKeymap),
      drawSelection(),
      EditorView.lineWrapping,
      transparent,
      editorMarkdown(),
      editorConfig.of({ ...outerConfig, revealOnSelection: true }),
      preview ?? [],
      treeHighlighting(liveHighlight),
    ];
    this.view = new EditorView({
      state: EditorState.create({ doc: text, selection: caretSelection(options.caret, text.length), extensions }),
      parent: this.dom,
    });
    // Focus as soon as the widget is in the page, before the next key arrives; else on the next task.
    queueMicrotask(() => {
      if (this.dom.isConnected) this.takeFocus(options.caret);
      else setTimeout(() => this.takeFocus(options.caret), 0);
    });
  }

  private takeFocus(caret: PartCaret | undefined) {
    if (!this.view.dom.isConnected) return;
    this.view.focus();
    this.view.dispatch({ selection: caretSelection(caret, this.view.state.doc.length), annotations: fromHost.of(true) });
  }

  private flush() {
    if (!this.pending || this.view.composing) return;
    this.pending = false;
    this.host.sync(this.view.state.doc.toString());
  }

  get text(): string {
    return this.view.state.doc.toString();
  }

  /** Replaces the text from outside, without handing it back to the host. */
  setText(text: string): void {
    const doc = this.view.state.doc;
    if (doc.toString() === text) return;
    const head = Math.min(this.view.state.selection.main.head, text.length);
    this.view.dispatch({
      changes: { from: 0, to: doc.length, insert: text },
      selection: EditorSelection.cursor(head),
      annotations: fromHost.of(true),
    });
  }

  setCaret(caret: PartCaret): void {
    this.view.dispatch({ selection: caretSelection(caret, this.view.state.doc.length), annotations: fromHost.of(true) });
    this.view.focus();
  }

  destroy(): void {
    const focused = this.view.hasFocus;
    this.view.destroy();
    // An edit ended by code, not by a click, would leave the keys after it to the page's body.
    if (!focused) return;
    const { outer } = this;
    queueMicrotask(() => {
      const active = document.activeElement;
      if (!outer.dom.isConnected || (active && active !== document.body)) return;
      // Unless another part editor opens, which takes the focus itself.
      if (!outer.contentDOM.querySelector(".ql-part-editor")) outer.focus();
    });
  }
}
