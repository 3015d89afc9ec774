// A table cell's text drawn as DOM: a rendered table is real HTML, so its
// cells are parsed as one short paragraph each and built here.
import type { SyntaxNode } from "@lezer/common";
import { destinationOf, ImageFrame, parseImageSize, type ImageLabel } from "./imageFrame";
import { markdownParser } from "../syntax/markdown";
import { renderFailedAttributes, renderMath, stripMathDelimiters, tryRender } from "./math";

export type InlineItem =
  | { kind: "text"; text: string }
  | { kind: "code"; text: string }
  | { kind: "strong" | "em" | "strike"; children: InlineItem[] }
  | { kind: "math"; source: string }
  | { kind: "link"; href: string; children: InlineItem[] }
  | { kind: "image"; url: string; label: ImageLabel; source: string; labelFrom: number; labelTo: number };

function pushText(out: InlineItem[], text: string): void {
  if (!text) return;
  const last = out[out.length - 1];
  if (last?.kind === "text") last.text += text;
  else out.push({ kind: "text", text });
}

function itemsOver(text: string, first: SyntaxNode | null, from: number, to: number, out: InlineItem[] = []): InlineItem[] {
  let pos = from;
  for (let n = first; n && n.from < to; n = n.nextSibling) {
    if (n.to <= from) continue;
    pushText(out, text.slice(pos, n.from));
    const item = itemOf(text, n);
    if (item === null) pushText(out, text.slice(n.from, n.to));
    else if (item.kind === "text") pushText(out, item.text);
    else out.push(item);
    pos = n.to;
  }
  pushText(out, text.slice(pos, to));
  return out;
}

function between(text: string, node: SyntaxNode, markName: string): { from: number; to: number } | null {
  const marks = node.getChildren(markName);
  if (marks.length < 2) return null;
  return { from: marks[0].to, to: marks[marks.length - 1].from };
}

const GROUPS: Record<string, ["strong" | "em" | "strike", string]> = {
  StrongEmphasis: ["strong", "EmphasisMark"],
  Emphasis: ["em", "EmphasisMark"],
  Strikethrough: ["strike", "StrikethroughMark"],
};

function itemOf(text: string, node: SyntaxNode): InlineItem | null {
  switch (node.name) {
    case "Escape":
      return { kind: "text", text: text.slice(node.from + 1, node.to) };
    case "InlineCode": {
      const r = between(text, node, "CodeMark");
      return r ? { kind: "code", text: text.slice(r.from, r.to) } : null;
    }
    case "InlineMath":
      return { kind: "math", source: text.slice(node.from, node.to) };
    case "StrongEmphasis":
    case "Emphasis":
    case "Strikethrough": {
      const [kind, markName] = GROUPS[node.name];
      const r = between(text, node, markName);
      if (!r) return null;
      return { kind, children: itemsOver(text, node.firstChild, r.from, r.to) };
    }
    case "Link":
    case "Image": {
      const marks = node.getChildren("LinkMark");
      const url = destinationOf(node);
      if (marks.length < 2 || !url) return null;
      const labelFrom = marks[0].to;
      const labelTo = marks[1].from;
      const urlText = text.slice(url.from, url.to);
      if (node.name === "Image") {
        return {
          kind: "image",
          url: urlText,
          label: parseImageSize(text.slice(labelFrom, labelTo)),
          source: text.slice(node.from, node.to),
          labelFrom,
          labelTo,
        };
      }
      return { kind: "link", href: urlText, children: itemsOver(text, node.firstChild, labelFrom, labelTo) };
    }
    default:
      return null;
  }
}

export function parseInlineItems(text: string): InlineItem[] {
  if (!text) return [];
  const top = markdownParser.parse(text).topNode;
  const para = top.firstChild;
  const single =
    para?.name === "Paragraph" &&
    !para.nextSibling &&
    text.slice(0, para.from).trim() === "" &&
    text.slice(para.to).trim() === "";
  if (!single) return [{ kind: "text", text }];
  return itemsOver(text, para.firstChild, 0, text.length);
}

type ImageItem = Extract<InlineItem, { kind: "image" }>;

export function imagesOf(items: InlineItem[]): ImageItem[] {
  const out: ImageItem[] = [];
  const walk = (list: InlineItem[]) => {
    for (const item of list) {
      if (item.kind === "image") out.push(item);
      else if ("children" in item) walk(item.children);
    }
  };
  walk(items);
  return out;
}

function renderItems(
  items: InlineItem[],
  parent: Node,
  resolveImage: (url: string) => string | null,
  onMathNeeded: () => void,
): void {
  for (const item of items) {
    switch (item.kind) {
      case "text":
        parent.appendChild(document.createTextNode(item.text));
        break;
      case "code": {
        const el = document.createElement("code");
        el.className = "ql-inline-code";
        el.textContent = item.text;
        parent.appendChild(el);
        break;
      }
      case "strong":
      case "em":
      case "strike": {
        const el = document.createElement(item.kind === "strike" ? "s" : item.kind);
        renderItems(item.children, el, resolveImage, onMathNeeded);
        parent.appendChild(el);
        break;
      }
      case "math": {
        const result = tryRender(() => renderMath(stripMathDelimiters(item.source), false));
        if (result.kind === "source") {
          onMathNeeded();
          parent.appendChild(document.createTextNode(item.source));
        } else if (result.kind === "failed") {
          const el = document.createElement("span");
          el.textContent = item.source;
          for (const [name, value] of Object.entries(renderFailedAttributes(result.reason))) el.setAttribute(name, value);
          parent.appendChild(el);
        } else {
          const el = document.createElement("span");
          el.className = "ql-math-inline";
          el.innerHTML = result.value;
          parent.appendChild(el);
        }
        break;
      }
      case "link": {
        const el = document.createElement("span");
        el.className = "ql-link";
        el.setAttribute("data-ql-href", item.href);
        if (item.children.length) renderItems(item.children, el, resolveImage, onMathNeeded);
        else el.textContent = item.href;
        parent.appendChild(el);
        break;
      }
      case "image": {
        const src = resolveImage(item.url);
        parent.appendChild(src === null ? document.createTextNode(item.source) : ImageFrame(src, item.label));
        break;
      }
    }
  }
}

export function renderInlineMarkdown(
  text: string,
  resolveImage: (url: string) => string | null,
  onMathNeeded: () => void,
): DocumentFragment {
  const fragment = document.createDocumentFragment();
  renderItems(parseInlineItems(text), fragment, resolveImage, onMathNeeded);
  return fragment;
}
