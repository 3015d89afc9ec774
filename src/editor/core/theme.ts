// How the editor looks: the theme over the design tokens, the two highlight
// styles, and the content zoom that scales the text column.
import { HighlightStyle } from "@codemirror/language";
import { EditorView, ViewPlugin } from "@codemirror/view";
import { tags as t } from "@lezer/highlight";
import { createEmitter } from "../../lib/emitter";
import { insideShell } from "../../call/bridge";
import { normalizeZoom, readPref, UI_PREF_KEYS, writePref } from "../../ground/prefs";
import {
  CODE_BLOCK_EDGE,
  CODE_SIZE,
  COLUMN_PADDING,
  COLUMN_WIDTH,
  headingStyle,
  INLINE_CODE,
  MUTED_COLOUR,
  SCROLLER_PADDING,
  TEXT_LINE,
  TEXT_SIZE,
  ZOOM_PROPERTY,
  zoomed,
} from "../../early/liveLook";

export { ZOOM_PROPERTY, zoomed };
// The lists are in index.html, where the program trims them to the fonts installed.
export const MONO_FONT = "var(--ql-font-code)";
export const TEXT_FONT = "var(--ql-font-text)";

let zoom = 1;
const zoomChanges = createEmitter<number>();

export function contentZoom(): number {
  return zoom;
}

export function setContentZoom(value: unknown): void {
  zoom = normalizeZoom(value);
  writePref(UI_PREF_KEYS.zoom, zoom);
  document.documentElement.style.setProperty(ZOOM_PROPERTY, String(zoom));
  zoomChanges.emit(zoom);
}

export const zoomIn = () => setContentZoom(zoom + 0.1);
export const zoomOut = () => setContentZoom(zoom - 0.1);
export const zoomReset = () => setContentZoom(1);

export function onContentZoomChange(listener: (zoom: number) => void): () => void {
  return zoomChanges.subscribe(listener);
}

/** Applies the stored zoom, inside the application shell only. */
export function initContentZoom(): void {
  if (!insideShell()) return;
  const stored = normalizeZoom(readPref<unknown>(UI_PREF_KEYS.zoom, 1));
  if (stored !== 1) setContentZoom(stored);
}

/**
 * Every editor measures its layout again when the zoom changes, and in the frame in which the
 * window's size changes. The editor's own resize observer measures 50 ms after a change, a frame
 * after the new width was painted, so wrapped text was laid out and painted a second time per
 * width. The resize event comes before the frame's callbacks, so a measure asked for there runs
 * in that frame, before its paint.
 */
export const zoomRemeasure = ViewPlugin.fromClass(
  class {
    stop: () => void;
    onResize: () => void;
    constructor(view: EditorView) {
      this.stop = onContentZoomChange(() => view.requestMeasure());
      this.onResize = () => view.requestMeasure();
      window.addEventListener("resize", this.onResize);
    }
    destroy() {
      this.stop();
      window.removeEventListener("resize", this.onResize);
    }
  },
);

const mix = (token: string, percent: number) => `color-mix(in oklch, var(${token}) ${percent}%, transparent)`;
const selectionColour = mix("--primary", 22);

export const editorTheme = EditorView.theme({
  "&": { height: "100%", fontSize: zoomed(`${TEXT_SIZE}px`) },
  "&.cm-focused": { outline: "none" },
  ".cm-scroller": { fontFamily: TEXT_FONT, lineHeight: String(TEXT_LINE), padding: SCROLLER_PADDING },
  ".cm-content": {
    maxWidth: zoomed(COLUMN_WIDTH),
    margin: "0 auto",
    padding: COLUMN_PADDING,
    caretColor: "var(--foreground)",
  },
  ".cm-line": { padding: "0" },
  ".cm-cursor, .cm-dropCursor": { borderLeft: "2px solid var(--foreground)" },
  ".cm-selectionBackground, &.cm-focused > .cm-scroller > .cm-selectionLayer .cm-selectionBackground": {
    background: selectionColour,
  },
  ".cm-content ::selection, .cm-line::selection, .cm-line ::selection": { backgroundColor: "transparent" },

  ".ql-select-host": { position: "relative" },
  ".ql-select-host-inline": { display: "inline-block", maxWidth: "100%", verticalAlign: "top" },
  ".ql-select-host[data-ql-covered]": { background: "var(--background)" },
  ".ql-select-host[data-ql-covered]::after": {
    content: '""',
    position: "absolute",
    inset: "0",
    background: selectionColour,
    pointerEvents: "none",
  },

  ".ql-inline-code": {
    fontFamily: MONO_FONT,
    fontSize: `${CODE_SIZE}em`,
    background: INLINE_CODE.background,
    borderRadius: INLINE_CODE.radius,
    padding: INLINE_CODE.padding,
  },
  ".ql-link": { color: "var(--primary)", cursor: "pointer" },
  ".ql-link-fallback": {
    color: "var(--muted-foreground)",
    textDecoration: "underline dotted",
    textUnderlineOffset: "2px",
    cursor: "pointer",
  },
  ".ql-url-chip": {
    display: "inline-flex",
    alignItems: "center",
    verticalAlign: "baseline",
    maxWidth: "18rem",
    overflow: "hidden",
    textOverflow: "ellipsis",
    background: "var(--editor-code-bg)",
    color: "var(--muted-foreground)",
    border: "1px solid var(--border)",
    borderRadius: "var(--radius-state)",
    padding: "0 0.4em",
    margin: "0 0.1em",
    fontFamily: MONO_FONT,
    fontSize: "0.85em",
    cursor: "pointer",
    gap: "0.25em",
  },
  ".ql-url-chip-label": { minWidth: "0", overflow: "hidden", textOverflow: "ellipsis", whiteSpace: "nowrap" },
  ".ql-blockquote-line": { color: "var(--muted-foreground)" },
  ".ql-callout-note": { "--cc": "var(--callout-note)" },
  ".ql-callout-tip": { "--cc": "var(--callout-tip)" },
  ".ql-callout-important": { "--cc": "var(--callout-important)" },
  ".ql-callout-warning": { "--cc": "var(--callout-warning)" },
  ".ql-callout-caution": { "--cc": "var(--callout-caution)" },
  ".ql-callout-first": { paddingTop: "0.3em", borderTopRightRadius: "6px" },
  ".ql-callout-last": { paddingBottom: "0.3em", borderBottomRightRadius: "6px" },
  ".ql-callout-h": {
    display: "inline-flex",
    alignItems: "center",
    gap: "0.35em",
    fontWeight: "600",
    color: "var(--cc)",
  },
  ".ql-callout-h svg": { display: "block" },
  ".ql-codeblock-line": { fontFamily: MONO_FONT, fontSize: `${CODE_SIZE}em` },
  ".ql-codeblock-first": {
    borderTopLeftRadius: "6px",
    borderTopRightRadius: "6px",
    paddingTop: `${CODE_BLOCK_EDGE}em`,
    position: "relative",
  },
  ".ql-codeblock-last": { borderBottomLeftRadius: "6px", borderBottomRightRadius: "6px", paddingBottom: `${CODE_BLOCK_EDGE}em` },
  ".ql-code-copy": {
    position: "absolute",
    top: "0.25em",
    right: "calc(0.4em - 0.75em)",
    zIndex: "1",
    background: "var(--background)",
    opacity: "0",
    transition: "opacity 0.12s",
  },
  ".ql-codeblock-first:hover .ql-code-copy, .ql-code-copy:focus-visible": { opacity: "1" },
  ".ql-list-mark": { color: "var(--primary)" },
  ".ql-agent": { color: "var(--agent)", fontWeight: "600" },
  ".ql-hr-widget": { display: "inline-block", width: "100%", verticalAlign: "middle" },
  ".ql-hr-widget hr": { border: "none", borderTop: "2px solid var(--border)" },
  ".ql-checkbox": { verticalAlign: "middle", accentColor: "var(--primary)", cursor: "pointer" },
  ".ql-task-done": { textDecoration: "line-through", color: "var(--muted-foreground)" },

  ".cm-searchMatch": { background: mix("--primary", 18), borderRadius: "2px" },
  ".cm-searchMatch.cm-searchMatch-selected": { background: mix("--primary", 42) },
  ".cm-panels": { background: "var(--background)", color: "var(--foreground)" },
  ".cm-panels.cm-panels-top": { borderBottom: "1px solid var(--border)" },

  ".cm-tooltip.cm-tooltip-autocomplete": {
    background: "var(--background)",
    color: "var(--foreground)",
    border: "1px solid var(--border)",
    borderRadius: "8px",
  },
  ".cm-tooltip.cm-tooltip-autocomplete > ul": {
    fontFamily: "inherit",
    fontSize: "0.9em",
    maxHeight: "16em",
  },
  ".cm-tooltip.cm-tooltip-autocomplete > ul > li": {
    display: "flex",
    alignItems: "baseline",
    gap: "0.5em",
    padding: "3px 10px",
    lineHeight: "1.5",
  },
  ".cm-tooltip.cm-tooltip-autocomplete > ul > li[aria-selected]": {
    background: "transparent",
    color: "inherit",
    backgroundImage: "var(--ql-state-layer)",
  },
  ".cm-completionLabel": { minWidth: "0", overflow: "hidden", textOverflow: "ellipsis" },
  ".cm-completionDetail": {
    marginLeft: "auto",
    paddingLeft: "1.5em",
    color: "var(--muted-foreground)",
    fontSize: "0.85em",
    fontStyle: "normal",
    whiteSpace: "nowrap",
  },
  ".cm-completionIcon": { display: "none" },
});

const muted = MUTED_COLOUR;
const primary = "var(--primary)";

const sharedRules = [
  { tag: t.strong, fontWeight: "bold" },
  { tag: t.emphasis, fontStyle: "italic" },
  { tag: t.strikethrough, textDecoration: "line-through" },
  { tag: t.monospace, fontFamily: MONO_FONT },
  { tag: [t.url, t.quote, t.contentSeparator, t.processingInstruction, t.labelName, t.meta], color: muted },
  { tag: t.link, color: primary },
  { tag: [t.keyword, t.bool], color: "oklch(0.58 0.15 328)" },
  { tag: [t.string, t.regexp], color: "oklch(0.58 0.12 142)" },
  { tag: t.comment, color: muted, fontStyle: "italic" },
  { tag: [t.number, t.escape], color: "oklch(0.6 0.12 95)" },
  { tag: [t.function(t.variableName), t.function(t.propertyName)], color: "oklch(0.58 0.08 235)" },
  { tag: [t.typeName, t.className, t.namespace], color: "oklch(0.6 0.1 204)" },
  { tag: t.propertyName, color: "oklch(0.6 0.06 232)" },
];

/** The style of live and reading modes: headings drawn at their sizes. */
export const liveHighlight = HighlightStyle.define([
  ...sharedRules,
  ...[t.heading1, t.heading2, t.heading3, t.heading4, t.heading5, t.heading6].map((tag, i) => ({ tag, ...headingStyle(i + 1) })),
]);

/** The style of source mode: every heading bold in the primary colour, at the text's size. */
export const sourceHighlight = HighlightStyle.define([
  ...sharedRules,
  { tag: t.heading, fontWeight: "bold", color: primary },
]);
