// GitHub-flavoured pipe tables for the Markdown parser, with the nodes of the package's own table
// parser. A table is one block, so the incremental parse reads all of it again after any edit
// inside; its rows are kept by their text, so that only the rows that changed are parsed again.
import type { Tree } from "@lezer/common";
import { tags } from "@lezer/highlight";
import type { BlockContext, Element, LeafBlock, LeafBlockParser, Line, MarkdownConfig, MarkdownParser } from "@lezer/markdown";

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

class TableRowsParser implements LeafBlockParser {
  // Null before the second line, false when the block is no table, else the rows so far.
  private rows: Element[] | null | false = null;

  nextLine(cx: BlockContext, line: Line, leaf: LeafBlock): boolean {
    if (this.rows === null) {
      this.rows = false;
      let lineText: string;
      if ((line.next === 45 || line.next === 58 || line.next === 124) && delimiterLine.test((lineText = line.text.slice(line.pos)))) {
        const firstRow: Element[] = [];
        const firstCount = parseRow(cx, leaf.content, 0, firstRow, leaf.start);
        if (firstCount === parseRow(cx, lineText, 0)) {
          this.rows = [
            cx.elt("TableHeader", leaf.start, leaf.start + leaf.content.length, firstRow),
            cx.elt("TableDelimiter", cx.lineStart + line.pos, cx.lineStart + line.text.length),
          ];
        }
      }
    } else if (this.rows) {
      this.rows.push(cx.elt(rowTree(cx, line.text.slice(line.pos)), cx.lineStart + line.pos));
    }
    return false;
  }

  finish(cx: BlockContext, leaf: LeafBlock): boolean {
    if (!this.rows) return false;
    cx.addLeafElement(leaf, cx.elt("Table", leaf.start, leaf.start + leaf.content.length, this.rows));
    return true;
  }
}

/** Pipe tables, in place of the package's: the same nodes, rows parsed again only when they change. */
export const TableSyntax: MarkdownConfig = {
  defineNodes: [
    { name: "Table", block: true },
    { name: "TableHeader", style: { "TableHeader/...": tags.heading } },
    "TableRow",
    { name: "TableCell", style: tags.content },
    { name: "TableDelimiter", style: tags.processingInstruction },
  ],
  parseBlock: [
    {
      name: "Table",
      leaf: (_, leaf) => (hasPipe(leaf.content, 0) ? new TableRowsParser() : null),
      endLeaf(cx, line, leaf) {
        if (leaf.parsers.some((p) => p instanceof TableRowsParser) || !hasPipe(line.text, line.basePos)) return false;
        const next = cx.peekLine();
        return delimiterLine.test(next) && parseRow(cx, line.text, line.basePos) === parseRow(cx, next, line.basePos);
      },
      before: "SetextHeading",
    },
  ],
};
