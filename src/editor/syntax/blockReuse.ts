// The Markdown parser reuses an earlier tree's blocks after an edit, but takes a run of them whole
// only when it is no larger than a quarter of what it has parsed so far, a bound it fixes when the
// run begins. A run that begins near the top of a long document therefore adds every block below
// one by one, tens of thousands for each key. The tree is balanced again when the parse ends, so
// runs of any size are safe to take whole; within `withWholeRuns` the bound is lifted.
import { TreeFragment } from "@lezer/common";
import { parser as commonmarkParser } from "@lezer/markdown";

interface Context {
  lineStart: number;
  to: number;
  block: { from: number };
}
interface Cursor {
  takeNodes(cx: Context): number;
}

let depth = 0;
let installed = false;

/** Patches the parser's fragment cursor once; outside `withWholeRuns` it behaves as the package's. */
function install(): void {
  installed = true;
  const probe = commonmarkParser.parse("a\n");
  const parse = commonmarkParser.startParse("a\n", [new TreeFragment(0, 2, probe, 0)]) as unknown as { fragments?: object };
  const proto = parse.fragments && (Object.getPrototypeOf(parse.fragments) as Cursor | undefined);
  const take = proto?.takeNodes;
  if (!proto || typeof take !== "function" || take.length !== 1) return;
  proto.takeNodes = function (this: Cursor, cx: Context): number {
    if (!depth) return take.call(this, cx);
    // The bound is (lineStart - block.from) >> 2: make it the whole rest of the parse.
    const lineStart = cx.lineStart;
    cx.lineStart = cx.block.from + Math.min(0x7fffffff, 4 * Math.max(0, cx.to - cx.block.from));
    try {
      return take.call(this, cx);
    } finally {
      cx.lineStart = lineStart;
    }
  };
}

/** Runs `f` (a step of a Markdown parse) with runs of reused blocks taken whole. */
export function withWholeRuns<T>(f: () => T): T {
  if (!installed) install();
  depth++;
  try {
    return f();
  } finally {
    depth--;
  }
}
