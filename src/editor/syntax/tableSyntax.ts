// GitHub-flavoured pipe tables for the Markdown parser, with the nodes of the package's own table
// parser. Its rows are also kept by their text, for the parses that have no last tree to take
// them from (a new state), so that only the rows that changed are parsed again.
import type { Tree } from "@lezer/common";
import { tags } from "@lezer/highlight";
import type { BlockContext, Element, LeafBlock, Line, MarkdownConfig, MarkdownParser } from "@lezer/markdown";

/**
 * Row trees by their line's text, for one parser. Two generations bound what it holds: rows of
 * the current one are kept, the older one's are moved up when read again, and the older one is
 * dropped when the current one is full.
 */
class RowTrees {
  private current = new Map<string, Tree>();
  private older = new Map<string, Tree>();

  constructor(private readonly size: number) {}

  get(text: string): Tree | undefined {
    const hit = this.current.get(text);
    if (hit) return hit;
    const old = this.older.get(text);
    if (old) this.set(text, old);
    return old;
  }

  set(text: string, tree: Tree): void {
    if (this.current.size >= this.size) {
      this.older = this.current;
      this.current = new Map();
    }
    this.current.set(text, tree);
  }
}

// Enough for every row of the tables a writer works in at once, up to one of 10,000 rows and more:
// with fewer kept than a table has rows, each reparse of it missed nearly all and parsed them anew.
const ROWS_KEPT = 16384;
const rowTrees = new WeakMap<MarkdownParser, RowTrees>();

function treesOf(parser: MarkdownParser): RowTrees {
  let trees = rowTrees.get(parser);
  if (!trees) rowTrees.set(parser, (trees = new RowTrees(ROWS_KEPT)));
  return trees;
}

/** The cells and pipes of a row line from `startI`, each cell's text parsed inline; the cell count. */
function parseRow(cx: BlockContext, line: string, startI = 0, elts?: Element[], offset = 0): number {
  let count = 0;
  let first = true;
  let cellStart = -1;
  let cellEnd = -1;
  let esc = false;
  const parseCell = () => {
    elts!.push(cx.elt("TableCell", offset + cellStart, offset + cellEnd, cx.parser.parseInline(line.slice(cellStart, cellEnd), offset + cellStart)));
  };
  for (let i = startI; i < line.length; i++) {
    const next = line.charCodeAt(i);
    if (next === 124 && !esc) {
      if (!first || cellStart > -1) count++;
      first = false;
      if (elts) {
        if (cellStart > -1) parseCell();
        elts.push(cx.elt("TableDelimiter", i + offset, i + offset + 1));
      }
      cellStart = cellEnd = -1;
    } else if (esc || (next !== 32 && next !== 9)) {
      if (cellStart < 0) cellStart = i;
      cellEnd = i + 1;
    }
    esc = !esc && next === 92;
  }
  if (cellStart > -1) {
    count++;
    if (elts) parseCell();
  }
  return count;
}

function hasPipe(text: string, start: number): boolean {
  for (let i = start; i < text.length; i++) {
    const next = text.charCodeAt(i);
    if (next === 124) return true;
    if (next === 92) i++;
  }
  return false;
}

const delimiterLine = /^(?:\s*>)*(?:\s*\|)?(\s*:?-+:?\s*\|)+(\s*:?-+:?\s*)?$/;

/** A body row's tree, relative to the row's start: the one kept for the same text, or parsed now. */
function rowTree(cx: BlockContext, text: string): Tree {
  const trees = treesOf(cx.parser);
  let tree = trees.get(text);
  if (!tree) {
    const content: Element[] = [];
    parseRow(cx, text, 0, content, 0);
    const row = cx.elt("TableRow", 0, text.length, content);
    tree = (row as unknown as { toTree(nodeSet: MarkdownParser["nodeSet"]): Tree }).toTree(cx.parser.nodeSet);
    trees.set(text, tree);
  }
  return tree;
}

/** Whether the first line of `text` holds a "|" not escaped. */
function firstLineHasPipe(text: string): boolean {
  const end = text.indexOf("\n");
  return hasPipe(end < 0 ? text : text.slice(0, end), 0);
}

/** The number of quotes around the parser's current place. */
function quoteDepth(cx: BlockContext): number {
  let quotes = 0;
  for (let d = 1; d < cx.depth; d++) if (cx.parentType(d).name === "Blockquote") quotes++;
  return quotes;
}

const quoteMarks = /^(?:[ \t]*>)*/;

/**
 * Whether the line after `line` is a table's delimiter line in the same blocks: as many quote
 * marks, not to the left of their text, not a list item, and as many cells as the head.
 */
function delimiterBelow(cx: BlockContext, line: Line, head: string): boolean {
  const next = cx.peekLine();
  if (!delimiterLine.test(next)) return false;
  const marks = quoteMarks.exec(next)![0];
  if ((marks.match(/>/g)?.length ?? 0) !== quoteDepth(cx)) return false;
  let col = 0;
  let i = 0;
  for (; i < next.length && (next.charCodeAt(i) === 32 || next.charCodeAt(i) === 9 || next.charCodeAt(i) === 62); i++) col += next.charCodeAt(i) === 9 ? 4 - (col % 4) : 1;
  if (col < line.baseIndent) return false;
  if (next.charCodeAt(i) === 45 && (i + 1 >= next.length || next.charCodeAt(i + 1) === 32 || next.charCodeAt(i + 1) === 9) && col < line.baseIndent + 4) return false;
  return parseRow(cx, head, 0) === parseRow(cx, next.slice(marks.length), 0);
}

const inTable = (cx: BlockContext) => cx.parentType().name === "Table";

// A table is a block of blocks, a row each, so that the parse after an edit takes the rows it
// leaves alone from the last tree, whole runs of them at once, and reads only the lines edited.
// The delimiter line is never taken so: it is a row when an edit joins its table to one above.
const endsTable = { parsers: [], content: "|", marks: [] } as unknown as LeafBlock;

type EndLeaf = (cx: BlockContext, line: Line, leaf: LeafBlock) => boolean;
// The parser's own state the table's blocks read: every block's end test, and the current line.
const endTests = (cx: BlockContext) => (cx.parser as unknown as { endLeafBlock: readonly EndLeaf[] }).endLeafBlock;
const lineOf = (cx: BlockContext) => (cx as unknown as { line: Line & { depth: number; markers: Element[] } }).line;

/** Pipe tables, in place of the package's: the same nodes, rows taken from the last tree or parsed again only when they change. */
export const TableSyntax: MarkdownConfig = {
  defineNodes: [
    {
      name: "Table",
      block: true,
      // A blank line or one that opens another block ends the table; other lines are its rows.
      composite(cx, line) {
        if (line.next < 0) return false;
        if (line.indent < line.baseIndent + 4) for (const stop of endTests(cx)) if (stop(cx, line, endsTable)) return false;
        return true;
      },
    },
    { name: "TableHeader", style: { "TableHeader/...": tags.heading } },
    { name: "TableRow", block: true },
    { name: "TableCell", style: tags.content },
    { name: "TableDelimiter", style: tags.processingInstruction },
  ],
  parseBlock: [
    {
      name: "TableRow",
      before: "IndentedCode",
      parse(cx, line) {
        if (!inTable(cx)) return false;
        cx.addElement(cx.elt(rowTree(cx, line.text.slice(line.pos)), cx.lineStart + line.pos));
        cx.nextLine();
        return true;
      },
    },
    {
      name: "Table",
      parse(cx, line) {
        // The line below first: a long line is read for a "|" only above a delimiter line.
        const head = line.text.slice(line.pos);
        if (!delimiterBelow(cx, line, head) || !hasPipe(head, 0)) return false;
        const headRow: Element[] = [];
        const from = cx.lineStart + line.pos;
        parseRow(cx, head, 0, headRow, from);
        cx.startComposite("Table", line.pos);
        cx.addElement(cx.elt("TableHeader", from, from + head.length, headRow));
        // The delimiter line is read here, not as a row: it is taken again only with its head.
        const delimiter = lineOf(cx);
        if (cx.nextLine() && inTable(cx) && cx.depth === delimiter.depth) {
          for (const mark of delimiter.markers) cx.addElement(mark);
          cx.addElement(cx.elt("TableDelimiter", cx.lineStart + delimiter.pos, cx.lineStart + delimiter.text.length));
          cx.nextLine();
        }
        return true;
      },
    },
    {
      // A table's head ends the paragraph above it, unless that paragraph's first line holds a
      // "|": then it goes on over the head, as in the package's parser.
      name: "TableHead",
      endLeaf(cx, line, leaf) {
        const next = cx.peekLine();
        if (!delimiterLine.test(next) || !hasPipe(line.text, line.basePos) || firstLineHasPipe(leaf.content)) return false;
        return parseRow(cx, line.text, line.basePos) === parseRow(cx, next, line.basePos);
      },
    },
  ],
};
