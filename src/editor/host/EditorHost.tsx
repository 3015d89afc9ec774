// The component that owns the window's one editor: it swaps documents in and
// out of it, parks the states of documents left, remembers where the cursor
// was, shows the context menu and the floating outline.
import type { EditorState, StateEffect, Text } from "@codemirror/state";
import { EditorView } from "@codemirror/view";
import { useEffect, useLayoutEffect, useRef, useState } from "react";
import { flushSync } from "react-dom";
import { call, report } from "../../call/call";
import { buildCommandMenu, type MenuEntry } from "../../commands/framework";
import { textIs, textString } from "../../documents/docText";
import { useDocumentStore } from "../../documents/store";
import { translate } from "../../i18n";
import { shell } from "../../call/bridge";
import { ContextMenu } from "../../ground/controls/Menu";
import { clampPosition, positionOf, rememberPosition } from "../../workspace/homeMemory";
import { homeOfDocument, useWorkspaceStore } from "../../workspace/store";
import { headingIndexOf } from "../syntax/headingIndex";
import { resolveHeading } from "../syntax/headingResolve";
import { OutlineOverlay } from "./OutlineOverlay";
import "../live/preview";
import "../widgets/inPlaceEditing";
import { stopTableCellEditing } from "../widgets/tableWidget";
import "../editing/contextualKeys";
import { loadFindPanel } from "../editing/findSlot";
import "../editing/folding";
import "../editing/signposts";
import { bufferAdoptionIs, consumeBufferAdoption, editorParking, editorShown, positionSnapshot, scrollPosToTop } from "../../documents/parking";
import { flashLine } from "../live/flash";
import { warmEditorFonts } from "./fontWarmup";
import { fenceLanguagesAtOpening, formulasAtOpening, htmlAtOpening, withOpeningTree } from "../syntax/localTree";
import { afterNextPaint } from "../core/afterPaint";
import { holdEnd } from "../core/endHold";
import { htmlLoaded, loadHtml, preloadHtml } from "../syntax/htmlLater";
import { isMathLoaded, mathLoaded, whenMathLoaded } from "../live/math";
import { replaceEditorText } from "../../documents/remote";
import {
  createEditor,
  createEditorState,
  currentEditor,
  editorHostInfo,
  reconfigureEffects,
  setCurrentEditor,
  type EditorHandle,
  type EditorHostCallbacks,
  type EditorMode,
} from "../core/state";

export const POSITION_SAVE_MS = 1000;

export interface EditorHostProps {
  /** The document's text: the store's own text, or a string. */
  initialDoc: string | Text;
  docVersion: number;
  docPath: string | null;
  mode: EditorMode;
  initialCursor?: string;
  resolveImage?: (url: string) => string | null;
  openLink?: (path: string) => void;
  getFolder?: () => string | null;
  onChange?: (doc: Text, userEvent: boolean) => void;
  onReady?: (handle: EditorHandle) => void;
  standalone?: boolean;
}

function typingElsewhere(): boolean {
  const el = document.activeElement;
  // A dialog over the window keeps its focus, as a card shown before the editor mounted does.
  return el instanceof HTMLInputElement || el instanceof HTMLTextAreaElement || el?.closest('[aria-modal="true"]') != null;
}

/** Whether the editor's text is the document's. */
function holdsText(doc: Text, initial: string | Text): boolean {
  return typeof initial === "string" ? textIs(doc, initial) : doc.eq(initial);
}

interface BuiltState {
  state: EditorState;
  scroll: StateEffect<unknown>;
  /** Where the view opens: the lines from `pos` down, or up to it for "end". */
  shown: { pos: number; side: "start" | "end" };
}

// The longest a new document waits for the formula converter (and the HTML grammar) before it is
// shown without it.
const MATH_WAIT_MS = 1000;

interface OpeningWait {
  done: Promise<unknown>;
  /** Grammars are waited for: the HTML one or a fence's; the lines are parsed again with them. */
  grammars: boolean;
}

/**
 * What a new document waits for before its first frame, so that the frame draws what it opens on
 * as it stays: the formula converter where formulas show, the HTML grammar where HTML shows, the
 * languages of the fenced code there; null when it needs none or they have come.
 */
function openingWait(built: BuiltState): OpeningWait | null {
  const { pos, side } = built.shown;
  const math = !isMathLoaded() && formulasAtOpening(built.state, pos, side);
  const html = !htmlLoaded() && htmlAtOpening(built.state, pos, side);
  const fences = fenceLanguagesAtOpening(built.state, pos, side);
  if (!math && !html && fences.length === 0) return null;
  const arrivals = Promise.all([
    math ? whenMathLoaded() : null,
    html ? loadHtml().catch(() => undefined) : null,
    ...fences.map((f) => f.load().catch(() => undefined)),
  ]);
  return { grammars: html || fences.length > 0, done: Promise.race([arrivals, new Promise((r) => setTimeout(r, MATH_WAIT_MS))]) };
}

interface MenuState {
  x: number;
  y: number;
  inSelection: boolean;
  imagePath: string | null;
}

export function EditorHost(props: EditorHostProps) {
  const standalone = props.standalone === true;
  const containerRef = useRef<HTMLDivElement>(null);
  const propsRef = useRef(props);
  propsRef.current = props;
  const handleRef = useRef<EditorHandle | null>(null);
  const shown = useRef<{ version: number; home: string | null }>({ version: props.docVersion, home: null });
  const saveTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const [view, setView] = useState<EditorView | null>(null);
  const [menu, setMenu] = useState<MenuState | null>(null);
  const stopWarming = useRef<() => void>(() => {});

  // One set of callbacks for every state this host builds; each reads the current properties.
  const hostRef = useRef<EditorHostCallbacks | null>(null);
  const stopSaveTimer = () => {
    if (saveTimer.current !== null) clearTimeout(saveTimer.current);
    saveTimer.current = null;
  };
  const savePosition = () => {
    stopSaveTimer();
    const handle = handleRef.current;
    const home = shown.current.home;
    if (standalone || !handle || !handle.docPath || home === null) return;
    rememberPosition(home, handle.docPath, positionSnapshot(handle.view));
  };
  hostRef.current ??= {
    resolveImage: (url) => (propsRef.current.resolveImage ? propsRef.current.resolveImage(url) : url),
    openLink: (path) => propsRef.current.openLink?.(path),
    getFolder: () => propsRef.current.getFolder?.() ?? null,
    onMoved: () => {
      if (standalone) return;
      stopSaveTimer();
      saveTimer.current = setTimeout(savePosition, POSITION_SAVE_MS);
    },
    onChange: (doc, userEvent, docPath) => {
      // An edit of a document being left never reaches the one that replaces it.
      if (standalone || docPath === propsRef.current.docPath) propsRef.current.onChange?.(doc, userEvent);
    },
  };

  const buildState = (docPath: string | null, initial: string | Text): BuiltState => {
    // The store's text itself: a long document is neither split into lines again nor held twice.
    const text = initial;
    const p = propsRef.current;
    const remembered = !standalone && docPath ? positionOf(homeOfDocument(docPath), docPath) : null;
    let selection: { anchor: number; head: number };
    let scroll: StateEffect<unknown>;
    let shown: { pos: number; side: "start" | "end" };
    if (remembered) {
      const at = clampPosition(remembered, text.length);
      selection = { anchor: at.anchor, head: at.head };
      scroll = EditorView.scrollIntoView(at.top, { y: "start" });
      shown = { pos: at.top, side: "start" };
    } else if (p.initialCursor === "end") {
      selection = { anchor: text.length, head: text.length };
      scroll = EditorView.scrollIntoView(text.length, { y: "end" });
      shown = { pos: text.length, side: "end" };
    } else {
      selection = { anchor: 0, head: 0 };
      scroll = EditorView.scrollIntoView(0, { y: "start" });
      shown = { pos: 0, side: "start" };
    }
    const made = createEditorState({
      doc: text,
      selection,
      docPath,
      mode: p.mode,
      host: hostRef.current!,
      checkSpelling: !standalone,
      standalone,
    });
    // Opened at the top, the state's own first parse holds the lines shown.
    return { state: shown.pos > 0 ? withOpeningTree(made, shown.pos, shown.side) : made, scroll, shown };
  };

  // `refocus`: the editor had the focus before its state was swapped.
  const focusEditor = (handle: EditorHandle, refocus = false) => {
    if (handle.view.hasFocus) return;
    if (refocus || !typingElsewhere()) handle.view.focus();
  };

  // The state built before a wait, brought up to what came meanwhile: parsed again with the
  // grammars, or its blocks found again with the converter.
  const afterWait = (built: BuiltState, wait: OpeningWait): BuiltState => {
    const p = propsRef.current;
    if (wait.grammars) return buildState(p.docPath, p.initialDoc);
    return isMathLoaded() ? { ...built, state: built.state.update({ effects: mathLoaded.of() }).state } : built;
  };

  // Mount: one editor for the life of the host. A document shown at once (opened at launch) with
  // formulas or HTML where it opens waits for the converter or the grammar as a document opened
  // later does, so that its first frame draws them; the editor is made once they are there. Made
  // before the page paints, and its view's dependants (the floating outline) rendered at once, so
  // that they come in the editor's first frame.
  useLayoutEffect(() => {
    const p = propsRef.current;
    const built = buildState(p.docPath, p.initialDoc);
    const wait = standalone ? null : openingWait(built);
    if (!wait) return mount(built);
    let unmount: (() => void) | null = null;
    let live = true;
    void wait.done.then(() => {
      if (!live) return;
      const now = propsRef.current;
      const same = now.docPath === p.docPath && now.initialDoc === p.initialDoc && now.docVersion === p.docVersion;
      flushSync(() => {
        unmount = mount(same ? afterWait(built, wait) : buildState(now.docPath, now.initialDoc));
      });
    });
    return () => {
      live = false;
      unmount?.();
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  function mount(built: BuiltState): () => void {
    const container = containerRef.current!;
    // The view takes its scroll along; where the opening place is not among the lines it was made
    // with (far down a long document), the scroll's transaction builds the lines there. A short
    // document has no transaction before its first frame.
    const handle = createEditor(container, built.state, built.scroll);
    const { from, to } = handle.view.viewport;
    if (built.shown.pos < from || built.shown.pos > to) handle.view.dispatch({ effects: built.scroll });
    if (built.shown.side === "end") holdEnd(handle.view);
    handleRef.current = handle;
    shown.current = { version: propsRef.current.docVersion, home: standalone ? null : homeOfDocument(propsRef.current.docPath) };
    if (!standalone) setCurrentEditor(handle);
    focusEditor(handle);
    setView(handle.view);
    propsRef.current.onReady?.(handle);
    const cleanups: Array<() => void> = [];
    if (!standalone) {
      editorShown.emit(handle);
      stopWarming.current = warmEditorFonts(handle.view);
      cleanups.push(() => stopWarming.current());
      // The HTML inside Markdown, ready for the next document that has some.
      cleanups.push(afterNextPaint(preloadHtml));
      // The find panel's code, there by the first find.
      cleanups.push(afterNextPaint(() => void loadFindPanel().catch((e) => report(e, { onError: "log" }, "find panel"))));
      window.addEventListener("blur", savePosition);
      window.addEventListener("pagehide", savePosition);
      cleanups.push(() => window.removeEventListener("blur", savePosition));
      cleanups.push(() => window.removeEventListener("pagehide", savePosition));
      // Closing the window ends the page without a page-hide event on this platform.
      const stopQuit = shell()?.onBeforeQuit(() => savePosition());
      if (stopQuit) cleanups.push(stopQuit);
    }
    return () => {
      for (const fn of cleanups) fn();
      savePosition();
      if (!standalone) setCurrentEditor(null);
      handleRef.current = null;
      handle.destroy();
      setView(null);
    };
  }

  // A new document version: show the store's document.
  useEffect(() => {
    if (standalone) return;
    const handle = handleRef.current;
    if (!handle || props.docVersion === shown.current.version) return;
    // A document being opened lays out its own fonts: the warming gives way for good.
    stopWarming.current();
    if (!handle.view.composing) {
      switchDocument(handle);
      return;
    }
    // Never interrupt an input-method composition: switch once it ends.
    const dom = handle.view.contentDOM;
    const later = () => {
      dom.removeEventListener("compositionend", later);
      setTimeout(() => {
        if (handleRef.current === handle && propsRef.current.docVersion !== shown.current.version) {
          switchDocument(handle);
        }
      }, 0);
    };
    dom.addEventListener("compositionend", later);
    return () => dom.removeEventListener("compositionend", later);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [props.docVersion]);

  // `waited`: a state built before a wait, whose text the store may have changed since.
  function switchDocument(handle: EditorHandle, waited?: BuiltState) {
    const p = propsRef.current;
    const view = handle.view;
    const oldPath = handle.docPath;
    const newPath = p.docPath;
    if (newPath === oldPath) return finish(handle, false);
    const anew = !(newPath && editorParking.has(newPath)) && !(!oldPath && newPath && bufferAdoptionIs(newPath));
    // Its blocks were found before the converter came: found again with it.
    let prebuilt = waited && isMathLoaded() ? { ...waited, state: waited.state.update({ effects: mathLoaded.of() }).state } : waited;
    if (anew && !prebuilt) {
      const built = buildState(newPath, p.initialDoc);
      // Formulas or HTML where a new document opens: it waits for the converter or the grammar
      // (once a process), so its first frame draws them rather than their source.
      const wait = openingWait(built);
      if (wait) {
        const version = p.docVersion;
        void wait.done.then(() => {
          if (handleRef.current !== handle || propsRef.current.docVersion !== version) return;
          switchDocument(handle, wait.grammars ? afterWait(built, wait) : built);
        });
        return;
      }
      prebuilt = built;
    }
    // A cell or property being edited is written back before its document leaves.
    stopTableCellEditing(view);
    if (oldPath) {
      const reason = editorParking.leaving(oldPath);
      if (reason !== "delete") savePosition();
      if (reason === "park") editorParking.park(oldPath, { state: view.state, scroll: view.scrollSnapshot() });
    }
    stopSaveTimer();
    const parked = newPath ? editorParking.take(newPath) : undefined;
    if (parked) {
      const refocus = showState(view, parked.state, parked.scroll);
      handle.syncAmbient();
      return finish(handle, false, false, refocus);
    }
    if (!oldPath && newPath && consumeBufferAdoption(newPath)) return finish(handle, true);
    const built = prebuilt ?? buildState(newPath, p.initialDoc);
    const refocus = showState(view, built.state, built.scroll);
    if (built.shown.side === "end") holdEnd(view);
    finish(handle, false, !waited, refocus);
  }

  // The state is laid out at its scroll's place from the start (the view's setState takes the
  // scroll with a fix of ours). A focused editor would lay out the lines at the selection as
  // well: the focus is given back once the state is in place. True if it had the focus.
  function showState(view: EditorView, state: EditorState, scroll: StateEffect<unknown> | null): boolean {
    const had = view.hasFocus;
    if (had) view.contentDOM.blur();
    (view.setState as (state: EditorState, scrollTo: StateEffect<unknown> | null) => void).call(view, state, scroll);
    return had;
  }

  // `fresh`: the state was just built from the store's text, which it therefore holds.
  function finish(handle: EditorHandle, adopted: boolean, fresh = false, refocus = false) {
    const p = propsRef.current;
    const info = handle.view.state.field(editorHostInfo);
    if (info.docPath !== p.docPath || info.mode !== p.mode || info.host !== hostRef.current) {
      // A parked state may come from an earlier host: it takes this one's callbacks too.
      handle.view.dispatch({
        effects: reconfigureEffects({ docPath: p.docPath, mode: p.mode, host: hostRef.current! }, !standalone),
      });
    }
    if (!fresh && !holdsText(handle.view.state.doc, p.initialDoc)) {
      if (adopted) p.onChange?.(handle.view.state.doc, false);
      else replaceEditorText(handle, typeof p.initialDoc === "string" ? p.initialDoc : textString(p.initialDoc));
    }
    // The home is taken now, with the document: by the time it is saved another home may be entered.
    shown.current = { version: p.docVersion, home: homeOfDocument(p.docPath) };
    focusEditor(handle, refocus);
    editorShown.emit(handle);
  }

  useEffect(() => {
    handleRef.current?.setMode(props.mode);
  }, [props.mode]);

  // A rename of the open document keeps the version and changes the path.
  useEffect(() => {
    const handle = handleRef.current;
    if (handle && props.docVersion === shown.current.version) handle.setDocPath(props.docPath);
  }, [props.docPath, props.docVersion]);

  const onContextMenu = (e: React.MouseEvent) => {
    e.preventDefault();
    const handle = handleRef.current;
    if (standalone || !handle) return;
    const v = handle.view;
    const target = e.target instanceof Element ? e.target : null;
    const image = target?.closest("img.ql-image") ?? null;
    const pos = v.posAtCoords({ x: e.clientX, y: e.clientY });
    const inSelection =
      pos !== null && v.state.selection.ranges.some((r) => !r.empty && r.from <= pos && pos <= r.to);
    if (!inSelection && pos !== null && !image) v.dispatch({ selection: { anchor: pos } });
    setMenu({ x: e.clientX, y: e.clientY, inSelection, imagePath: null });
  };

  return (
    <div data-ql-editor-host="" className="relative h-full">
      <div
        ref={containerRef}
        data-ql-editor=""
        className="h-full overflow-hidden [&>.cm-editor]:h-full"
        onContextMenu={onContextMenu}
      />
      {view && !standalone ? <OutlineOverlay view={view} host={containerRef} /> : null}
      {menu && view ? (
        <ContextMenu x={menu.x} y={menu.y} onClose={() => setMenu(null)} items={editorContextMenu(view, menu)} />
      ) : null}
    </div>
  );
}

/** The rows of the editor's context menu, for what lies under the pointer. */
export function editorContextMenu(view: EditorView, at: { inSelection: boolean; imagePath: string | null }) {
  const ctx = { editor: view };
  const image: MenuEntry[] = at.imagePath ? [{ id: "viewer.open", ctx: { path: at.imagePath } }] : [];
  const link: MenuEntry = at.inSelection
    ? { id: "edit.insertLink", ctx, label: translate("menu.toLink") }
    : { id: "edit.insertLink", ctx };
  return buildCommandMenu(
    [image, ["edit.cut", "edit.copyAsPlainText", "edit.copyAsMarkdown"], [link, "edit.find"], ["edit.insertDate", "table.insert", "edit.insertAgentTask"]],
    { ctx, source: "context-menu" },
  );
}

/** Handles a pending reveal for the editor shown, now and after every document switch. */
export function installPendingReveal(current: () => EditorHandle | null = currentEditor): () => void {
  const check = (handle: EditorHandle) => {
    const reveal = useWorkspaceStore.getState().pendingReveal;
    if (!reveal || reveal.path !== useDocumentStore.getState().path) return;
    queueMicrotask(() => {
      const ws = useWorkspaceStore.getState();
      if (!handle.view.dom.isConnected || ws.pendingReveal !== reveal) return;
      ws.setPendingReveal(null);
      const res = resolveHeading(headingIndexOf(handle.view.state), reveal.heading);
      const entry = res.kind === "hit" ? res.heading : res.kind === "ambiguous" ? (res.candidates[0] ?? null) : null;
      if (entry) {
        scrollPosToTop(handle.view, entry.from);
        flashLine(handle.view, entry.from, "agent");
      }
      if (reveal.revealId !== null && reveal.revealId !== undefined) {
        void call("reveal_complete", { revealId: reveal.revealId, found: entry !== null }, { onError: "log" });
      }
    });
  };
  const now = current();
  if (now) check(now);
  return editorShown.subscribe(check);
}
