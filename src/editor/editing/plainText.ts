// The selection as a reader sees it: markup gone, links as their text, bullets
// and task boxes as symbols, tables re-formatted with plain cells.
import type { EditorState, SelectionRange, Text } from "@codemirror/state";
import type { EditorView } from "@codemirror/view";
import { DocInput, language, syntaxTree, syntaxTreeAvailable } from "@codemirror/language";
import { IterMode, Tree, TreeFragment, type NodeType, type PartialParse, type SyntaxNode } from "@lezer/common";
import { pushNotice } from "../../call/notices";
import { translate } from "../../i18n";
import { parseProperties } from "../syntax/frontmatter";
import { imageAltRange, parseImageSize } from "../live/images";
import { parseCalloutMarker, type CalloutType } from "../live/lineLayers";
import { shortUrlLabel } from "../live/links";
import { withWholeRuns } from "../syntax/blockReuse";
import { ensureLanguageTree, markdownParser, parseWithBudget } from "../syntax/markdown";
import { formatTable, parseTable, tableGrid } from "../syntax/table";

export interface CopyResult {
  text: string;
  complete: boolean;
}

interface Replacement {
  from: number;
  to: number;
  text: string;
}

const CALLOUT_NAMES: Record<CalloutType, string> = {
  note: "Note",
  tip: "Tip",
  important: "Important",
  warning: "Warning",
  caution: "Caution",
};

// What each node of interest does to the text; other nodes only have their children visited.
const enum Kind {
  Other,
  Hidden,
  LeadMark,
  List,
  Link,
  Image,
  Rule,
  ListMark,
  Task,
  Math,
  Frontmatter,
  Quote,
  Table,
}

const KINDS = new Map<string, Kind>([
  ["EmphasisMark", Kind.Hidden],
  ["CodeMark", Kind.Hidden],
  ["StrikethroughMark", Kind.Hidden],
  ["LinkMark", Kind.Hidden],
  ["HeaderMark", Kind.LeadMark],
  ["QuoteMark", Kind.LeadMark],
  ["BulletList", Kind.List],
  ["OrderedList", Kind.List],
  ["Link", Kind.Link],
  ["Image", Kind.Image],
  ["HorizontalRule", Kind.Rule],
  ["ListMark", Kind.ListMark],
  ["TaskMarker", Kind.Task],
  ["InlineMath", Kind.Math],
  ["BlockMath", Kind.Math],
  ["Frontmatter", Kind.Frontmatter],
  ["Blockquote", Kind.Quote],
  ["Table", Kind.Table],
]);

/** Front matter in one line: "key: value" parts joined by " · ". */
export function frontmatterSummary(text: string, limit = 40): string {
  const props = parseProperties(text)?.props ?? [];
  if (props.length === 0) return "frontmatter";
  return props
    .map((p) => {
      if (p.value === "") return p.key;
      const value = [...p.value].length > limit ? [...p.value].slice(0, limit - 1).join("") + "…" : p.value;
      return `${p.key}: ${value}`;
    })
    .join(" · ");
}

function mathSource(text: string): string {
  return text.trim().replace(/^\$+/, "").replace(/\$+$/, "").trim();
}

/** The document's text, read from one slice of it where it can be. */
class Source {
  constructor(
    private readonly doc: Text,
    private readonly text: string,
    private readonly base: number,
  ) {}

  /** The document between `from` and `to`: a slice of `doc` made by the caller is `text` at `base`. */
  static of(doc: Text, from: number, to: number): Source {
    return new Source(doc, doc.sliceString(from, to), from);
  }

  // Nodes that start before the slice or end after it read the document itself.
  slice(from: number, to: number): string {
    const { base, text } = this;
    return from >= base && to <= base + text.length ? text.slice(from - base, to - base) : this.doc.sliceString(from, to);
  }

  /** The UTF-16 code at `pos`, NaN past the document's end. */
  codeAt(pos: number): number {
    const at = pos - this.base;
    return at >= 0 && at < this.text.length ? this.text.charCodeAt(at) : this.doc.sliceString(pos, pos + 1).charCodeAt(0);
  }

  /** Whether the character at `pos` is a space. */
  spaceAt(pos: number): boolean {
    return this.codeAt(pos) === 32;
  }

  /** Whether the line from `pos` on may hold "[!", which a callout marker starts with (true where the slice ends first). */
  mayHoldCallout(pos: number): boolean {
    const { text } = this;
    let at = pos - this.base;
    if (at < 0) return true;
    for (; at < text.length; at++) {
      const ch = text.charCodeAt(at);
      if (ch === 10) return false;
      if (ch === 91 && text.charCodeAt(at + 1) === 33) return true;
    }
    return true;
  }
}

// The kinds of node types by id, checked against the type itself: trees of other parsers may number them otherwise.
const kindTypes: NodeType[] = [];
const kindIds: Kind[] = [];

function kindOf(type: NodeType): Kind {
  if (kindTypes[type.id] !== type) {
    kindTypes[type.id] = type;
    kindIds[type.id] = KINDS.get(type.name) ?? Kind.Other;
  }
  return kindIds[type.id];
}

// A table cell without any of the characters that can open markup (of the nodes above) is its own text.
const CELL_MARKUP = /[*_`~[$<]/;

/**
 * The converted text of from..to: the source, with the replacements applied in the order of
 * their starts. They come from the walk in that order, but for the few that start inside the
 * node they are found at (a link's URL, a callout's marker): those wait until the walk gets there.
 */
class Output {
  private text = "";
  private pos: number;
  private waiting: Replacement[] = [];

  constructor(
    private readonly src: Source,
    private readonly to: number,
    from: number,
    /** Where the text goes when finished: one piece of a range's text. */
    private readonly parts: string[],
  ) {
    this.pos = from;
  }

  replace(from: number, to: number, text: string): void {
    const end = Math.min(to, this.to);
    // One that starts where the range ends replaces nothing in it: no text from beyond the range.
    if (end <= this.pos || from >= this.to) return;
    if (from > this.pos) this.text += this.src.slice(this.pos, from);
    this.text += text;
    this.pos = end;
  }

  later(from: number, to: number, text: string): void {
    let i = this.waiting.length;
    while (i > 0 && this.waiting[i - 1].from > from) i--;
    this.waiting.splice(i, 0, { from, to, text });
  }

  /** Applies the waiting replacements that start at or before `pos`. */
  reach(pos: number): void {
    while (this.waiting.length > 0 && this.waiting[0].from <= pos) {
      const r = this.waiting.shift()!;
      this.replace(r.from, r.to, r.text);
    }
  }

  finish(): void {
    this.reach(Infinity);
    this.parts.push(this.text + this.src.slice(this.pos, this.to));
  }
}

/** The table node and its rows: a cell is converted from its row, since from the table each would pass every row above. */
function tableRows(table: SyntaxNode): SyntaxNode[] {
  const rows = [table];
  for (let row = table.firstChild; row; row = row.nextSibling) {
    if (row.name === "TableHeader" || row.name === "TableRow") rows.push(row);
  }
  return rows;
}

/** The row of `rows` (after the table itself) that holds `pos`, else the table. */
function rowAt(rows: SyntaxNode[], pos: number): SyntaxNode {
  let lo = 1;
  let hi = rows.length - 1;
  while (lo <= hi) {
    const mid = (lo + hi) >> 1;
    if (rows[mid].to < pos) lo = mid + 1;
    else if (rows[mid].from > pos) hi = mid - 1;
    else return rows[mid];
  }
  return rows[0];
}

/** The converted text of from..to under `top`. */
function convert(state: EditorState, top: SyntaxNode, from: number, to: number, given?: Source): string {
  const parts: string[] = [];
  convertInto(parts, state, top, from, to, given);
  return parts.join("");
}

/**
 * One walk over the nodes under `top` that touch from..to, in document order, each replacement
 * applied as it is found, the text pushed to `parts` when done (grown as one string: an array of
 * its pieces joined once measured slower). A table's cells are converted from the table's node:
 * from the top each would search the whole document. Trees of other languages mounted in code
 * are not entered: code is copied as it is written.
 */
function convertInto(parts: string[], state: EditorState, top: SyntaxNode, from: number, to: number, given?: Source): void {
  const src = given ?? Source.of(state.doc, from, to);
  const out = new Output(src, to, from, parts);
  const read = (a: number, b: number) => src.slice(a, b);
  // The lists entered, innermost last: their depths, and whether each has bullets.
  const listDepths: number[] = [];
  const bullets: boolean[] = [];
  const cur = top.cursor(IterMode.IgnoreMounts);
  let depth = 0;
  for (;;) {
    while (listDepths.length > 0 && listDepths[listDepths.length - 1] >= depth) {
      listDepths.pop();
      bullets.pop();
    }
    const at = cur.from;
    out.reach(at);
    let enter = true;
    switch (kindOf(cur.type)) {
      case Kind.Hidden:
        out.replace(at, cur.to, "");
        break;
      case Kind.LeadMark:
        out.replace(at, src.spaceAt(cur.to) ? cur.to + 1 : cur.to, "");
        break;
      case Kind.List:
        listDepths.push(depth);
        bullets.push(cur.name === "BulletList");
        break;
      case Kind.Link: {
        // The link's own URL is the one after "(": the text before may hold bare links.
        let urlFrom = -1;
        let urlTo = -1;
        let titleTo = -1;
        let open = false;
        if (cur.firstChild()) {
          do {
            if (urlFrom < 0) {
              if (open && cur.name === "URL") {
                urlFrom = cur.from;
                urlTo = cur.to;
              }
              open = cur.name === "LinkMark" && src.codeAt(cur.from) === 40;
            } else if (cur.name === "LinkTitle") {
              titleTo = cur.to;
            }
          } while (cur.nextSibling());
          cur.parent();
        }
        if (urlFrom < 0) break;
        if (urlFrom === at + 3) {
          out.replace(at, cur.to, shortUrlLabel(read(urlFrom, urlTo)));
          enter = false;
          break;
        }
        // The title goes with the blank that parts it from the URL.
        out.later(urlFrom, titleTo >= 0 ? titleTo : urlTo, "");
        break;
      }
      case Kind.Image: {
        const alt = imageAltRange(cur.node);
        out.replace(at, cur.to, alt ? parseImageSize(read(alt.from, alt.to)).alt : "");
        enter = false;
        break;
      }
      case Kind.Rule:
        out.replace(at, cur.to, "");
        enter = false;
        break;
      case Kind.ListMark:
        if (bullets.length > 0 && bullets[bullets.length - 1]) out.replace(at, cur.to, "•");
        break;
      case Kind.Task: {
        const checked = /x/i.test(read(at, cur.to));
        out.replace(at, src.spaceAt(cur.to) ? cur.to + 1 : cur.to, checked ? "☑ " : "☐ ");
        break;
      }
      case Kind.Math:
        out.replace(at, cur.to, mathSource(read(at, cur.to)));
        enter = false;
        break;
      case Kind.Frontmatter: {
        const text = read(at, cur.to);
        if (parseProperties(text)) out.replace(at, cur.to, frontmatterSummary(text));
        enter = false;
        break;
      }
      case Kind.Quote: {
        if (!src.mayHoldCallout(at)) break;
        const callout = parseCalloutMarker(state, cur.node);
        if (callout) out.later(callout.from, callout.to, CALLOUT_NAMES[callout.type]);
        break;
      }
      case Kind.Table: {
        if (at < from || cur.to > to) break;
        const table = parseTable(read(at, cur.to), at);
        if (!table) break;
        const rows = tableRows(cur.node);
        const grid = tableGrid(table, (cell) =>
          CELL_MARKUP.test(cell.text) ? convert(state, rowAt(rows, cell.from), cell.from, cell.to, src) : cell.text,
        );
        out.replace(at, cur.to, formatTable(grid));
        enter = false;
        break;
      }
    }
    if (enter && cur.childAfter(from)) {
      depth++;
      if (cur.from <= to) continue;
    } else if (depth === 0) {
      break;
    } else if (cur.nextSibling() && cur.from <= to) {
      continue;
    }
    // Up to the nearest node with a next sibling that starts in the range.
    for (;;) {
      cur.parent();
      if (--depth === 0) return out.finish();
      if (cur.nextSibling() && cur.from <= to) break;
    }
  }
  return out.finish();
}

/** The selected text, plain or as Markdown source; null when every range is empty. */
export function plainTextOf(state: EditorState, kind: "plain" | "markdown"): CopyResult | null {
  const ranges = state.selection.ranges.filter((r) => !r.empty);
  if (ranges.length === 0) return null;
  if (kind === "markdown") return { text: ranges.map((r) => state.sliceDoc(r.from, r.to)).join("\n"), complete: true };
  const end = ranges[ranges.length - 1].to;
  const tree = syntaxTreeAvailable(state, end) ? ensureLanguageTree(state, end, 0) : null;
  if (tree) return { text: ranges.map((r) => convert(state, tree.topNode, r.from, r.to)).join("\n"), complete: true };
  if (state.facet(language)) return streamedCopy(state, ranges);
  const parse = parseWithBudget(state, end, COPY_BUDGET);
  const reached = parse.complete ? end : parsedEnd(parse.tree);
  const texts = ranges.map((r) => {
    const upto = Math.max(r.from, Math.min(r.to, reached));
    return convert(state, parse.tree.topNode, r.from, upto) + state.sliceDoc(upto, r.to);
  });
  return { text: texts.join("\n"), complete: parse.complete };
}

// The last top-level block the parse reached may be cut short: it goes as source too.
function parsedEnd(tree: Tree): number {
  return tree.topNode.lastChild?.from ?? 0;
}

const COPY_BUDGET = 500;

// The parse's own top-level block, whose finished children it holds until the parse ends.
interface DocumentBlock {
  type: number;
  from: number;
  children: Tree[];
  positions: number[];
}

function documentBlock(parse: PartialParse): DocumentBlock | null {
  const stack = (parse as unknown as { stack?: unknown }).stack;
  const top = (Array.isArray(stack) ? stack[0] : null) as Partial<DocumentBlock> | null;
  if (!top || top.from !== 0 || typeof top.type !== "number" || !Array.isArray(top.children) || !Array.isArray(top.positions)) return null;
  return top as DocumentBlock;
}

// Finished top-level blocks are converted in runs of this many as the parse goes: converted while
// young, they are collected young instead of copied to the old generation with a whole tree.
const BLOCKS_HELD = 128;

/**
 * The ranges converted from the copy's own parse of the text, within the parse budget. The
 * conversion reads only the Markdown nodes, so the part the editor has not parsed yet is parsed
 * without the nested parses of code and HTML that the editor makes, on from the editor's tree.
 * The parse's finished top-level blocks are taken from it in runs and converted, all but the last,
 * which a parse cut short may have cut: where the budget ran out, that block and the text after it
 * are copied as source.
 */
function streamedCopy(state: EditorState, ranges: readonly SelectionRange[]): CopyResult {
  const { doc } = state;
  const src = new Source(doc, doc.toString(), 0);
  const end = ranges[ranges.length - 1].to;
  const parse = markdownParser.startParse(new DocInput(doc), TreeFragment.addTree(syntaxTree(state), [], true));
  if (end < doc.length) parse.stopAt(end);
  const top = documentBlock(parse);
  const docType = top && markdownParser.nodeSet.types[top.type];
  const parts: string[][] = ranges.map(() => []);
  // The first range not converted to its end, and where the converted text ends.
  let first = 0;
  let done = 0;
  const take = (node: SyntaxNode, to: number) => {
    for (let i = first; i < ranges.length && ranges[i].from < to; i++) {
      const from = Math.max(ranges[i].from, done);
      const upto = Math.min(ranges[i].to, to);
      if (from < upto) convertInto(parts[i], state, node, from, upto, src);
    }
    while (first < ranges.length && ranges[first].to <= to) first++;
    done = to;
  };
  const deadline = Date.now() + COPY_BUDGET;
  let stopped = -1;
  return withWholeRuns(() => {
    for (;;) {
      const tree = parse.advance();
      if (tree) {
        const complete = stopped < 0 || stopped >= end;
        const reached = complete ? doc.length : Math.max(done, tree.topNode.lastChild?.from ?? done);
        take(tree.topNode, reached);
        ranges.forEach((r, i) => {
          if (r.to > reached) parts[i].push(doc.sliceString(Math.max(r.from, reached), r.to));
        });
        return { text: parts.map((p) => p.join("")).join("\n"), complete };
      }
      if (top && docType && top.children.length >= BLOCKS_HELD) {
        const n = top.children.length - 1;
        const children = top.children.splice(0, n);
        const positions = top.positions.splice(0, n);
        const to = positions[n - 1] + children[n - 1].length;
        take(new Tree(docType, children, positions, to).topNode, to);
      }
      if (stopped < 0 && Date.now() > deadline) {
        stopped = parse.parsedPos;
        parse.stopAt(stopped);
      }
    }
  });
}

/** The text "Copy as plain text" puts on the clipboard, with the notice when the end stayed source. */
export function plainTextForCopy(view: EditorView | null): string | null {
  if (!view) return null;
  const result = plainTextOf(view.state, "plain");
  if (!result) return null;
  view.focus();
  if (!result.complete) {
    pushNotice({ kind: "info", msg: translate("copy.plainIncomplete"), key: "copy.plainIncomplete" });
  }
  return result.text;
}
