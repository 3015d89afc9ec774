// The editor's Markdown dialect: CommonMark with the GitHub-flavoured tables,
// tasks and autolinks, a strict two-tilde strikethrough, math and front
// matter. Every feature reads the document through the tree this produces.
import { commonmarkLanguage, markdown } from "@codemirror/lang-markdown";
import {
  foldNodeProp,
  foldService,
  Language,
  LanguageDescription,
  LanguageSupport,
  ParseContext,
  StreamLanguage,
  syntaxTree,
  syntaxTreeAvailable,
} from "@codemirror/language";
import { languages } from "@codemirror/language-data";
import { EditorState, Prec, Transaction, type Extension, type StateField } from "@codemirror/state";
import { EditorView, keymap, ViewPlugin, type ViewUpdate } from "@codemirror/view";
import { parseMixed, Parser, TreeFragment, type Input, type PartialParse, type SyntaxNode, type Tree } from "@lezer/common";
import { tags } from "@lezer/highlight";
import {
  Autolink as PackageAutolink,
  Strikethrough as GfmStrikethrough,
  TaskList,
  parser as commonmarkParser,
  type BlockContext,
  type Element,
  type InlineContext,
  type InlineParser,
  type Line,
  type MarkdownConfig,
  type MarkdownExtension,
  type MarkdownParser,
} from "@lezer/markdown";
import { withWholeRuns } from "./blockReuse";
import { installCompactTrees } from "./compactTrees";
import { fenceCodeParser } from "./fenceCode";
import { findFrontmatter, isFenceLine, opensFrontmatter } from "./frontmatter";
import { html } from "./htmlLater";
import { TableSyntax } from "./tableSyntax";

const TILDE = 126;
const DOLLAR = 36;

const punctuation = /[\p{P}\p{S}]/u;
const space = /\s/u;

/** The code point that ends just before `pos` in the section, or "". */
function charBefore(cx: InlineContext, pos: number): string {
  if (pos <= cx.offset) return "";
  const low = cx.char(pos - 1);
  if (low >= 0xdc00 && low <= 0xdfff && pos - 2 >= cx.offset) {
    const high = cx.char(pos - 2);
    if (high >= 0xd800 && high <= 0xdbff) return cx.slice(pos - 2, pos);
  }
  return cx.slice(pos - 1, pos);
}

function charAfter(cx: InlineContext, pos: number): string {
  if (pos >= cx.end) return "";
  const high = cx.char(pos);
  if (high >= 0xd800 && high <= 0xdbff && pos + 1 < cx.end) return cx.slice(pos, pos + 2);
  return cx.slice(pos, pos + 1);
}

const StrikethroughDelim = { resolve: "Strikethrough", mark: "StrikethroughMark" };

/**
 * Strikethrough with exactly two tildes. Runs of one, three or more tildes
 * are plain text, so `~x~` and `~~~x~~~` strike nothing.
 */
export const Strikethrough: MarkdownConfig = {
  defineNodes: [
    { name: "Strikethrough", style: { "Strikethrough/...": tags.strikethrough } },
    { name: "StrikethroughMark", style: tags.processingInstruction },
  ],
  parseInline: [
    {
      // Same name as the GitHub-flavoured parser, so it takes that one's place.
      name: "Strikethrough",
      parse(cx, next, pos) {
        if (next !== TILDE) return -1;
        let end = pos;
        while (end < cx.end && cx.char(end) === TILDE) end++;
        if (end - pos !== 2) return end;
        const before = charBefore(cx, pos);
        const after = charAfter(cx, end);
        const sBefore = before === "" || space.test(before);
        const sAfter = after === "" || space.test(after);
        const pBefore = punctuation.test(before);
        const pAfter = punctuation.test(after);
        const open = !sAfter && (!pAfter || sBefore || pBefore);
        const close = !sBefore && (!pBefore || sAfter || pAfter);
        return cx.addDelimiter(StrikethroughDelim, pos, end, open, close);
      },
      after: "Emphasis",
    },
  ],
};

const blank = (ch: number) => ch === 32 || ch === 9 || ch === 10 || ch === 13;

/** `$x$`: no blank just inside either dollar sign, no line break, no escapes. */
export const InlineMath: MarkdownConfig = {
  defineNodes: [{ name: "InlineMath" }],
  parseInline: [
    {
      name: "InlineMath",
      parse(cx, next, pos) {
        if (next !== DOLLAR) return -1;
        if (cx.char(pos + 1) === DOLLAR) {
          // A run of dollar signs is text: `$$` alone is no math, and its
          // second sign must not open any.
          let end = pos;
          while (end < cx.end && cx.char(end) === DOLLAR) end++;
          return end;
        }
        if (pos + 1 >= cx.end || blank(cx.char(pos + 1))) return -1;
        for (let i = pos + 2; i < cx.end; i++) {
          const ch = cx.char(i);
          if (ch === 10) return -1;
          if (ch === DOLLAR) {
            if (blank(cx.char(i - 1))) return -1;
            return cx.addElement(cx.elt("InlineMath", pos, i + 1));
          }
        }
        return -1;
      },
      before: "Emphasis",
    },
  ],
};

function startsWithDollars(text: string, at: number): boolean {
  return text.charCodeAt(at) === DOLLAR && text.charCodeAt(at + 1) === DOLLAR;
}

/** Whether the rest of a line after `at` is spaces only. */
function onlySpaces(text: string, at: number): boolean {
  for (let i = at; i < text.length; i++) if (text.charCodeAt(i) !== 32) return false;
  return true;
}

// The parser's own depth bookkeeping: a following line that no longer sits in
// every open container ends the block, as it ends a fenced code block.
interface LineDepth {
  depth: number;
}
interface ContextStack {
  stack: unknown[];
}

/**
 * `$$` block math: one line `$$ x $$`, or an opening `$$` line running to a
 * closing `$$` line (or the end of the document). It does not interrupt a
 * paragraph.
 */
export const BlockMath: MarkdownConfig = {
  defineNodes: [{ name: "BlockMath", block: true }],
  parseBlock: [
    {
      name: "BlockMath",
      before: "FencedCode",
      parse(cx: BlockContext, line: Line) {
        const text = line.text;
        const at = line.pos;
        if (!startsWithDollars(text, at)) return false;
        const from = cx.lineStart + at;
        const second = text.indexOf("$$", at + 2);
        if (second >= 0) {
          if (second === at + 2 || !onlySpaces(text, second + 2)) return false;
          cx.nextLine();
          cx.addElement(cx.elt("BlockMath", from, cx.prevLineEnd()));
          return true;
        }
        const marks: Element[] = [];
        while (cx.nextLine() && (line as unknown as LineDepth).depth >= (cx as unknown as ContextStack).stack.length) {
          for (const m of line.markers) marks.push(m);
          if (startsWithDollars(line.text, line.pos) && onlySpaces(line.text, line.pos + 2)) {
            cx.nextLine();
            break;
          }
        }
        cx.addElement(cx.elt("BlockMath", from, cx.prevLineEnd(), marks));
        return true;
      },
    },
  ],
};

export const mathSyntax: MarkdownExtension = [InlineMath, BlockMath];

// The parser's view of the whole input, to look for the closing fence.
interface ContextInput {
  input: { length: number; read(from: number, to: number): string };
}

/** YAML front matter at the very top of the document, as one leaf node. */
export const Frontmatter: MarkdownConfig = {
  defineNodes: [{ name: "Frontmatter", block: true, style: tags.meta }],
  parseBlock: [
    {
      name: "Frontmatter",
      before: "HorizontalRule",
      parse(cx, line) {
        if (cx.lineStart !== 0 || line.basePos !== 0 || cx.depth !== 1) return false;
        if (!/^---[ \t]*$/.test(line.text)) return false;
        const input = (cx as unknown as ContextInput).input;
        const range = findFrontmatter((from, to) => input.read(from, Math.min(to, input.length)), input.length);
        if (!range) return false;
        while (cx.lineStart + line.text.length < range.to && cx.nextLine()) {
          // consume the block's lines
        }
        cx.nextLine();
        cx.addElement(cx.elt("Frontmatter", 0, range.to));
        return true;
      },
    },
  ],
};

/** The deepest nesting of quotes and list items that is parsed as such; deeper markers are text. */
export const MAX_NESTING = 16;

/** Whether the line, at its current place, begins a quote or a list item. */
function opensContainer(line: Line): boolean {
  const ch = line.next;
  if (ch === 62) return true; // '>'
  const after = line.text.charCodeAt(line.pos + 1);
  const spaceOrEnd = line.pos + 1 >= line.text.length || after === 32 || after === 9;
  if (ch === 45 || ch === 43 || ch === 42) return spaceOrEnd; // '-+*'
  if (ch < 48 || ch > 57) return false;
  let pos = line.pos;
  while (pos < line.text.length && pos - line.pos < 10 && line.text.charCodeAt(pos) >= 48 && line.text.charCodeAt(pos) <= 57) pos++;
  const mark = line.text.charCodeAt(pos);
  return mark === 46 || mark === 41; // '.)'
}

/**
 * Quotes and lists nested deeper than MAX_NESTING: the rest of such a line is one plain paragraph.
 * A line of 100,000 `>` would otherwise open as many blocks, each drawn as its own inset, and
 * nested list items cost the parser time in the square of their depth.
 */
const NestingLimit: MarkdownConfig = {
  parseBlock: [
    {
      name: "NestingLimit",
      before: "Blockquote",
      parse(cx, line) {
        if (cx.depth <= MAX_NESTING || !opensContainer(line)) return false;
        let levels = 0;
        for (let d = 1; d < cx.depth; d++) {
          const name = cx.parentType(d).name;
          if (name === "Blockquote" || name === "ListItem") levels++;
        }
        if (levels < MAX_NESTING) return false;
        const from = cx.lineStart + line.pos;
        const to = cx.lineStart + line.text.length;
        cx.nextLine();
        cx.addElement(cx.elt("Paragraph", from, to));
        return true;
      },
    },
  ],
};

/**
 * A paragraph ends before a line that would take it to this length and the text goes on in a new
 * one. The parser takes a paragraph in one step, so lines pasted without a blank one between them
 * (a log, a file's worth of plain text) held the page for seconds: typing, saving and quitting
 * waited behind it. Tables, whose rows are one block, are left whole.
 */
export const PARAGRAPH_LIMIT = 32 * 1024;

/** Whether inline text of this many characters is left unformatted: the parser's rule and the height estimate's. */
export function tooLongToFormat(chars: number): boolean {
  return chars >= PARAGRAPH_LIMIT;
}

// Whether a long leaf's first line holds a "|" (a table's head), read once per leaf: the leaf's text
// grows a line at a time, and reading into it at every line copied all of it each time.
const tableHead = new WeakMap<object, boolean>();

const ParagraphLimit: MarkdownConfig = {
  parseBlock: [
    {
      name: "ParagraphLimit",
      endLeaf(_cx, line, leaf) {
        // A line long enough to reach the limit alone starts a paragraph of its own, so only a
        // single line is ever too long to format and the short lines before it keep their marks.
        if (!tooLongToFormat(leaf.content.length + 1 + line.text.length - line.pos)) return false;
        let table = tableHead.get(leaf);
        if (table === undefined) {
          const firstEnd = leaf.content.indexOf("\n");
          table = leaf.content.slice(0, firstEnd < 0 ? undefined : firstEnd).includes("|");
          tableHead.set(leaf, table);
        }
        return !table;
      },
    },
  ],
};

/**
 * The text of a block too long to format, which is one line since paragraphs end before such a
 * line, is left unformatted: the parser reads a block's inline syntax whole at every key in it,
 * and a line of 100,000 code spans, tags or brackets held the page seconds per key, each drawn as a
 * mark of its own. The block holds one node over that text, which live mode marks with the reason.
 */
export const OverlongText: MarkdownConfig = {
  defineNodes: [{ name: "OverlongText" }],
  parseInline: [
    {
      name: "OverlongText",
      before: "Escape",
      parse(cx, _next, pos) {
        if (!tooLongToFormat(cx.end - cx.offset) || pos !== cx.offset) return -1;
        return cx.addElement(cx.elt("OverlongText", pos, cx.end));
      },
    },
  ],
};

const isSpace = (ch: number) => ch === 32 || ch === 9 || ch === 10 || ch === 13;

// The last scan for a rule: in `ruleText`, from `ruleFrom` on, the first place that is neither
// `ruleMark` nor a space.
let ruleText = "";
let ruleMark = -1;
let ruleFrom = -1;
let ruleStop = -1;

/** The first place at or after `from` in `text` that is neither `mark` nor a space, scanned once per run of places. */
function ruleStopFrom(text: string, mark: number, from: number): number {
  if (text !== ruleText || mark !== ruleMark || from < ruleFrom || from > ruleStop) {
    let pos = from;
    while (pos < text.length && (text.charCodeAt(pos) === mark || isSpace(text.charCodeAt(pos)))) pos++;
    ruleText = text;
    ruleMark = mark;
    ruleFrom = from;
    ruleStop = pos;
  }
  return ruleStop;
}

/**
 * The package's thematic break, with its scan of the rest of the line shared by every place on
 * it. The package scans to the line's end at each list item it opens, so a line of 100,000 `- `
 * costs the square of its length; the answer from a later place is the one from an earlier place
 * until the scan's stop, so each line is scanned about once. The tree is the package's.
 */
export const RuleScan: MarkdownConfig = {
  parseBlock: [
    {
      name: "HorizontalRule",
      parse(cx, line) {
        const mark = line.next;
        if (mark !== 42 && mark !== 45 && mark !== 95) return false; // '*-_'
        if (ruleStopFrom(line.text, mark, line.pos + 1) < line.text.length) return false;
        let count = 0;
        for (let pos = line.pos; pos < line.text.length; pos++) if (line.text.charCodeAt(pos) === mark) count++;
        if (count < 3) return false;
        const from = cx.lineStart + line.pos;
        const to = cx.lineStart + line.text.length;
        cx.nextLine();
        cx.addElement(cx.elt("HorizontalRule", from, to));
        return true;
      },
    },
  ],
};

// An open or closing tag as CommonMark reads one after its "<"; the groups of an attribute below.
const TAG = /^(?:\/[a-zA-Z][\w-]*\s*>|[a-zA-Z][\w-]*(?:\s+[a-zA-Z:_][\w-.:]*(?:\s*=\s*(?:[^\s"'=<>`]+|'[^']*'|"[^"]*"))?)*\s*\/?>)/;
const ATTRIBUTE = /\s+([a-zA-Z:_][\w-.:]*)(?:\s*=\s*([^\s"'=<>`]+|'[^']*'|"[^"]*"))?/y;

/**
 * Inline tags with their name, attribute names and values as nodes of the Markdown tree. Inline
 * HTML is shown as written, so nothing reads a tag's inner HTML tree but the highlighter; a nested
 * HTML parse of its own for every tag made a long reference's parse twenty times the plain one.
 * Comments, declarations and the rest are the package's.
 */
export const InlineTags: MarkdownConfig = {
  defineNodes: [
    { name: "HTMLTagName", style: tags.tagName },
    { name: "HTMLAttributeName", style: tags.attributeName },
    { name: "HTMLAttributeValue", style: tags.attributeValue },
  ],
  parseInline: [
    {
      name: "InlineTag",
      before: "HTMLTag",
      parse(cx, next, start) {
        if (next !== 60) return -1; // '<'
        const after = cx.slice(start + 1, Math.min(cx.end, start + 1 + 4096));
        const m = TAG.exec(after);
        if (!m) return -1;
        const at = start + 1;
        const children: Element[] = [];
        const close = after.charCodeAt(0) === 47 ? 1 : 0; // '/'
        let pos = close;
        while (pos < m[0].length && /[\w-]/.test(after[pos]!)) pos++;
        children.push(cx.elt("HTMLTagName", at + close, at + pos));
        ATTRIBUTE.lastIndex = pos;
        for (let a = ATTRIBUTE.exec(m[0]); a; a = ATTRIBUTE.exec(m[0])) {
          const nameFrom = a.index + a[0].indexOf(a[1]!);
          children.push(cx.elt("HTMLAttributeName", at + nameFrom, at + nameFrom + a[1]!.length));
          if (a[2] !== undefined) {
            const end = a.index + a[0].length;
            children.push(cx.elt("HTMLAttributeValue", at + end - a[2].length, at + end));
          }
        }
        return cx.addElement(cx.elt("HTMLTag", start, at + m[0].length, children));
      },
    },
  ],
};

/** An ASCII letter, digit or underscore: `\w` without the `u` flag. */
function isWordChar(ch: number): boolean {
  return (ch >= 48 && ch <= 57) || (ch >= 65 && ch <= 90) || (ch >= 97 && ch <= 122) || ch === 95;
}

const packageAutolink = (PackageAutolink as { parseInline: readonly InlineParser[] }).parseInline[0]!;

// Where the last search for an "@" in a text began and what it found (-1: none from there on).
let atContext: InlineContext | null = null;
let atFrom = -1;
let atFound = -1;

/** Whether the text of `cx` has an "@" at or after `at`, found once per run of positions. */
function atSignFrom(cx: InlineContext, at: number): boolean {
  if (cx !== atContext || at < atFrom || (atFound >= 0 && atFound < at)) {
    atContext = cx;
    atFrom = at;
    atFound = cx.text.indexOf("@", at);
  }
  return atFound >= 0;
}

/**
 * The package's bare links, tried only where one can begin. The package tries its pattern after
 * every non-word character, making a regular expression each time; the pattern starts with a word
 * character, dot, plus or minus, and needs an "@" later unless it starts with "w", "h", "m" or "x"
 * ("www.", a scheme, "mailto:", "xmpp:"). Elsewhere it fails, so the tree is the package's.
 */
const Autolink: MarkdownConfig = {
  parseInline: [
    {
      ...packageAutolink,
      parse(cx, next, pos) {
        const at = pos - cx.offset;
        if (at > 0 && isWordChar(cx.text.charCodeAt(at - 1))) return -1;
        if (!isWordChar(next) && next !== 46 && next !== 43 && next !== 45) return -1;
        if (next !== 119 && next !== 104 && next !== 109 && next !== 120 && !atSignFrom(cx, at)) return -1;
        return packageAutolink.parse(cx, next, pos);
      },
    },
  ],
};

/** A table folds below its header line; no other block folds by the tree. */
const treeFolds: MarkdownConfig = {
  props: [
    foldNodeProp.add((type) => {
      if (type.name === "Table") {
        return (node, state) => ({ from: state.doc.lineAt(node.from).to, to: node.to });
      }
      return type.is("Block") && !type.is("Document") ? () => null : undefined;
    }),
  ],
};

// The GitHub-flavoured extensions, with a table parser that keeps its unchanged rows.
export const markdownExtensions: MarkdownExtension = [
  TableSyntax,
  InlineTags,
  TaskList,
  GfmStrikethrough,
  Autolink,
  { remove: ["Strikethrough"] },
  Strikethrough,
  treeFolds,
  mathSyntax,
  Frontmatter,
  NestingLimit,
  ParagraphLimit,
  OverlongText,
  RuleScan,
];

installCompactTrees();

/** The stand-alone parser for short texts outside the editor (table cells). */
export const markdownParser = commonmarkParser.configure(markdownExtensions);

/**
 * The editor's Markdown language: the CommonMark base, our extensions, and
 * fenced code languages loaded on first use. Its key bindings are left out;
 * the contextual keys own Enter and Backspace.
 */
let support: LanguageSupport | null = null;

export function editorMarkdown(): LanguageSupport {
  support ??= buildEditorMarkdown();
  return support;
}

// What a failed language load resolves with; the fence is read as plain code after it.
const noCode = new LanguageSupport(
  StreamLanguage.define({
    token: (stream) => {
      stream.skipToEnd();
      return null;
    },
  }),
);

/**
 * The language of a fence's info string. A language whose module fails to load
 * counts as none from then on: the fence is plain code. Otherwise the parser
 * would skip its fences, leave the tree unfinished, and try the load again on
 * every parse.
 */
export function codeLanguages(
  descriptions: readonly LanguageDescription[],
): (info: string) => Language | LanguageDescription | null {
  const failed = new Set<LanguageDescription>();
  const guarded = new Map<LanguageDescription, LanguageDescription>();
  const loaded = new Map<LanguageDescription, Language>();
  return (info) => {
    const found = LanguageDescription.matchLanguageName(descriptions, info, true);
    if (!found || failed.has(found)) return null;
    if (found.support) {
      let nested = loaded.get(found);
      if (!nested) {
        const own = found.support.language;
        nested = new Language(own.data, fenceCodeParser(own.parser), [], own.name);
        loaded.set(found, nested);
      }
      return nested;
    }
    let guard = guarded.get(found);
    if (!guard) {
      guard = LanguageDescription.of({
        name: found.name,
        alias: found.alias,
        extensions: found.extensions,
        load: () =>
          found.load().catch((e: unknown) => {
            failed.add(found);
            console.warn(`fenced code language ${found.name} did not load`, e);
            return noCode;
          }),
      });
      guarded.set(found, guard);
    }
    return guard;
  };
}

/** The ranges of `node` between its children: an HTML block's text without the quote or list marks in it. */
function leftOver(node: SyntaxNode): { from: number; to: number }[] {
  const ranges: { from: number; to: number }[] = [];
  for (let n = node.firstChild, pos = node.from; ; n = n.nextSibling) {
    const next = n ? n.from : node.to;
    if (next > pos) ranges.push({ from: pos, to: next });
    if (!n) break;
    pos = n.to;
  }
  return ranges;
}

/** Fenced and indented code in its language, and HTML blocks and comment blocks as HTML. */
function nestedParses(code: (info: string) => Language | LanguageDescription | null, htmlParser: Parser): MarkdownConfig {
  const codeParser = (info: string): Parser | null => {
    const found = info ? code(/\S*/.exec(info)![0]) : null;
    if (found instanceof LanguageDescription) return found.support ? found.support.language.parser : ParseContext.getSkippingParser(found.load());
    return found ? found.parser : null;
  };
  return {
    wrap: parseMixed((node, input) => {
      const name = node.type.name;
      if (name === "FencedCode" || name === "CodeBlock") {
        const info = name === "FencedCode" ? node.node.getChild("CodeInfo") : null;
        const parser = codeParser(info ? input.read(info.from, info.to) : "");
        if (parser) return { parser, overlay: (n) => n.type.name === "CodeText", bracketed: name === "FencedCode" };
      } else if (name === "HTMLBlock" || name === "CommentBlock") {
        return { parser: htmlParser, overlay: leftOver(node.node) };
      }
      return null;
    }),
  };
}

/** The editor's Markdown language with the given fenced code languages. */
export function buildEditorMarkdown(descriptions: readonly LanguageDescription[] = languages): LanguageSupport {
  const htmlTags = html({ matchClosingTags: false });
  const code = codeLanguages(descriptions);
  const md = markdown({
    base: commonmarkLanguage,
    codeLanguages: code,
    extensions: markdownExtensions,
    addKeymap: false,
    htmlTagLanguage: htmlTags,
  });
  // The package's parser nests HTML in every inline tag too; this one only in HTML blocks.
  const parser = (commonmarkLanguage.parser as MarkdownParser).configure([markdownExtensions, nestedParses(code, htmlTags.language.parser)]);
  // The package's own heading fold would fold Setext headings and headings
  // the index does not know; heading folds come from the heading index.
  const kept = (Array.isArray(md.support) ? md.support : [md.support]).filter(
    (ext: Extension) => EditorState.create({ extensions: ext }).facet(foldService).length === 0,
  );
  const language = new Language(md.language.data, new FrontmatterAwareParser(parser), [], "markdown");
  return new LanguageSupport(language, kept);
}

/** Whether the first two lines open front matter, so that the first block depends on the text far below. */
function topMayBeFrontmatter(input: Input): boolean {
  const head = input.read(0, Math.min(input.length, 4096));
  const nl1 = head.indexOf("\n");
  if (nl1 < 0 || !isFenceLine(head.slice(0, nl1))) return false;
  const nl2 = head.indexOf("\n", nl1 + 1);
  return opensFrontmatter(head.slice(nl1 + 1, nl2 < 0 ? head.length : nl2));
}

// A parse cut short has had its fences and tags nested only up to its stop:
// the nested parse trusts none of its tree past there, so the next parse
// would walk every node after the stop and nest every later fence again,
// though the Markdown parse reused those very nodes from the trees it was
// given. Those trees still hold past the stop, so the next parse gets them too.
interface Stopped {
  stop: number;
  /** The fragments of complete trees the parse was given past its stop, in its own document's positions. */
  fragments: readonly TreeFragment[];
}
const stoppedParses = new WeakMap<Tree, Stopped>();

/** Up to where the nested parse trusts a fragment's nodes. */
function trustedTo(f: TreeFragment): number {
  const stopped = stoppedParses.get(f.tree);
  return stopped ? Math.min(f.to, stopped.stop - f.offset) : f.to;
}

/**
 * The fragments of `fragments` that the nested parse trusts past `from`, each
 * reaching further than those before it, shifted by `offset` (old position
 * minus new) and kept within `to`.
 */
function trustedPast(fragments: readonly TreeFragment[], from: number, to: number, offset: number): TreeFragment[] {
  const out: TreeFragment[] = [];
  let covered = from;
  for (const g of fragments) {
    const gFrom = Math.max(g.from - offset, from);
    const gTo = Math.min(g.to - offset, to);
    if (gFrom >= gTo || Math.min(trustedTo(g) - offset, gTo) <= covered) continue;
    out.push(new TreeFragment(gFrom, gTo, g.tree, g.offset + offset, g.openStart || gFrom > g.from - offset, g.openEnd || gTo < g.to - offset));
    covered = Math.min(trustedTo(g) - offset, gTo);
  }
  return out;
}

/** The fragments, each one of a parse cut short followed by what its parse was given past the stop. */
function withTrustPastStops(fragments: readonly TreeFragment[]): readonly TreeFragment[] {
  let out: TreeFragment[] | null = null;
  for (let i = 0; i < fragments.length; i++) {
    const f = fragments[i]!;
    const stopped = stoppedParses.get(f.tree);
    const past = stopped ? trustedPast(stopped.fragments, Math.max(f.from, stopped.stop - f.offset), f.to, f.offset) : [];
    if (past.length) {
      out ??= fragments.slice(0, i);
      out.push(f, ...past);
    } else {
      out?.push(f);
    }
  }
  return out ?? fragments;
}

// How long a parse told to stop goes on past the stop to finish, where earlier trees reach the end.
const FINISH_MS = 8;

/**
 * Remembers, for a tree from a parse cut short, the fragments the parse was given past its stop.
 * Where complete trees reach the end of the document, a stop is put off and the parse given a few
 * more ms to finish: the tree a stopped parse leaves keeps none of the earlier tree past its stop,
 * so after one key's parse was cut short (a busy moment) the rest of the document would be parsed
 * anew, in the background's long slices, though finishing only takes those trees' blocks whole.
 */
class RememberingParse implements PartialParse {
  private wanted: number | null = null;
  private finishBy = 0;
  private readonly reachesEnd: boolean;
  constructor(
    readonly inner: PartialParse,
    readonly fragments: readonly TreeFragment[],
    length: number,
  ) {
    const last = fragments[fragments.length - 1];
    this.reachesEnd = !!last && last.to >= length && !stoppedParses.has(last.tree);
  }
  get parsedPos(): number {
    return this.inner.parsedPos;
  }
  // A stop put off is not reported: a parse that finishes has a tree to the end.
  get stoppedAt(): number | null {
    return this.inner.stoppedAt;
  }
  stopAt(pos: number): void {
    if (!this.reachesEnd || this.inner.stoppedAt !== null) return this.inner.stopAt(pos);
    this.wanted = Math.min(this.wanted ?? pos, pos);
    // The caller's clock: its own budget is read from it.
    this.finishBy = Date.now() + FINISH_MS;
  }
  advance(): Tree | null {
    const wanted = this.wanted;
    if (wanted !== null && this.inner.stoppedAt === null && this.inner.parsedPos >= wanted && Date.now() > this.finishBy) {
      this.inner.stopAt(this.inner.parsedPos);
    }
    const tree = withWholeRuns(() => this.inner.advance());
    const stop = this.inner.stoppedAt;
    if (tree && stop !== null && stop < tree.length) {
      // Only complete trees: one cut short would keep what it was given alive in turn, a chain
      // of every tree since typing began.
      const complete = this.fragments.filter((f) => !stoppedParses.has(f.tree));
      const fragments = trustedPast(complete, stop, tree.length, 0);
      if (fragments.length) stoppedParses.set(tree, { stop, fragments });
    }
    return tree;
  }
}

/**
 * The incremental parse reuses the first block when an edit is far from it,
 * but whether `---` on the first line opens front matter depends on a
 * closing fence anywhere below. When it may, the first block is parsed
 * afresh on every parse; the rest of the old tree is reused as before.
 */
class FrontmatterAwareParser extends Parser {
  constructor(readonly inner: Parser) {
    super();
  }

  createParse(input: Input, fragments: readonly TreeFragment[], ranges: readonly { from: number; to: number }[]) {
    const given = this.refreshTop(input, withTrustPastStops(fragments));
    return new RememberingParse(this.inner.createParse(input, given, ranges), given, input.length);
  }

  private refreshTop(input: Input, fragments: readonly TreeFragment[]): readonly TreeFragment[] {
    if (!fragments.length || !topMayBeFrontmatter(input)) return fragments;
    return fragments.flatMap((f) => {
      if (f.from > 0) return [f];
      if (f.offset !== 0) return [];
      const first = f.tree.topNode.firstChild;
      const cut = first ? first.to + 1 : f.to;
      return cut < f.to ? [new TreeFragment(cut, f.to, f.tree, 0, true, f.openEnd)] : [];
    });
  }
}

const NO_LIMIT = 1e9;

// The state's parse as the language package keeps it. The package's ensureSyntaxTree parses as if
// the whole document up to the place were in view, so every fence before it would be nested in its
// language, far from the view as it is; this one keeps the view the state's parse was told of.
interface HeldParse {
  tree: Tree;
  isDone(upto: number): boolean;
  work(until: number, upto?: number): boolean;
}
const languageState = (Language as unknown as { state: StateField<{ context: HeldParse }> }).state;

/** The tree parsed up to `upto` within `timeout` ms, or null where the parse did not get there. */
export function ensureLanguageTree(state: EditorState, upto: number, timeout: number): Tree | null {
  const parse = state.field(languageState, false)?.context;
  if (!parse) return null;
  return parse.isDone(upto) || parse.work(timeout, upto) ? parse.tree : null;
}

/**
 * The parse-window rule of ensureSyntaxTree, over a parse function: grow the
 * target from the end of the line by 1024, then doubling, until the tree's
 * last top-level node starts beyond the line or the document is reached.
 */
export function growTree(
  docLength: number,
  lineEnd: number,
  parse: (upto: number) => Tree | null,
  ahead = 0,
): Tree | null {
  let target = Math.min(docLength, lineEnd + ahead);
  let step = 1024;
  for (;;) {
    const tree = parse(target);
    if (!tree) return null;
    if (target >= docLength || coversLine(tree, lineEnd, docLength)) return tree;
    target = Math.min(docLength, target + step);
    step *= 2;
  }
}

/** Whether a tree holds the whole block around a line ending at `lineEnd`: a later block has begun. */
function coversLine(tree: Tree, lineEnd: number, docLength: number): boolean {
  if (tree.length >= docLength) return true;
  const last = tree.topNode.lastChild;
  return !!last && last.from > lineEnd;
}

// Every parse that has to go further starts again at the top of the document,
// walking the blocks it reuses, so one that has to happen goes well past the
// line: the lines that follow (a view's visible lines, read one by one) then
// find their blocks parsed.
const PARSE_AHEAD = 32 * 1024;

// The furthest tree parsed for a state here. The parser cannot always tell it
// has got that far (a fence whose language is still loading keeps its region
// open), and would otherwise parse again from the top for every line asked.
const ensured = new WeakMap<EditorState, Tree>();

/** A tree that covers at least the whole block around the line of `pos`. */
export function ensureSyntaxTree(state: EditorState, pos: number): Tree {
  const length = state.doc.length;
  const lineEnd = state.doc.lineAt(Math.max(0, Math.min(pos, length))).to;
  const current = syntaxTree(state);
  if (coversLine(current, lineEnd, length)) return current;
  const known = ensured.get(state);
  if (known && coversLine(known, lineEnd, length)) return known;
  const tree = growTree(length, lineEnd, (upto) => ensureLanguageTree(state, upto, NO_LIMIT), PARSE_AHEAD);
  if (tree) ensured.set(state, tree);
  return tree ?? known ?? current;
}

/** A state whose tree is the ensured one (the same state when it already is). */
export function ensureSyntaxTreeState(state: EditorState, pos: number): EditorState {
  const tree = ensureSyntaxTree(state, pos);
  if (syntaxTree(state) === tree) return state;
  return state.update({}).state;
}

/** Publishes the ensured tree in the view when it is newer than the view's. */
export function ensureSyntaxTreeInView(view: EditorView, pos: number): void {
  const tree = ensureSyntaxTree(view.state, pos);
  if (syntaxTree(view.state) !== tree) view.dispatch({});
}

const EDIT_KEYS = new Set(["Enter", "Backspace", "Delete"]);

/**
 * Keys that only put text in or take it out: a character without Ctrl or Meta
 * (Alt stays, it is AltGr on many layouts), an input method's key, and plain
 * Enter, Backspace and Delete. Their handlers that look at the tree (the
 * contextual keys, the commands) grow it themselves, and CodeMirror's own
 * only read what is parsed, so these never wait for a parse.
 */
export function isTypingKey(event: KeyboardEvent): boolean {
  if (event.isComposing || event.keyCode === 229 || event.key === "Process" || event.key === "Dead") return true;
  if (event.ctrlKey || event.metaKey) return false;
  if ([...event.key].length === 1) return true;
  return EDIT_KEYS.has(event.key) && !event.altKey;
}

/**
 * Before every other key (outside a composition): the block at the cursor
 * parsed, for the key bindings whose commands read the tree (syntax moves,
 * folding, comments, bracket matching).
 */
export const ensureTreeForKeys: Extension = Prec.highest(
  keymap.of([
    {
      any(view, event) {
        if (!view.composing && !isTypingKey(event)) ensureSyntaxTreeInView(view, view.state.selection.main.head);
        return false;
      },
    },
  ]),
);

// How long one step of the parse toward the cursor may hold the page, and how long it waits after
// a key typed: a parse between keys would hold up the next one.
const AHEAD_SLICE_MS = 25;
const AHEAD_PAUSE_AFTER_TYPING_MS = 400;

/**
 * The parse kept going toward the cursor, in short steps one after another, from the moment a
 * document opens: the package's own background parse takes a step of at most 100 ms every half
 * second where the page has no idle callbacks, so a long document opened at its end took seconds to
 * reach the cursor, and a key there meanwhile waited for the rest of the parse. The page answers
 * between the steps; the tree is shown as soon as it reaches the cursor's block.
 */
export const parseTowardCursor = ViewPlugin.fromClass(
  class {
    private timer: ReturnType<typeof setTimeout> | null = null;
    // Whether the block at the cursor reaches past the usual target: then to the end.
    private toEnd = false;
    constructor(readonly view: EditorView) {
      this.schedule();
    }
    update(update: ViewUpdate): void {
      if (!update.docChanged && !update.selectionSet) return;
      this.toEnd = false;
      const typed = update.transactions.some((tr) => tr.docChanged && tr.annotation(Transaction.userEvent) !== undefined);
      if (typed && this.timer !== null) {
        clearTimeout(this.timer);
        this.timer = null;
      }
      this.schedule(typed ? AHEAD_PAUSE_AFTER_TYPING_MS : 0);
    }
    destroy(): void {
      if (this.timer !== null) clearTimeout(this.timer);
    }
    private target(state: EditorState): number | null {
      const length = state.doc.length;
      const lineEnd = state.doc.lineAt(state.selection.main.head).to;
      if (coversLine(syntaxTree(state), lineEnd, length)) return null;
      return this.toEnd ? length : Math.min(length, lineEnd + PARSE_AHEAD);
    }
    // Only for a focused editor: a key reaches no other, and one in the background leaves the page its time.
    schedule(delay = 0): void {
      if (this.timer === null && this.view.hasFocus && this.target(this.view.state) !== null) this.timer = setTimeout(() => this.step(), delay);
    }
    private step(): void {
      this.timer = null;
      const { state } = this.view;
      const target = this.target(state);
      if (target === null) return;
      const tree = ensureLanguageTree(state, target, AHEAD_SLICE_MS);
      if (tree) {
        // An empty update hands the view the tree its parse has made.
        if (syntaxTree(state) !== tree) this.view.dispatch({});
        if (this.target(this.view.state) !== null) {
          // Parsed to the end and still short of the cursor's block (a fence whose language is
          // loading keeps its region open): the language's own parse takes it from here.
          if (target >= state.doc.length) return;
          this.toEnd = true;
        }
      }
      this.schedule();
    }
  },
  {
    eventHandlers: {
      focus() {
        this.schedule();
      },
    },
  },
);

export interface BudgetParse {
  tree: Tree;
  complete: boolean;
}

const DEFAULT_BUDGET = 500;
const budgetCache = new WeakMap<EditorState, BudgetParse>();

/** The tree parsed up to `end` within `budget` ms, and whether it got there. */
export function parseWithBudget(state: EditorState, end?: number, budget: number = DEFAULT_BUDGET): BudgetParse {
  const length = state.doc.length;
  const upto = Math.max(0, Math.min(end ?? length, length));
  const cacheable = upto === length && budget === DEFAULT_BUDGET;
  if (cacheable) {
    const hit = budgetCache.get(state);
    if (hit) return hit;
  }
  const tree = ensureLanguageTree(state, upto, budget);
  let answer: BudgetParse;
  if (tree) {
    answer = { tree, complete: true };
  } else {
    const next = state.update({}).state;
    answer = { tree: syntaxTree(next), complete: syntaxTreeAvailable(next, upto) };
  }
  if (cacheable) budgetCache.set(state, answer);
  return answer;
}
