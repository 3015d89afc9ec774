// The window's one Markdown editor: how a state is assembled, its three modes,
// reconfiguring a running editor, and the slot that holds the editor shown.
import { history, defaultKeymap, historyKeymap } from "@codemirror/commands";
import { codeFolding, foldKeymap } from "@codemirror/language";
import { highlightSelectionMatches, search, searchKeymap } from "@codemirror/search";
import { Compartment, EditorState, Facet, StateEffect, StateField, Transaction, type Extension, type Text } from "@codemirror/state";
import {
  drawSelection,
  dropCursor,
  EditorView,
  highlightSpecialChars,
  keymap,
} from "@codemirror/view";
import { editorCommandKeys } from "../../commands/keys";
import { currentEffectiveTheme, onEffectiveThemeChange, type EffectiveTheme } from "../../ground/theme";
import { ensureTreeForKeys, editorMarkdown, parseTowardCursor } from "../syntax/markdown";
import { endHold } from "./endHold";
import { outlineItemsPlugin } from "./outline";
import { agentTurns } from "../../documents/remote";
import { editorTheme, liveHighlight, sourceHighlight, zoomRemeasure } from "./theme";
import { treeHighlighting } from "./highlight";
import type { EditorHandle, EditorMode } from "../../ground/editorHandle";

export { currentEditor, setCurrentEditor, type EditorHandle, type EditorMode } from "../../ground/editorHandle";

export const EDITOR_MODES: readonly EditorMode[] = ["live", "source", "reading"];

export interface EditorHostCallbacks {
  /** The URL the web view can load for an image's written URL, or null to not show it. */
  resolveImage?: (url: string) => string | null;
  /** Opens a local file a link points to. */
  openLink?: (path: string) => void;
  /** The folder link completion searches, or null. */
  getFolder?: () => string | null;
  /** After any change of text, selection or viewport. */
  onMoved?: () => void;
  /** After every change of text: the new text (a string of it would cost the whole document per
   * keystroke), whether a user event caused it, the path held then. */
  onChange?: (doc: Text, userEvent: boolean, docPath: string | null) => void;
}

export interface EditorHostInfo {
  docPath: string | null;
  mode: EditorMode;
  host: EditorHostCallbacks;
}

export const setEditorHostInfo = StateEffect.define<EditorHostInfo>();

export const editorHostInfo = StateField.define<EditorHostInfo>({
  create: () => ({ docPath: null, mode: "live", host: {} }),
  update(value, tr) {
    for (const e of tr.effects) if (e.is(setEditorHostInfo)) value = e.value;
    return value;
  },
});

export interface EditorConfig {
  revealOnSelection: boolean;
  resolveImage: (url: string) => string | null;
  docDir?: string | null;
  openLink?: (path: string) => void;
  chipThreshold?: number;
}

const identity = (url: string) => url;

/** The first value provided wins. */
export const editorConfig = Facet.define<EditorConfig, EditorConfig>({
  combine: (values) => values[0] ?? { revealOnSelection: true, resolveImage: identity },
});

/** The folder of a document path: the text before its last "/", unless that "/" is the first character. */
export function docDirOf(docPath: string | null): string | null {
  if (!docPath) return null;
  const slash = docPath.lastIndexOf("/");
  return slash > 0 ? docPath.slice(0, slash) : null;
}

export function isEditorMode(value: unknown): value is EditorMode {
  return value === "live" || value === "source" || value === "reading";
}

/** live → source → reading → live; anything else counts as before live. */
export function nextMode(mode: unknown): EditorMode {
  if (mode === "live") return "source";
  if (mode === "source") return "reading";
  return "live";
}

// Extensions other features add to every editor. Each stays empty (or takes
// CodeMirror's plain form) until its feature fills it.
export interface SlotOptions {
  docPath: string | null;
  mode: EditorMode;
  host: EditorHostCallbacks;
  checkSpelling: boolean;
  /** An editor outside the window's document (a form's): it publishes no outline or signposts. */
  standalone?: boolean;
}

export type EditorSlot =
  | "undoCursorPlacement"
  | "findPanel"
  | "folding"
  | "imageLoading"
  | "spellCheck"
  | "flashAndSignposts"
  | "attachments"
  | "linkCompletion"
  | "inPlaceEditing"
  | "livePreview"
  | "contextualKeys"
  | "blockArrows";

type SlotBuild = (options: SlotOptions) => Extension;

const none: SlotBuild = () => [];

const slots: Record<EditorSlot, SlotBuild> = {
  undoCursorPlacement: none,
  findPanel: () => search({ top: true, literal: true }),
  folding: () => codeFolding(),
  imageLoading: none,
  spellCheck: none,
  flashAndSignposts: none,
  attachments: none,
  linkCompletion: none,
  inPlaceEditing: none,
  livePreview: none,
  contextualKeys: none,
  blockArrows: none,
};

/** Puts a feature's extensions into every editor state built from now on. */
export function fillEditorSlot(slot: EditorSlot, build: SlotBuild): void {
  slots[slot] = build;
}

const modeCompartment = new Compartment();
const ambientCompartment = new Compartment();
const attachmentsCompartment = new Compartment();

function modeExtensions(options: SlotOptions): Extension {
  const { mode, host, docPath } = options;
  if (mode === "source") return treeHighlighting(sourceHighlight);
  const config: EditorConfig = {
    revealOnSelection: mode === "live",
    resolveImage: (url) => (host.resolveImage ? host.resolveImage(url) : url),
    docDir: docDirOf(docPath),
    openLink: (path) => host.openLink?.(path),
  };
  const shared = [slots.livePreview(options), editorConfig.of(config), treeHighlighting(liveHighlight)];
  if (mode === "live") return shared;
  return [
    EditorState.readOnly.of(true),
    EditorView.editable.of(false),
    EditorView.contentAttributes.of({ tabindex: "0" }),
    EditorView.domEventHandlers({
      mousedown(_event, view) {
        // Let the content hold focus so keys and commands still reach the editor.
        if (!view.hasFocus) setTimeout(() => view.contentDOM.focus({ preventScroll: true }), 0);
        return false;
      },
    }),
    shared,
  ];
}

function attachmentExtensions(options: SlotOptions): Extension {
  return [slots.attachments(options), slots.linkCompletion(options)];
}

function ambientExtension(theme: EffectiveTheme): Extension {
  return EditorView.darkTheme.of(theme === "dark");
}

const userEventOf = (tr: Transaction) => tr.annotation(Transaction.userEvent) !== undefined;

const updateNotifier = EditorView.updateListener.of((update) => {
  const { host, docPath } = update.state.field(editorHostInfo);
  if (update.docChanged || update.selectionSet || update.viewportChanged) host.onMoved?.();
  if (update.docChanged && host.onChange) {
    host.onChange(update.state.doc, update.transactions.some(userEventOf), docPath);
  }
});

// The registry's editor-scope keys, looked up at each key so commands registered later count.
const commandKeys = keymap.of([{ any: (view, event) => editorCommandKeys(view, event) }]);

export interface EditorStateOptions {
  doc?: string | Text;
  selection?: { anchor?: number; head?: number };
  docPath?: string | null;
  mode?: EditorMode;
  host?: EditorHostCallbacks;
  checkSpelling?: boolean;
  standalone?: boolean;
}

function clamp(n: unknown, max: number): number {
  const v = typeof n === "number" && Number.isFinite(n) ? Math.floor(n) : 0;
  return Math.max(0, Math.min(v, max));
}

/** The extensions of a new editor state, in the order that decides precedence. */
export function editorExtensions(options: SlotOptions): Extension[] {
  const { docPath, mode, host, checkSpelling } = options;
  return [
    editorHostInfo.init(() => ({ docPath, mode, host })),
    // Lines end at LF alone, as the store splits them: a lone CR is a character of its line and
    // stays one. Pasted and dropped text brings its line ends in as LF.
    EditorState.lineSeparator.of("\n"),
    EditorView.clipboardInputFilter.of((text) => text.replace(/\r\n?/g, "\n")),
    history(),
    slots.undoCursorPlacement(options),
    agentTurns,
    EditorState.allowMultipleSelections.of(true),
    [drawSelection(), dropCursor(), highlightSpecialChars(), highlightSelectionMatches()],
    slots.findPanel(options),
    EditorView.lineWrapping,
    editorMarkdown(),
    slots.folding(options),
    editorTheme,
    zoomRemeasure,
    slots.imageLoading(options),
    checkSpelling ? slots.spellCheck(options) : [],
    ambientCompartment.of(ambientExtension(currentEffectiveTheme())),
    [slots.flashAndSignposts(options), options.standalone ? [] : outlineItemsPlugin],
    attachmentsCompartment.of(attachmentExtensions(options)),
    slots.inPlaceEditing(options),
    modeCompartment.of(modeExtensions(options)),
    ensureTreeForKeys,
    parseTowardCursor,
    slots.contextualKeys(options),
    slots.blockArrows(options),
    [commandKeys, keymap.of([...defaultKeymap, ...historyKeymap, ...searchKeymap, ...foldKeymap])],
    updateNotifier,
    endHold,
  ];
}

export function createEditorState(options: EditorStateOptions = {}): EditorState {
  const doc = options.doc ?? "";
  const anchor = clamp(options.selection?.anchor ?? 0, doc.length);
  const head = clamp(options.selection?.head ?? anchor, doc.length);
  const slotOptions: SlotOptions = {
    docPath: options.docPath ?? null,
    mode: isEditorMode(options.mode) ? options.mode : "live",
    host: options.host ?? {},
    checkSpelling: options.checkSpelling ?? true,
    standalone: options.standalone ?? false,
  };
  return EditorState.create({ doc, selection: { anchor, head }, extensions: editorExtensions(slotOptions) });
}

/** The effects that move a running editor to a new path, mode and host. */
export function reconfigureEffects(info: EditorHostInfo, checkSpelling = true): StateEffect<unknown>[] {
  const options: SlotOptions = { ...info, checkSpelling };
  return [
    setEditorHostInfo.of(info),
    modeCompartment.reconfigure(modeExtensions(options)),
    attachmentsCompartment.reconfigure(attachmentExtensions(options)),
  ];
}

function ambientOf(state: EditorState): EffectiveTheme {
  return state.facet(EditorView.darkTheme) ? "dark" : "light";
}

const faultListeners = new Set<(error: unknown) => void>();

/** Calls `listener` with each error thrown out of an editor's update; returns the remover. */
export function onEditorFault(listener: (error: unknown) => void): () => void {
  faultListeners.add(listener);
  return () => faultListeners.delete(listener);
}

/** `scrollTo`: a scroll the view's first measure makes, as after a transaction with it. */
export function createEditor(parent: Element, state: EditorState, scrollTo?: StateEffect<unknown>): EditorHandle {
  const view = new EditorView({
    state,
    parent,
    scrollTo,
    // A throw here leaves the view half drawn, often out of reach of the page's error boundaries
    // (a key's handler): the editor's region is told, so it can show its error state.
    dispatchTransactions(trs, v) {
      try {
        v.update(trs);
      } catch (e) {
        for (const f of faultListeners) f(e);
        throw e;
      }
    },
  });
  const info = () => view.state.field(editorHostInfo);
  const reconfigure = (next: EditorHostInfo) => view.dispatch({ effects: reconfigureEffects(next) });
  const syncAmbient = () => {
    const theme = currentEffectiveTheme();
    if (ambientOf(view.state) !== theme) {
      view.dispatch({ effects: ambientCompartment.reconfigure(ambientExtension(theme)) });
    }
  };
  const stopTheme = onEffectiveThemeChange(() => syncAmbient());
  return {
    view,
    getDoc: () => view.state.doc.toString(),
    get mode() {
      return info().mode;
    },
    get docPath() {
      return info().docPath;
    },
    setMode(mode) {
      if (info().mode !== mode) reconfigure({ ...info(), mode });
    },
    setDocPath(docPath) {
      if (info().docPath !== docPath) reconfigure({ ...info(), docPath });
    },
    syncAmbient,
    destroy() {
      stopTheme();
      view.destroy();
    },
  };
}
