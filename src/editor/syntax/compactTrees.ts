// The Markdown parser wraps the tree of every block it adds to a container once more, to give it
// the container's context hash, and each wrapper gets a property table of its own; the arrays
// of children it keeps grew by pushing and hold room for a dozen more. For 1 MB of text that is a
// tree of 57 MB, and each young collection of the parse copies what of it is new. Here the
// wrappers of a hash share one table and hold arrays of their own size: the same nodes, hashes
// and shape in a third of the memory. Installed once for every Markdown parser.
import { NodeProp, NodeType, Tree, type NodeSet } from "@lezer/common";
import { parser as commonmarkParser } from "@lezer/markdown";

interface Block {
  type: number;
  from: number;
  end: number;
  hash: number;
  children: Tree[];
  positions: number[];
}
interface BlockMethods {
  addChild(this: Block, child: Tree, pos: number): void;
  toTree(this: Block, nodeSet: NodeSet, end?: number): Tree;
}

type Props = Record<number, unknown>;

// Hashes repeat from block to block (one per kind of nesting); the bound only keeps a long session's few.
const TABLES_KEPT = 4096;
const tables = new Map<number, Props>();

/** The property table of a tree in a container of `hash`, as the package makes one. */
function tableOf(hash: number): Props {
  let props = tables.get(hash);
  if (!props) {
    if (tables.size >= TABLES_KEPT) tables.clear();
    props = Object.create(null) as Props;
    props[(NodeProp.contextHash as unknown as { id: number }).id] = hash;
    tables.set(hash, props);
  }
  return props;
}

/** A tree with its context hash in the shared table of `hash`, on arrays of their own size. */
function hashed(type: NodeType, children: readonly Tree[], positions: readonly number[], length: number, hash: number): Tree {
  const tree = new Tree(type, children.slice(), positions.slice(), length);
  (tree as unknown as { props: Props }).props = tableOf(hash);
  return tree;
}

let installed = false;

/** Puts the compact forms in place of the package's, unless its blocks are not what they expect. */
export function installCompactTrees(): void {
  if (installed) return;
  installed = true;
  const block = (commonmarkParser.startParse("a\n") as unknown as { block?: Block }).block;
  const proto = block && (Object.getPrototypeOf(block) as BlockMethods);
  if (
    !proto ||
    typeof proto.addChild !== "function" ||
    typeof proto.toTree !== "function" ||
    typeof block.hash !== "number" ||
    !Array.isArray(block.children) ||
    !Array.isArray(block.positions)
  ) {
    return;
  }
  proto.addChild = function (child, pos) {
    const own = child.prop(NodeProp.contextHash) === this.hash ? child : hashed(child.type, child.children as Tree[], child.positions, child.length, this.hash);
    this.children.push(own);
    this.positions.push(pos);
  };
  proto.toTree = function (nodeSet, until) {
    let end = until ?? this.end;
    const last = this.children.length - 1;
    if (last >= 0) end = Math.max(end, this.positions[last] + this.children[last].length + this.from);
    const hash = this.hash;
    return new Tree(nodeSet.types[this.type], this.children, this.positions, end - this.from).balance({
      makeTree: (children, positions, length) => hashed(NodeType.none, children as Tree[], positions, length, hash),
    });
  };
}
