// Images in the editor: the size written in the alt text, where a local image
// may come from, the frame that shows one, and the handle that resizes it.
import { syntaxTree } from "@codemirror/language";
import { EditorState } from "@codemirror/state";
import { EditorView, ViewPlugin, WidgetType } from "@codemirror/view";
import type { SyntaxNode } from "@lezer/common";
import { shell } from "../../call/bridge";
import { parseInlineItems, imagesOf } from "./inlineRender";
import { parseTable } from "../syntax/table";
import { contentZoom } from "../core/theme";
import { ImageFrame, parseImageSize, type ImageLabel } from "./imageFrame";
export { destinationOf } from "./imageFrame";

export { ImageFrame, parseImageSize, type ImageLabel };

export interface TextChange {
  from: number;
  to: number;
  insert: string;
}

/** The change to an alt text (offsets from its start) that writes the size, or null when it already has it. */
export function imageSizeEdit(
  altText: string,
  size: { width: number; height?: number },
  inTable: boolean,
): TextChange | null {
  const text = size.height === undefined ? `${size.width}` : `${size.width}x${size.height}`;
  const label = parseImageSize(altText);
  if (label.width === undefined) {
    return { from: altText.length, to: altText.length, insert: (inTable ? "\\|" : "|") + text };
  }
  if (label.width === size.width && label.height === size.height) return null;
  const bar = altText.lastIndexOf("|");
  return { from: bar + 1, to: altText.length, insert: text };
}

/** Resolves "." and ".." and repeated slashes; ".." above the root stays at the root. */
export function normalizePath(path: string): string {
  const absolute = path.startsWith("/");
  const out: string[] = [];
  for (const part of path.split("/")) {
    if (part === "" || part === ".") continue;
    if (part === "..") {
      if (out.length && out[out.length - 1] !== "..") out.pop();
      else if (!absolute) out.push("..");
    } else out.push(part);
  }
  return (absolute ? "/" : "") + out.join("/");
}

function decodePath(path: string): string {
  try {
    return decodeURIComponent(path);
  } catch {
    return path;
  }
}

const SCHEME = /^[A-Za-z][A-Za-z0-9+.-]*:/;
const WEB_IMAGE = /^(https?:|data:image\/)/i;

/**
 * A URL the web view may load for an image's written URL, or null. Web and data
 * images pass unchanged; any other scheme is refused, and a local path must lie
 * in the document's folder or below it.
 */
export function resolveImageUrl(
  url: string,
  folder: string | null | undefined,
  convert: (path: string) => string,
): string | null {
  let u = url.trim();
  if (u.startsWith("<") && u.endsWith(">")) u = u.slice(1, -1).trim();
  if (!u) return null;
  if (SCHEME.test(u)) return WEB_IMAGE.test(u) ? u : null;
  if (!folder) return null;
  const path = decodePath(u);
  const base = normalizePath(folder);
  const full = normalizePath(path.startsWith("/") ? path : `${folder}/${path}`);
  const prefix = base.endsWith("/") ? base : base + "/";
  if (full !== base && !full.startsWith(prefix)) return null;
  return convert(full);
}

const assetPaths = new Map<string, string>();
const ASSET_MAP_SIZE = 500;

/** The local-file URL for a path, remembered so the path can be found from the URL. */
export function assetUrlFor(path: string): string {
  const url = shell()?.convertFileSrc(path) ?? "asset://localhost/" + encodeURIComponent(path);
  assetPaths.delete(url);
  assetPaths.set(url, path);
  if (assetPaths.size > ASSET_MAP_SIZE) assetPaths.delete(assetPaths.keys().next().value!);
  return url;
}

export function assetPathOf(url: string): string | null {
  return assetPaths.get(url) ?? null;
}

/** The resolver the window's editor uses for the document at a path. */
export function imageResolverFor(docDir: string | null): (url: string) => string | null {
  return (url) => resolveImageUrl(url, docDir, assetUrlFor);
}

export class ImageWidget extends WidgetType {
  constructor(
    readonly src: string,
    readonly label: ImageLabel,
  ) {
    super();
  }
  eq(o: WidgetType): boolean {
    return (
      o instanceof ImageWidget &&
      o.src === this.src &&
      o.label.alt === this.label.alt &&
      o.label.width === this.label.width &&
      o.label.height === this.label.height
    );
  }
  toDOM(): HTMLElement {
    return ImageFrame(this.src, this.label);
  }
  ignoreEvent(event: Event): boolean {
    // The handle's drag is the resizer's; a click elsewhere on the image places the cursor.
    return !!(event.target as Element | null)?.closest?.(".ql-image-handle");
  }
}

/** The alt text range of an Image node: between its first two link marks. */
export function imageAltRange(node: SyntaxNode): { from: number; to: number } | null {
  const marks = node.getChildren("LinkMark");
  if (marks.length < 2) return null;
  return { from: marks[0].to, to: marks[1].from };
}

function imageNodeNear(state: EditorState, pos: number): SyntaxNode | null {
  const tree = syntaxTree(state);
  for (const side of [1, -1] as const) {
    for (let n: SyntaxNode | null = tree.resolveInner(pos, side); n; n = n.parent) {
      if (n.name === "Image") return n;
    }
  }
  return null;
}

interface AltTarget {
  from: number;
  to: number;
  inTable: boolean;
}

function altOfFrame(view: EditorView, frame: HTMLElement): AltTarget | null {
  const cell = frame.closest("th, td");
  const wrap = cell?.closest(".ql-table-wrap");
  if (cell && wrap && view.contentDOM.contains(wrap)) {
    const at = view.posAtDOM(wrap);
    let table: SyntaxNode | null = null;
    for (let n: SyntaxNode | null = syntaxTree(view.state).resolveInner(at, 1); n; n = n.parent) {
      if (n.name === "Table") table = n;
    }
    if (!table) return null;
    const parsed = parseTable(view.state.sliceDoc(table.from, table.to), table.from);
    const row = Number(cell.getAttribute("data-ql-row"));
    const col = Number(cell.getAttribute("data-ql-col"));
    const c = parsed?.rows[row]?.cells[col];
    if (!c) return null;
    const index = [...cell.querySelectorAll(".ql-image-frame")].indexOf(frame);
    const image = imagesOf(parseInlineItems(c.text))[index];
    if (!image) return null;
    return { from: c.from + image.labelFrom, to: c.from + image.labelTo, inTable: true };
  }
  const node = imageNodeNear(view.state, view.posAtDOM(frame));
  const alt = node && imageAltRange(node);
  if (!alt) return null;
  return { ...alt, inTable: !!view.dom.closest(".ql-table-wrap") };
}

interface Drag {
  pointer: number;
  handle: HTMLElement;
  frame: HTMLElement;
  img: HTMLImageElement;
  startX: number;
  startWidth: number;
  max: number;
  before: string;
  width: number;
}

function contentWidth(el: HTMLElement): number {
  const cs = getComputedStyle(el);
  return el.clientWidth - (parseFloat(cs.paddingLeft) || 0) - (parseFloat(cs.paddingRight) || 0);
}

class Resizer {
  drag: Drag | null = null;
  constructor(readonly view: EditorView) {
    view.dom.addEventListener("pointerover", this.over, true);
    view.dom.addEventListener("pointerdown", this.down, true);
  }

  own(el: Element | null): el is HTMLElement {
    // A frame inside a nested editor belongs to that editor.
    return !!el && el.closest(".cm-editor") === this.view.dom;
  }

  over = (e: Event) => {
    if (this.drag) return;
    const frame = (e.target as Element | null)?.closest?.(".ql-image-frame") ?? null;
    if (!this.own(frame)) return;
    const img = frame.querySelector("img");
    if (img && img.getBoundingClientRect().height < 32) frame.setAttribute("data-ql-small", "");
    else frame.removeAttribute("data-ql-small");
  };

  down = (e: PointerEvent) => {
    const handle = (e.target as Element | null)?.closest?.(".ql-image-handle") ?? null;
    if (e.button !== 0 || !this.own(handle) || this.view.state.readOnly) return;
    const frame = handle.closest<HTMLElement>(".ql-image-frame");
    const img = frame?.querySelector("img");
    if (!frame || !img) return;
    e.preventDefault();
    e.stopPropagation();
    try {
      handle.setPointerCapture(e.pointerId);
    } catch {
      // Not every pointer can be captured.
    }
    const box = frame.closest<HTMLElement>("th, td") ?? frame.closest<HTMLElement>(".cm-line");
    const startWidth = img.getBoundingClientRect().width;
    this.drag = {
      pointer: e.pointerId,
      handle,
      frame,
      img,
      startX: e.clientX,
      startWidth,
      max: box ? contentWidth(box) : Infinity,
      before: img.style.width,
      width: startWidth,
    };
    frame.setAttribute("data-ql-resizing", String(Math.round(startWidth / contentZoom())));
    handle.setAttribute("aria-pressed", "true");
    window.addEventListener("pointermove", this.move, true);
    window.addEventListener("pointerup", this.up, true);
    window.addEventListener("pointercancel", this.cancel, true);
    window.addEventListener("keydown", this.key, true);
  };

  move = (e: PointerEvent) => {
    const d = this.drag;
    if (!d || e.pointerId !== d.pointer) return;
    e.preventDefault();
    const min = 16 * contentZoom();
    d.width = Math.min(Math.max(min, d.startWidth + e.clientX - d.startX), Math.max(min, d.max));
    d.img.style.width = `${d.width}px`;
    d.frame.setAttribute("data-ql-resizing", String(Math.round(d.width / contentZoom())));
  };

  up = (e: PointerEvent) => {
    const d = this.drag;
    if (!d || e.pointerId !== d.pointer) return;
    e.preventDefault();
    const alt = altOfFrame(this.view, d.frame);
    const width = Math.max(1, Math.round(d.width / contentZoom()));
    this.end();
    if (!alt) return;
    const altText = this.view.state.sliceDoc(alt.from, alt.to);
    const old = parseImageSize(altText);
    const size =
      old.width !== undefined && old.height !== undefined
        ? { width, height: Math.max(1, Math.round((width * old.height) / old.width)) }
        : { width };
    const change = imageSizeEdit(altText, size, alt.inTable);
    if (!change) return;
    this.view.dispatch({
      changes: { from: alt.from + change.from, to: alt.from + change.to, insert: change.insert },
      userEvent: "input.resize",
    });
  };

  cancel = (e: Event) => {
    if (this.drag && (e as PointerEvent).pointerId === this.drag.pointer) this.end();
  };

  key = (e: KeyboardEvent) => {
    if (!this.drag || e.key !== "Escape") return;
    e.preventDefault();
    e.stopPropagation();
    this.end();
  };

  end() {
    const d = this.drag;
    if (!d) return;
    this.drag = null;
    d.img.style.width = d.before;
    d.frame.removeAttribute("data-ql-resizing");
    d.handle.removeAttribute("aria-pressed");
    window.removeEventListener("pointermove", this.move, true);
    window.removeEventListener("pointerup", this.up, true);
    window.removeEventListener("pointercancel", this.cancel, true);
    window.removeEventListener("keydown", this.key, true);
  }

  destroy() {
    this.end();
    this.view.dom.removeEventListener("pointerover", this.over, true);
    this.view.dom.removeEventListener("pointerdown", this.down, true);
  }
}

export const imageResizer = ViewPlugin.fromClass(Resizer);

/** The editor measures again when an image inside it loads or fails. */
const imageLoadListener = ViewPlugin.fromClass(
  class {
    onEvent: (e: Event) => void;
    constructor(readonly view: EditorView) {
      this.onEvent = (e) => {
        if (e.target instanceof HTMLImageElement) view.requestMeasure();
      };
      // Load and error do not bubble: listen in the capture phase.
      view.dom.addEventListener("load", this.onEvent, true);
      view.dom.addEventListener("error", this.onEvent, true);
    }
    destroy() {
      this.view.dom.removeEventListener("load", this.onEvent, true);
      this.view.dom.removeEventListener("error", this.onEvent, true);
    }
  },
);

export const imageTheme = EditorView.baseTheme({
  ".ql-image-frame": { position: "relative", display: "inline-block", maxWidth: "100%", verticalAlign: "top" },
  ".ql-image": {
    display: "block",
    maxWidth: "100%",
    height: "auto",
    borderRadius: "6px",
    margin: "0.25em 0",
  },
  ".ql-image-broken": { color: "var(--muted-foreground)", fontStyle: "italic" },
  ".ql-image-too-large": {
    display: "inline-flex",
    alignItems: "flex-start",
    justifyContent: "center",
    boxSizing: "border-box",
    maxWidth: "100%",
    minHeight: "3em",
    maxHeight: "24em",
    margin: "0.25em 0",
    padding: "0.5em 1em",
    border: "1px dashed var(--border)",
    borderRadius: "6px",
    color: "var(--muted-foreground)",
    fontStyle: "italic",
    textAlign: "center",
    verticalAlign: "top",
    overflowWrap: "anywhere",
  },
  ".ql-image-handle": {
    position: "absolute",
    right: "6px",
    bottom: "calc(0.25em + 6px)",
    cursor: "nwse-resize",
    visibility: "hidden",
    background: "var(--background)",
  },
  "&:not(.ql-readonly) .ql-image-frame:hover .ql-image-handle, .ql-image-frame[data-ql-resizing] .ql-image-handle": {
    visibility: "visible",
  },
  ".ql-image-frame[data-ql-small] .ql-image-handle": { right: "-28px", bottom: "0" },
  ".ql-image-frame[data-ql-resizing]::after": {
    content: "attr(data-ql-resizing)",
    position: "absolute",
    right: "36px",
    bottom: "calc(0.25em + 10px)",
    font: "11px system-ui, sans-serif",
    fontVariantNumeric: "tabular-nums",
    background: "var(--background)",
    color: "var(--foreground)",
    border: "1px solid var(--border)",
    borderRadius: "4px",
    padding: "0 4px",
    pointerEvents: "none",
  },
  ".ql-image-frame[data-ql-small][data-ql-resizing]::after": { right: "0", bottom: "100%" },
});

/** Marks a read-only editor so the handle stays hidden there. */
const readOnlyClass = EditorView.editorAttributes.compute([EditorState.readOnly], (state) =>
  (state.readOnly ? { class: "ql-readonly" } : {}) as Record<string, string>,
);

export const imageExtensions = [imageLoadListener, imageResizer, imageTheme, readOnlyClass];
