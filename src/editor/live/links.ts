// Links: where a written target points, following one with Ctrl/Cmd-click, handing
// web and app links to the native guard, and how links look in live preview.
import { startCompletion } from "@codemirror/autocomplete";
import { EditorSelection, StateEffect, StateField, type EditorState } from "@codemirror/state";
import { Decoration, EditorView, WidgetType } from "@codemirror/view";
import type { SyntaxNode } from "@lezer/common";
import { call } from "../../call/call";
import { pushNotice } from "../../call/notices";
import { segments } from "./attachments";
import { translate, type MessageKey } from "../../i18n";
import { jumpToLine } from "./blockWidgets";
import { glyphSvg } from "../core/glyphs";
import { destinationOf } from "./images";
import { headingIndexOf } from "../syntax/headingIndex";
import { headingTarget } from "../syntax/headingResolve";
import { previewRefresh, previewRules, type PreviewContext, type PreviewRule } from "./livePreview";
import { ensureSyntaxTree } from "../syntax/markdown";
import { editorConfig } from "../core/state";

export type LinkTarget =
  | { kind: "external"; url: string }
  | { kind: "anchor"; heading: string }
  | { kind: "local"; absPath: string; heading: string | null }
  | { kind: "unresolvable" };

const SCHEME = /^[A-Za-z][A-Za-z0-9+.-]*:/;

/** Percent-decoded, or the text as it stands when it does not decode. */
export function decodeLinkText(text: string): string {
  try {
    return decodeURIComponent(text);
  } catch {
    return text;
  }
}

/** Drops empty and "." segments and folds ".."; surplus ".." stay in a relative path only. */
export function normalizePath(path: string): string {
  return (path.startsWith("/") ? "/" : "") + segments(path).join("/");
}

export function resolveLinkTarget(href: string, docDir: string | null | undefined): LinkTarget {
  const text = href.trim();
  if (text === "") return { kind: "unresolvable" };
  if (SCHEME.test(text)) return { kind: "external", url: text };
  if (text.startsWith("#")) return { kind: "anchor", heading: decodeLinkText(text.slice(1)) };
  const hash = text.indexOf("#");
  const path = decodeLinkText(hash < 0 ? text : text.slice(0, hash));
  const heading = hash < 0 ? null : decodeLinkText(text.slice(hash + 1));
  if (path.startsWith("/")) return { kind: "local", absPath: normalizePath(path), heading };
  if (!docDir) return { kind: "unresolvable" };
  return { kind: "local", absPath: normalizePath(docDir + "/" + path), heading };
}

/**
 * A destination written bare: blanks, controls, angle brackets, "%" and parentheses
 * that do not pair up are percent-encoded, so the link parses and decodes back.
 */
export function encodeLinkDestination(target: string): string {
  const chars = Array.from(target);
  const encode = new Set<number>();
  const open: number[] = [];
  chars.forEach((c, i) => {
    if (c === "(") open.push(i);
    else if (c === ")") {
      if (open.length) open.pop();
      else encode.add(i);
    }
  });
  for (const i of open) encode.add(i);
  return chars
    .map((c, i) => {
      const code = c.codePointAt(0)!;
      if (encode.has(i) || code <= 0x20 || code === 0x7f || c === "<" || c === ">" || c === "%") {
        return "%" + code.toString(16).toUpperCase().padStart(2, "0");
      }
      return c;
    })
    .join("");
}

const cut = (text: string, keep: number, over: number) => {
  const cps = Array.from(text);
  return cps.length > over ? cps.slice(0, keep).join("") + "…" : text;
};

/** A short label for a link's target: host and first path segment, or the last segment. */
export function shortUrlLabel(url: string): string {
  const t = url.trim();
  const web = /^https?:\/\/([^/?#]+)([^?#]*)/i.exec(t);
  if (web) {
    const segs = web[2].split("/").filter((s) => s !== "");
    if (segs.length === 0) return web[1];
    return web[1] + "/" + cut(segs[0], 17, 18) + (segs.length > 1 ? "/…" : "");
  }
  if (/^data:/i.test(t)) return "data:…";
  const last = t.slice(Math.max(t.lastIndexOf("/"), t.lastIndexOf("\\")) + 1);
  return cut(last === "" ? t : last, 23, 24);
}

export type ExternalOpenOutcome =
  | { outcome: "opened" }
  | { outcome: "refused"; reason: "scheme" | "path" | "malformed" | "invisible" | "tooLong"; scheme: string | null }
  | { outcome: "cancelled" };

const REFUSAL_KEYS: Record<string, MessageKey> = {
  scheme: "externalOpen.refusedScheme",
  path: "externalOpen.refusedPath",
  malformed: "externalOpen.refusedMalformed",
  invisible: "externalOpen.refusedInvisible",
  tooLong: "externalOpen.refusedTooLong",
};

/** The notice text of a refusal. */
export function refusalMessage(reason: string, scheme: string | null): string {
  return translate(REFUSAL_KEYS[reason] ?? "externalOpen.refusedMalformed", { scheme: scheme ?? "" });
}

/** Hands a link to the native guard; refusals become a notice that replaces the last one. */
export async function openExternal(url: string): Promise<"opened" | "refused" | "cancelled" | "failed"> {
  const answer = await call<ExternalOpenOutcome | null, null>(
    "open_external",
    { url },
    { onError: "notify", key: "external-open" },
    null,
  );
  if (!answer) return "failed";
  if (answer.outcome === "refused") {
    pushNotice({ kind: "info", key: "external-open", msg: refusalMessage(answer.reason, answer.scheme) });
  }
  return answer.outcome;
}

/** Shows a file in the file manager; a failure rejects with REVEAL_FAILED for the caller. */
export function revealInFileManager(path: string): Promise<unknown> {
  return call("reveal_in_file_manager", { path }, { onError: "throw" });
}

export function followLink(view: EditorView, href: string): void {
  const config = view.state.facet(editorConfig);
  const target = resolveLinkTarget(href, config.docDir);
  if (target.kind === "external") void openExternal(target.url);
  else if (target.kind === "anchor") {
    const entry = headingTarget(headingIndexOf(view.state), target.heading);
    if (entry) jumpToLine(view, entry.from);
  } else if (target.kind === "local") config.openLink?.(target.absPath);
}

const stripBrackets = (text: string) => text.replace(/^</, "").replace(/>$/, "");

/** The href of the link, URL or autolink at a position, or null. */
export function linkHrefAt(state: EditorState, pos: number): string | null {
  const tree = ensureSyntaxTree(state, pos);
  for (const side of [1, -1] as const) {
    for (let node: SyntaxNode | null = tree.resolveInner(pos, side); node; node = node.parent) {
      if (node.name === "Link") {
        const url = destinationOf(node);
        if (!url) return null;
        return stripBrackets(state.sliceDoc(url.from, url.to)) || null;
      }
      if (node.name === "URL" || node.name === "Autolink") {
        return stripBrackets(state.sliceDoc(node.from, node.to)) || null;
      }
    }
  }
  return null;
}

const followOnModClick = EditorView.domEventHandlers({
  mousedown(event, view) {
    if (!(event.metaKey || event.ctrlKey) || event.button !== 0) return false;
    const pos = view.posAtCoords({ x: event.clientX, y: event.clientY });
    if (pos === null) return false;
    const href = linkHrefAt(view.state, pos);
    if (!href) return false;
    event.preventDefault();
    followLink(view, href);
    return true;
  },
});

// The one link whose URL chip was opened, shown in full until the selection leaves it.
export const setExpandedLink = StateEffect.define<{ from: number; to: number } | null>();

export const expandedLink = StateField.define<{ from: number; to: number } | null>({
  create: () => null,
  update(value, tr) {
    for (const e of tr.effects) if (e.is(setExpandedLink)) return e.value;
    if (!value) return value;
    if (tr.docChanged) value = { from: tr.changes.mapPos(value.from, -1), to: tr.changes.mapPos(value.to, 1) };
    const v = value;
    if (tr.selection && !tr.selection.ranges.some((r) => r.from <= v.to && r.to >= v.from)) return null;
    return value;
  },
});
previewRefresh.push(setExpandedLink);

class UrlChip extends WidgetType {
  constructor(
    readonly from: number,
    readonly to: number,
    readonly urlFrom: number,
    readonly label: string,
  ) {
    super();
  }
  eq(o: WidgetType): boolean {
    return o instanceof UrlChip && o.from === this.from && o.to === this.to && o.urlFrom === this.urlFrom && o.label === this.label;
  }
  toDOM(view: EditorView): HTMLElement {
    const el = document.createElement("span");
    el.className = "ql-url-chip ql-state text-muted-foreground";
    el.title = translate("widget.expandLink");
    el.innerHTML = glyphSvg("link", "inline");
    const label = document.createElement("span");
    label.className = "ql-url-chip-label";
    label.textContent = this.label;
    el.appendChild(label);
    el.addEventListener("mousedown", (e) => {
      e.preventDefault();
      e.stopPropagation();
      view.dispatch({
        selection: EditorSelection.cursor(this.urlFrom),
        effects: setExpandedLink.of({ from: this.from, to: this.to }),
      });
      view.focus();
    });
    return el;
  }
  ignoreEvent(): boolean {
    return true;
  }
}

class LinkFallback extends WidgetType {
  constructor(readonly label: string) {
    super();
  }
  eq(o: WidgetType): boolean {
    return o instanceof LinkFallback && o.label === this.label;
  }
  toDOM(): HTMLElement {
    const el = document.createElement("span");
    el.className = "ql-link-fallback";
    el.textContent = this.label;
    return el;
  }
  ignoreEvent(): boolean {
    return false;
  }
}

const linkMark = Decoration.mark({ class: "ql-link" });

/** Folds a long URL of a revealed link or image into a chip, unless it is the expanded one. */
function urlChip(node: SyntaxNode, cx: PreviewContext): void {
  const url = destinationOf(node);
  if (!url) return;
  const text = cx.state.sliceDoc(url.from, url.to).trim();
  const threshold = cx.state.facet(editorConfig).chipThreshold ?? 30;
  if (Array.from(text).length <= threshold) return;
  if (cx.state.field(expandedLink, false)?.from === node.from) return;
  cx.replace(url.from - 1, node.to, new UrlChip(node.from, node.to, url.from, shortUrlLabel(text)));
}

const linkRule: PreviewRule = (node, cx) => {
  const url = destinationOf(node);
  // A bracketed text with no destination (a callout marker, a reference) shows as written.
  if (!url) return false;
  if (cx.revealed(node.from, node.to)) {
    urlChip(node, cx);
    cx.add(linkMark.range(node.from, node.to));
    return;
  }
  if (cx.state.sliceDoc(node.from, node.from + 3) === "[](") {
    cx.replace(node.from, node.to, new LinkFallback(shortUrlLabel(cx.state.sliceDoc(url.from, url.to))));
    return false;
  }
  cx.hide(url.from, (node.getChild("LinkTitle") ?? url).to);
  cx.add(linkMark.range(node.from, node.to));
};

previewRules.set("Link", linkRule);
const imageRule = previewRules.get("Image");
previewRules.set("Image", (node, cx) => {
  if (cx.revealed(node.from, node.to)) {
    urlChip(node, cx);
    return false;
  }
  return imageRule ? imageRule(node, cx) : false;
});

/** What live and reading modes add for links: the expanded link and Ctrl/Cmd-click following. */
export const linkPreview = [expandedLink, followOnModClick];

/** Turns each selection into "[text]()" with the cursor between the parentheses. */
export function insertLinkAtSelection(view: EditorView): boolean {
  if (view.state.readOnly) return false;
  const tr = view.state.changeByRange((range) => {
    const text = view.state.sliceDoc(range.from, range.to);
    const insert = "[" + text + "]()";
    return {
      changes: { from: range.from, to: range.to, insert },
      range: EditorSelection.cursor(range.from + insert.length - 1),
    };
  });
  view.dispatch(tr, { userEvent: "input", scrollIntoView: true });
  startCompletion(view);
  return true;
}
