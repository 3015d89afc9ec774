// Trees of fenced code kept by their text. A Markdown parse cut short while it
// nests the fences' languages leaves a tree whose fences after the cut cannot
// be reused, so the next parse nests every later fence again; with these
// parsers a fence whose code is unchanged gets its earlier tree back instead
// of having its code parsed again.
import { ParseContext } from "@codemirror/language";
import { NodeType, Parser, Tree, type Input, type PartialParse, type TreeFragment } from "@lezer/common";

/** The code text, in characters, whose trees are kept (the least recently used go first). */
export const KEPT_CODE_CHARS = 2 << 20;

// The trees are held weakly: one stays only while a document's tree still has
// it mounted, so old versions of a fence being typed in are not kept alive.
const kept = new Map<string, WeakRef<Tree>>();
let keptChars = 0;

function drop(key: string): void {
  if (kept.delete(key)) keptChars -= key.length;
}

const collected = new FinalizationRegistry<{ key: string; ref: WeakRef<Tree> }>(({ key, ref }) => {
  if (kept.get(key) === ref) drop(key);
});

function keep(key: string, tree: Tree): void {
  if (key.length > KEPT_CODE_CHARS) return;
  drop(key);
  const ref = new WeakRef(tree);
  kept.set(key, ref);
  keptChars += key.length;
  collected.register(tree, { key, ref });
  for (const old of kept.keys()) {
    if (keptChars <= KEPT_CODE_CHARS) break;
    drop(old);
  }
}

function recall(key: string): Tree | undefined {
  const ref = kept.get(key);
  const tree = ref?.deref();
  if (!ref || !tree) return undefined;
  kept.delete(key);
  kept.set(key, ref);
  return tree;
}

/** Forgets every kept tree. */
export function forgetFenceTrees(): void {
  kept.clear();
  keptChars = 0;
}

type Ranges = readonly { from: number; to: number }[];

// A tree's positions count from the start of its first range, so the same text
// in the same layout of ranges gives the same tree wherever it stands.
function keyOf(id: number, input: Input, ranges: Ranges): string {
  const base = ranges[0]!.from;
  let layout = String(id);
  let text = "";
  for (const r of ranges) {
    layout += ` ${r.from - base} ${r.to - base}`;
    text += input.read(r.from, r.to);
  }
  return `${layout}\n${text}`;
}

// What the editor's parse scheduler records of regions a parser skipped
// (out of view, or a language still loading); a tree with such a gap is unfinished.
interface Skips {
  skipped?: unknown[];
  tempSkipped?: unknown[];
}

function skipCount(cx: ParseContext | null): number {
  const s = cx as unknown as Skips | null;
  return (s?.skipped?.length ?? 0) + (s?.tempSkipped?.length ?? 0);
}

class KnownParse implements PartialParse {
  stoppedAt: number | null = null;
  constructor(
    readonly tree: Tree,
    readonly parsedPos: number,
  ) {}
  advance(): Tree {
    return this.tree;
  }
  stopAt(pos: number): void {
    this.stoppedAt = pos;
  }
}

class KeepingParse implements PartialParse {
  /** Whether the parse may end short of its ranges, so that its tree is not kept. */
  cut = false;
  private context: ParseContext | null | undefined;
  private skips = 0;
  constructor(
    readonly inner: PartialParse,
    readonly key: string,
    readonly span: number,
    readonly end: number,
  ) {}
  get parsedPos(): number {
    return this.inner.parsedPos;
  }
  get stoppedAt(): number | null {
    return this.inner.stoppedAt;
  }
  stopAt(pos: number): void {
    if (pos < this.end) this.cut = true;
    this.inner.stopAt(pos);
  }
  advance(): Tree | null {
    if (this.context === undefined) {
      this.context = ParseContext.get();
      this.skips = skipCount(this.context);
    }
    const tree = this.inner.advance();
    if (
      tree &&
      !this.cut &&
      tree.length === this.span &&
      ParseContext.get() === this.context &&
      skipCount(this.context) === this.skips
    ) {
      keep(this.key, tree);
    }
    return tree;
  }
}

let nextId = 0;

/**
 * How far from the view a fence's code is still parsed in its language. Further away it is left
 * to be parsed when it comes into view, as a language still loading leaves it: its highlighting
 * is all that reads it, and nesting every fence of a long reference was most of its parse.
 */
export const CODE_PARSED_NEAR_VIEW = 100_000;

/** Whether the parse under way is the editor's, the fence far from its view and from every selection. */
function farFromView(cx: ParseContext | null, from: number, to: number): cx is ParseContext {
  if (!cx) return false;
  const { viewport, state } = cx;
  if (to >= viewport.from - CODE_PARSED_NEAR_VIEW && from <= viewport.to + CODE_PARSED_NEAR_VIEW) return false;
  return !state.selection.ranges.some((r) => r.to >= from && r.from <= to);
}

/** A fence's code left unparsed until it comes into view. */
class LaterParse implements PartialParse {
  stoppedAt: number | null = null;
  constructor(
    readonly parsedPos: number,
    readonly to: number,
  ) {}
  advance(): Tree {
    ParseContext.get()?.skipUntilInView(this.parsedPos, this.to);
    return new Tree(NodeType.none, [], [], this.to - this.parsedPos);
  }
  stopAt(pos: number): void {
    this.stoppedAt = pos;
  }
}

/** A parser for a fence's code that gives back the tree of code it has parsed completely before. */
class KeepingParser extends Parser {
  private readonly id = nextId++;
  constructor(readonly inner: Parser) {
    super();
  }

  createParse(input: Input, fragments: readonly TreeFragment[], ranges: Ranges): PartialParse {
    const end = ranges[ranges.length - 1]!.to;
    const key = keyOf(this.id, input, ranges);
    const known = recall(key);
    if (known) return new KnownParse(known, end);
    if (farFromView(ParseContext.get(), ranges[0]!.from, end)) return new LaterParse(ranges[0]!.from, end);
    const span = end - ranges[0]!.from;
    // A parser may skip ahead as it starts (to the view it is parsed for).
    const skips = skipCount(ParseContext.get());
    const parse = new KeepingParse(this.inner.createParse(input, fragments, ranges), key, span, end);
    if (skipCount(ParseContext.get()) !== skips) parse.cut = true;
    return parse;
  }
}

const keeping = new WeakMap<Parser, KeepingParser>();

/** The parser to nest in fences for a language's own parser: one per parser, as old trees name theirs. */
export function fenceCodeParser(parser: Parser): Parser {
  let found = keeping.get(parser);
  if (!found) {
    found = new KeepingParser(parser);
    keeping.set(parser, found);
  }
  return found;
}
