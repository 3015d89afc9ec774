// The editor's syntax highlighter. It styles like CodeMirror's `syntaxHighlighting`, but reaches the lines it
// styles by seeking each node's first child in range instead of walking every child before it: a large
// document's top node has thousands of blocks, and a walk from its start cost more per key the further down
// the view was.
import type { Extension, Range } from "@codemirror/state";
import { Prec, RangeSetBuilder } from "@codemirror/state";
import { HighlightStyle, syntaxTree } from "@codemirror/language";
import { Decoration, EditorView, ViewPlugin } from "@codemirror/view";
import type { DecorationSet, ViewUpdate } from "@codemirror/view";
import type { Tree, TreeCursor } from "@lezer/common";
import { NodeProp } from "@lezer/common";
import { getStyleTags } from "@lezer/highlight";
import type { Highlighter, Tag } from "@lezer/highlight";

type PutStyle = (from: number, to: number, classes: string) => void;

function tagClasses(highlighters: readonly Highlighter[], tags: readonly Tag[]): string {
  let result = "";
  for (const h of highlighters) {
    const value = h.style(tags);
    if (value) result = result ? result + " " + value : value;
  }
  return result;
}

class Builder {
  private cls = "";

  constructor(
    private at: number,
    readonly highlighters: readonly Highlighter[],
    private readonly put: PutStyle,
  ) {}

  startSpan(at: number, cls: string): void {
    if (cls === this.cls) return;
    this.flush(at);
    if (at > this.at) this.at = at;
    this.cls = cls;
  }

  flush(to: number): void {
    if (to > this.at && this.cls) this.put(this.at, to, this.cls);
  }

  // Same spans as @lezer/highlight's walk; only the way to the first child in range differs.
  range(cursor: TreeCursor, from: number, to: number, inherited: string, highlighters: readonly Highlighter[]): void {
    const { type, from: start, to: end } = cursor;
    if (start >= to || end <= from) return;
    if (type.isTop) highlighters = this.highlighters.filter((h) => !h.scope || h.scope(type));
    let cls = inherited;
    const rule = getStyleTags(cursor);
    const tagCls = rule ? tagClasses(highlighters, rule.tags) : "";
    if (tagCls) {
      cls = cls ? cls + " " + tagCls : tagCls;
      if (rule!.inherit) inherited += (inherited ? " " : "") + tagCls;
    }
    this.startSpan(Math.max(from, start), cls);
    if (rule?.opaque) return;
    const mounted = cursor.tree?.prop(NodeProp.mounted);
    if (mounted?.overlay) {
      const overlay = mounted.overlay;
      const inner = cursor.node.enter(overlay[0].from + start, 1)!;
      const innerHighlighters = this.highlighters.filter((h) => !h.scope || h.scope(mounted.tree.type));
      const hasChild = cursor.firstChild();
      for (let i = 0, pos = start; ; i++) {
        const next = i < overlay.length ? overlay[i] : null;
        const nextPos = next ? next.from + start : end;
        const rangeFrom = Math.max(from, pos);
        const rangeTo = Math.min(to, nextPos);
        if (rangeFrom < rangeTo && hasChild) {
          while (cursor.from < rangeTo) {
            this.range(cursor, rangeFrom, rangeTo, inherited, highlighters);
            this.startSpan(Math.min(rangeTo, cursor.to), cls);
            if (cursor.to >= nextPos || !cursor.nextSibling()) break;
          }
        }
        if (!next || nextPos > to) break;
        pos = next.to + start;
        if (pos > from) {
          this.range(inner.cursor(), Math.max(from, next.from + start), Math.min(to, pos), "", innerHighlighters);
          this.startSpan(Math.min(to, pos), cls);
        }
      }
      if (hasChild) cursor.parent();
    } else if (cursor.childAfter(from)) {
      // childAfter finds the first child ending after `from` through the tree's balanced inner nodes; children
      // ending at or before it would have been skipped anyway.
      if (mounted) inherited = "";
      do {
        if (cursor.to <= from) continue;
        if (cursor.from >= to) break;
        this.range(cursor, from, to, inherited, highlighters);
        this.startSpan(Math.min(to, cursor.to), cls);
      } while (cursor.nextSibling());
      cursor.parent();
    }
  }
}

/** Styles `from`..`to` of the tree as `highlightTree` does, at a cost that does not grow with `from`. */
export function highlightRange(
  tree: Tree,
  highlighter: Highlighter | readonly Highlighter[],
  put: PutStyle,
  from = 0,
  to = tree.length,
): void {
  const highlighters = Array.isArray(highlighter) ? highlighter : [highlighter as Highlighter];
  const builder = new Builder(from, highlighters, put);
  builder.range(tree.cursor(), from, to, "", highlighters);
  builder.flush(to);
}

/** Pushes the style marks of `from`..`to` to `out`, one shared mark per class list. */
export function highlightMarks(
  tree: Tree,
  style: Highlighter,
  from: number,
  to: number,
  out: Range<Decoration>[],
): void {
  highlightRange(tree, style, (a, b, cls) => out.push(styleMark(cls).range(a, b)), from, to);
}

const markCache: Record<string, Decoration> = Object.create(null);

/** The one mark for a class list, shared by every highlighted range. */
function styleMark(cls: string): Decoration {
  return (markCache[cls] ??= Decoration.mark({ class: cls }));
}

function highlighterPlugin(style: Highlighter) {
  return ViewPlugin.fromClass(
    class {
      decorations: DecorationSet;
      tree: Tree;
      decoratedTo: number;

      constructor(view: EditorView) {
        this.tree = syntaxTree(view.state);
        this.decorations = this.build(view);
        this.decoratedTo = view.viewport.to;
      }

      update(update: ViewUpdate) {
        const tree = syntaxTree(update.state);
        const { viewport } = update.view;
        const decoratedTo = update.changes.mapPos(this.decoratedTo, 1);
        // While the parse has not reached the view's end, the old styles are kept, moved by the edit.
        if (tree.length < viewport.to && tree.type === this.tree.type && decoratedTo >= viewport.to) {
          this.decorations = this.decorations.map(update.changes);
          this.decoratedTo = decoratedTo;
        } else if (tree !== this.tree || update.viewportChanged) {
          this.tree = tree;
          this.decorations = this.build(update.view);
          this.decoratedTo = viewport.to;
        } else if (update.docChanged) {
          this.decorations = this.decorations.map(update.changes);
        }
      }

      build(view: EditorView): DecorationSet {
        if (!this.tree.length) return Decoration.none;
        const builder = new RangeSetBuilder<Decoration>();
        for (const { from, to } of view.visibleRanges) {
          highlightRange(
            this.tree,
            style,
            (a, b, cls) => builder.add(a, b, styleMark(cls)),
            from,
            to,
          );
        }
        return builder.finish();
      }
    },
    { decorations: (v) => v.decorations },
  );
}

/** The editor's highlighter for `style`: its plugin, ahead of other decorations as CodeMirror's is, and its CSS. */
export function treeHighlighting(style: HighlightStyle): Extension {
  // One extension per style, so states built apart share the plugin and a reconfigure to the same mode keeps it.
  let ext = extensions.get(style);
  if (!ext) {
    ext = [
      // High precedence as CodeMirror's, so the marks nest the same way around other decorations.
      Prec.high(highlighterPlugin(style)),
      style.module ? EditorView.styleModule.of(style.module) : [],
    ];
    extensions.set(style, ext);
  }
  return ext;
}

const extensions = new WeakMap<HighlightStyle, Extension>();
