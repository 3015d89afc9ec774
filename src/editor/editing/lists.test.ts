import { foldEffect } from "@codemirror/language";
import { EditorSelection, EditorState, type TransactionSpec } from "@codemirror/state";
import { describe, expect, it } from "vitest";
import { continuationPrefix, isSpaceCode, lineMarks, listContentColumn } from "../syntax/lineMarks";
import {
  exitEmptyListItem,
  indentListItems,
  listItemAtLine,
  listItemFoldRange,
  listTree,
  newItemAfterFold,
  type ListResult,
} from "./lists";
import { editorMarkdown, ensureSyntaxTree, ensureSyntaxTreeState, markdownParser } from "../syntax/markdown";
import { codeFolding, syntaxTree } from "@codemirror/language";
import { Tree, type TreeCursor } from "@lezer/common";

/** A state from a text where `|` marks the cursor (or two `|` a selection). */
function stateOf(marked: string, readOnly = false): EditorState {
  const a = marked.indexOf("|");
  const b = marked.indexOf("|", a + 1);
  const doc = marked.replace(/\|/g, "");
  const selection = b < 0 ? EditorSelection.single(a) : EditorSelection.single(a, b - 1);
  return EditorState.create({
    doc,
    selection,
    extensions: [editorMarkdown(), codeFolding(), EditorState.readOnly.of(readOnly)],
  });
}

/** The same tree with every node below the top held in buffers, as a parser may store small ones. */
function inBuffers(tree: Tree): Tree {
  const buffer: number[] = [];
  const write = (c: TreeCursor) => {
    const start = buffer.length;
    if (c.firstChild()) {
      do write(c);
      while (c.nextSibling());
      c.parent();
    }
    buffer.push(c.type.id, c.from, c.to, buffer.length + 4 - start);
  };
  const c = tree.cursor();
  if (c.firstChild()) {
    do write(c);
    while (c.nextSibling());
  }
  return Tree.build({ buffer, nodeSet: markdownParser.nodeSet, topID: tree.type.id, length: tree.length });
}

/** The text after an operation, with `|` at the cursor. */
function after(state: EditorState, result: ListResult): string | ListResult {
  if (result === null || result === "noop") return result;
  const next = state.update(result as TransactionSpec).state;
  const { from, to } = next.selection.main;
  const doc = next.doc.toString();
  return from === to ? doc.slice(0, from) + "|" + doc.slice(from) : doc.slice(0, from) + "|" + doc.slice(from, to) + "|" + doc.slice(to);
}

const indent = (marked: string, dir: "more" | "less") => {
  const s = stateOf(marked);
  return after(s, indentListItems(s, dir));
};

describe("line marks", () => {
  const marksOf = (doc: string, line: number) => {
    const s = stateOf("|" + doc);
    const lm = lineMarks(s, s.doc.line(line).from);
    return { lm, s, prefix: continuationPrefix(s, lm) };
  };

  it.each([
    ["> > text", 1, ["quote", "quote"], "> > "],
    ["> quote\nlazy", 2, ["quote"], "> "],
    ["> 1. item", 1, ["quote", "list"], ">    "],
    ["- a\n  more", 2, ["list"], "  "],
    ["- a\n\n- b\n  - c\n    deep", 5, ["list", "list"], "    "],
  ])("%j line %i", (doc, line, kinds, prefix) => {
    const { lm, prefix: p } = marksOf(doc, line);
    expect(lm.marks.map((m) => m.kind)).toEqual(kinds);
    expect(p).toBe(prefix);
  });

  it("takes as white space exactly what a regular expression's \\s does", () => {
    const differ: number[] = [];
    for (let ch = 0; ch <= 0xffff; ch++) if (isSpaceCode(ch) !== /\s/.test(String.fromCharCode(ch))) differ.push(ch);
    expect(differ).toEqual([]);
  });

  it.each([
    ["- a\n\u3000\u00a0\t", 2, []],
    ["> quote\u00a0\u2003", 1, ["quote"]],
    ["\u00a0- a", 1, []],
    ["- a\n\u00a0 b\u3000", 2, ["list"]],
  ])("reads the marks of %j line %i past blanks of any kind", (doc, line, kinds) => {
    expect(marksOf(doc, line).lm.marks.map((m) => m.kind)).toEqual(kinds);
  });

  it("marks a lazy quote line absent", () => {
    const { lm } = marksOf("> quote\nlazy", 2);
    expect(lm.marks[0].present).toBe(false);
  });

  it.each([
    ["- a", 2],
    ["-     five", 2],
    ["10. ten", 4],
    ["-\tx", 4],
  ])("content column of %j", (doc, col) => {
    const s = stateOf("|" + doc);
    expect(listContentColumn(s, listItemAtLine(s, 0)!)).toBe(col);
  });
});

describe("the list tree", () => {
  it("reads adjacent lists into one tree with depths and style", () => {
    const s = stateOf("|- a\n  - b\n1. c\n\n- other");
    const tree = listTree(s, listItemAtLine(s, 0)!)!;
    expect(tree.items.map((i) => [i.markText, i.depth, i.ordered])).toEqual([
      ["-", 0, false],
      ["-", 1, false],
      ["1.", 0, true],
    ]);
    expect(tree.style).toBe("space");
  });

  it("reads the same from a tree whose lists are held in buffers of small nodes", () => {
    const s = stateOf("|- a\n  - [x] b\n    1. c\n  - d\n- e\n\n  more\n1) f");
    const items = (syntax?: Tree) =>
      listTree(s, listItemAtLine(s, 0, syntax)!, syntax)!.items.map((i) => [i.from, i.to, i.markText, i.depth, i.task, i.lead]);
    const parsed = ensureSyntaxTree(s, s.doc.length);
    const buffered = inBuffers(parsed);
    // The lists are in a buffer now, as the parser may store short ones.
    expect(buffered.resolveInner(1, 1).tree).toBeNull();
    expect(items(buffered)).toEqual(items(parsed));
    expect(items(parsed).map((i) => i[2])).toEqual(["-", "-", "1.", "-", "-", "1)"]);
  });

  it.each([
    [
      "- a\n  - [ ] b\n     1. c\n  -\n\n  3) d\n10. e",
      [["-", 2, false, 0, null, 0, ""], ["-", 4, false, 2, null, 1, "  "], ["1.", 8, false, 3, 1, 2, "     "], ["-", 4, true, 2, null, 1, "  "], ["3)", 5, false, 2, 3, 1, "  "], ["10.", 4, false, 0, 10, 0, ""]],
    ],
    ["> 1.  x\n>     - y\n> 2.", [["1.", 6, false, 0, 1, 0, ""], ["-", 8, false, 4, null, 1, "    "], ["2.", 5, true, 0, 2, 0, ""]]],
  ])("reads each item's content column, empty line, step and number from its line: %j", (doc, expected) => {
    const s = stateOf("|" + doc);
    const tree = listTree(s, listItemAtLine(s, doc.startsWith(">") ? 2 : 0)!)!;
    expect(tree.items.map((i) => [i.markText, i.contentCol, i.emptyLine, i.step, i.number, i.depth, i.lead])).toEqual(expected);
  });

  it("has no item for a line in code inside an item", () => {
    const s = stateOf("|- ```\n  code\n  ```");
    expect(listItemAtLine(s, 0)).toBeNull();
  });
});

describe("indentListItems", () => {
  it.each([
    ["the first item", "- |a\n- b", "more"],
    ["a top-level item", "- a\n- |b", "less"],
  ] as const)("consumes the key on %s without a change", (_, text, dir) => {
    expect(indent(text, dir)).toBe("noop");
  });

  it("does not apply outside a list or in a read-only editor", () => {
    expect(indent("plain |text", "more")).toBeNull();
    const s = stateOf("- a\n- |b", true);
    expect(indentListItems(s, "more")).toBeNull();
  });

  it.each([
    ["a tab in a flat bullet list", "- a\n- |b", "- a\n\t- |b"],
    ["two spaces under a parent whose list uses two", "- x\n  - y\n- a\n- |b", "- x\n  - y\n- a\n  - |b"],
    ["the parent's content column under an ordered item", "- x\n  - y\n1. a\n2. |b", "- x\n  - y\n1. a\n   1. |b"],
    ["the lead of the first existing child", "- a\n    - c\n- |b\n", "- a\n    - c\n    - |b\n"],
    ["renumbering after the moved item", "1. a\n2. |b\n3. c", "1. a\n\t1. |b\n2. c"],
    ["continuation lines with the item", "- a\n- |b\n  more\n\n  para", "- a\n\t- |b\n\t  more\n\n\t  para"],
    ["a list inside a quote", "> - a\n> - |b", "> - a\n> \t- |b"],
    ["a parent's paragraph after its child", "- x\n- |a\n  - c\n\n  para\n- y", "- x\n  - |a\n    - c\n\n    para\n- y"],
    ["a task item inside a quote and its continuation", "> - a\n> - [ ] |b\n>   more", "> - a\n> \t- [ ] |b\n> \t  more"],
  ])("indents with %s", (_, text, result) => {
    expect(indent(text, "more")).toBe(result);
  });

  it.each([
    ["back to 1, 2, 3", "1. a\n\t1. |b\n2. c", "1. a\n2. |b\n3. c"],
    ["keeping the order of later siblings", "- p\n  - |a\n  - b\n  - c", "- p\n- |a\n  - b\n  - c"],
    [
      "with the continuation lines of a sibling it adopts and moves",
      "- p\n  -    |a\n       a2\n  - b\n    more",
      "- p\n-    |a\n     a2\n     - b\n       more",
    ],
  ])("outdents %s", (_, text, result) => {
    expect(indent(text, "less")).toBe(result);
  });

  it("renumbers a long list by replacing only the digits that change", () => {
    const list = Array.from({ length: 12 }, (_, i) => `${i + 1}. item`).join("\n");
    const s = stateOf(list.replace("3. item", "3. |item"));
    const result = indentListItems(s, "more") as TransactionSpec;
    const replaced: string[][] = [];
    s.update(result).changes.iterChanges((fromA, toA, _fromB, _toB, inserted) => {
      replaced.push([s.sliceDoc(fromA, toA), inserted.toString()]);
    });
    expect(replaced).toEqual([
      ["3.", "\t1."],
      ...[4, 5, 6, 7, 8, 9].map((n) => [String(n), String(n - 1)]),
      ["10", "9"],
      ["1", "0"],
      ["2", "1"],
    ]);
    expect(after(s, result)).toBe(list.replace("3. item", "\t1. |item").replace(/^(\d+)\./gm, (m, n) => (+n > 3 ? `${n - 1}.` : m)));
  });

  it("reads every selected line from one parse when the document's own parse stops inside the list", () => {
    const bullets = Array.from({ length: 5 }, (_, i) => `- b${i}`).join("\n");
    const ordered = Array.from({ length: 400 }, (_, i) => `${i + 1}. item ${i + 1}`).join("\n");
    const doc = `${bullets}\n${ordered}\n`;
    const make = () =>
      EditorState.create({
        doc,
        selection: EditorSelection.single(doc.indexOf("- b1"), doc.indexOf("390. item")),
        extensions: [editorMarkdown()],
      });
    const partly = make();
    // The editor parses a new document only near its top at first.
    expect(syntaxTree(partly).length).toBeLessThan(doc.indexOf("390. item"));
    const whole = ensureSyntaxTreeState(make(), doc.length);
    const text = after(partly, indentListItems(partly, "more")) as string;
    expect(text).toBe(after(whole, indentListItems(whole, "more")));
    const lines = text.replace(/\|/g, "").split("\n");
    expect(lines.filter((l) => l.startsWith("\t")).length).toBe(393);
    expect(lines.filter((l) => l.startsWith("\t\t"))).toEqual([]);
    expect(lines.slice(392, 395)).toEqual(["\t388. item 388", "\t389. item 389", "390. item 390"]);
  });

  it.each([
    ["1. a\n2. |b\n   more\n3. c", "more"],
    ["> - a\n> - [ ] |b\n>   more\n> - c", "more"],
    ["- p\n  -    |a\n       a2\n  - b\n    more", "less"],
    ["|" + Array.from({ length: 30 }, (_, i) => `${i + 1}. item\n   line`).join("\n") + "|", "more"],
  ] as const)("keeps the document's lines whole after a move in %j", (text, dir) => {
    const s = stateOf(text);
    const next = s.update(indentListItems(s, dir) as TransactionSpec).state;
    const lines = next.doc.toString().split("\n");
    expect(next.doc.lines).toBe(lines.length);
    expect(Array.from({ length: next.doc.lines }, (_, i) => next.doc.line(i + 1).text)).toEqual(lines);
  });

  it("moves a selected child with its parent", () => {
    expect(indent("- a\n- |b\n  - c|", "more")).toBe("- a\n  - |b\n    - c|");
    expect(indent("- a\n- |b\n\t- c|", "more")).toBe("- a\n\t- |b\n\t\t- c|");
  });
});

describe("moves over list shapes", () => {
  // Text and selection after the move, and the change set it makes (digits renumbered in place, a
  // moved item's lead and mark replaced together), for nested, mixed, quoted and loose lists, first
  // and last items, selections over several items, and Enter on an empty item.
  it.each([
    ["1. a\n2. b\n3. |c\n4. d", "more", "1. a\n2. b\n\t1. |c\n3. d", "[10,[2,\"\\t1.\"],3,[1,\"3\"],3]"],
    ["1) a\n2) |b\n3) c", "more", "1) a\n\t1) |b\n2) c", "[5,[2,\"\\t1)\"],3,[1,\"2\"],3]"],
    ["1. a\n2. b\n1) c\n2) |d\n3) e", "more", "1. a\n2. b\n1) c\n\t1) |d\n2) e", "[15,[2,\"\\t1)\"],3,[1,\"2\"],3]"],
    ["- a\n- |b\n- c\n1. x\n2. y", "more", "- a\n\t- |b\n- c\n1. x\n2. y", "[4,[1,\"\\t-\"],16]"],
    ["- a\n* b\n* |c\n+ d", "more", "- a\n* b\n\t* |c\n+ d", "[8,[1,\"\\t*\"],6]"],
    ["> 1. a\n> 2. |b\n> 3. c", "more", "> 1. a\n> \t\t1. |b\n> 2. c", "[9,[2,\"\\t\\t1.\"],5,[1,\"2\"],3]"],
    ["> - a\n>   - |b\n> - c", "less", "> - a\n> - |b\n> - c", "[8,[3,\"-\"],8]"],
    ["> > 1. a\n> > 2. |b\n> > 3. c", "more", "> > 1. a\n> > \t1. |b\n> > 2. c", "[13,[2,\"\\t1.\"],7,[1,\"2\"],3]"],
    ["1. a\n\n2. |b\n\n3. c", "more", "1. a\n\n\t1. |b\n\n2. c", "[6,[2,\"\\t1.\"],4,[1,\"2\"],3]"],
    ["- a\n\n  para\n- |b\n  more\n\n  para2\n- c", "more", "- a\n\n  para\n\t- |b\n\t  more\n\n\t  para2\n- c", "[12,[1,\"\\t-\"],3,[2,\"\\t  \"],6,[2,\"\\t  \"],9]"],
    ["1. a\n2. b\n3. |c", "more", "1. a\n2. b\n\t1. |c", "[10,[2,\"\\t1.\"],2]"],
    ["1. |a\n2. b\n3. c|\n4. d", "more", "1. |a\n\t1. b\n\t2. c|\n2. d", "[5,[2,\"\\t1.\"],3,[2,\"\\t2.\"],3,[1,\"2\"],3]"],
    ["1. a\n2. |b\n3. c\n4. d|", "more", "1. a\n\t1. |b\n\t2. c\n\t3. d|", "[5,[2,\"\\t1.\"],3,[2,\"\\t2.\"],3,[2,\"\\t3.\"],2]"],
    ["- a\n- |b\n  - c\n- d|", "more", "- a\n  - |b\n    - c\n  - d|", "[4,[1,\"  -\"],3,[3,\"    -\"],3,[1,\"  -\"],2]"],
    ["- a\n  - b\n    - |c\n  - d\n- e", "less", "- a\n  - b\n  - |c\n  - d\n- e", "[10,[5,\"  -\"],12]"],
    ["- a\n  - |b\n  - c\n- d", "less", "- a\n- |b\n  - c\n- d", "[4,[3,\"-\"],12]"],
    ["1. a\n   1. b\n   2. |c\n   3. d\n2. e", "less", "1. a\n   1. b\n2. |c\n   1. d\n3. e", "[13,[5,\"2.\"],6,[1,\"1\"],4,[1,\"3\"],3]"],
    ["1. a\n   1. |b\n   2. c\n2. d|", "less", "1. a\n2. |b\n3. c\n4. d|", "[5,[5,\"2.\"],3,[5,\"3.\"],3,[1,\"4\"],3]"],
    ["- [ ] a\n- [x] |b\n  more\n- c", "more", "- [ ] a\n\t- [x] |b\n\t  more\n- c", "[8,[1,\"\\t-\"],7,[2,\"\\t  \"],8]"],
    ["- a\n\t- b\n\t- |c", "less", "- a\n\t- b\n- |c", "[9,[2,\"-\"],2]"],
    ["- a\n\t- b\n- |c", "more", "- a\n\t- b\n\t- |c", "[9,[1,\"\\t-\"],2]"],
    ["9. a\n10. |b\n11. c", "more", "9. a\n\t1. |b\n10. c", "[5,[3,\"\\t1.\"],4,[1,\"0\"],3]"],
    ["8. a\n9. b\n10. |c\n11. d\n12. e", "more", "8. a\n9. b\n\t1. |c\n10. d\n11. e", "[10,[3,\"\\t1.\"],4,[1,\"0\"],5,[1,\"1\"],3]"],
    ["10. a\n11. |b\n12. c", "more", "10. a\n\t1. |b\n11. c", "[6,[3,\"\\t1.\"],4,[1,\"1\"],3]"],
    ["1. a\n2. b\n   - x\n   - |y\n3. c", "less", "1. a\n2. b\n   - x\n- |y\n3. c", "[17,[4,\"-\"],7]"],
    ["- p\n  - |a\n    a2\n  - b\n    b2", "less", "- p\n- |a\n  a2\n  - b\n    b2", "[4,[3,\"-\"],3,[4,\"  \"],15]"],
    ["1. a\n2. |b\n   more\n3. c\n   more", "more", "1. a\n\t1. |b\n\t   more\n2. c\n   more", "[5,[2,\"\\t1.\"],3,[3,\"\\t   \"],5,[1,\"2\"],11]"],
    ["1. a\n2. b\n2. |c\n5. d", "more", "1. a\n2. b\n\t1. |c\n3. d", "[10,[2,\"\\t1.\"],3,[1,\"3\"],3]"],
    ["3. a\n4. |b\n5. c", "more", "3. a\n\t1. |b\n4. c", "[5,[2,\"\\t1.\"],3,[1,\"4\"],3]"],
    ["- a\n  1. x\n  2. y\n- |b\n- c", "more", "- a\n  1. x\n  2. y\n  - |b\n- c", "[18,[1,\"  -\"],6]"],
    ["1. a\n2. |\n3. c", "exit", "1. a\n|\n2. c", "[5,[3],1,[1,\"2\"],3]"],
    ["- a\n  - |", "exit", "- a\n- |", "[4,[3,\"-\"],1]"],
    ["> 1. a\n> 2. |\n> 3. c", "exit", "> 1. a\n> |\n> 2. c", "[9,[3],3,[1,\"2\"],3]"],
    ["1. a\n   1. b\n   2. |\n2. c", "exit", "1. a\n   1. b\n2. |\n3. c", "[13,[5,\"2.\"],2,[1,\"3\"],3]"],
  ] as const)("%j, %s", (text, op, result, changes) => {
    const s = stateOf(text);
    const spec = (op === "exit" ? exitEmptyListItem(s) : indentListItems(s, op)) as TransactionSpec;
    const tr = s.update(spec);
    expect(after(s, spec)).toBe(result);
    expect(JSON.stringify(tr.changes.toJSON())).toBe(changes);
  });
});

describe("exitEmptyListItem", () => {
  const exit = (text: string) => {
    const s = stateOf(text);
    return after(s, exitEmptyListItem(s));
  };

  it.each([
    ["outdents an empty nested item", "- a\n  - |", "- a\n- |"],
    ["ends a top-level list and renumbers", "1. a\n2. |\n3. c", "1. a\n|\n2. c"],
    ["counts an empty task box as empty", "- [ ] a\n- [ ] |", "- [ ] a\n|"],
    ["keeps the quote prefix", "> - a\n> - |", "> - a\n> |"],
  ])("%s", (_, text, result) => {
    expect(exit(text)).toBe(result);
  });

  it.each([
    ["an item with text", "- a|"],
    ["a cursor before the marker", "|- "],
  ])("does not apply to %s", (_, text) => {
    expect(exit(text)).toBeNull();
  });
});

describe("Enter after a folded item", () => {
  function folded(text: string) {
    let s = stateOf(text);
    const node = listItemAtLine(s, s.selection.main.head)!;
    const range = listItemFoldRange(s, node)!;
    s = s.update({ effects: foldEffect.of(range) }).state;
    return after(s, newItemAfterFold(s));
  }

  it("inserts the next number after the hidden lines and renumbers", () => {
    expect(folded("3. a|\n   hidden\n   more\n4. b\n5. c")).toBe("3. a\n   hidden\n   more\n4. |\n5. b\n6. c");
  });

  it("continues a bullet task item", () => {
    expect(folded("- [x] a|\n  - sub\n\n- b")).toBe("- [x] a\n  - sub\n- [ ] |\n\n- b");
  });

  it("folds an item below its first line without trailing blank lines", () => {
    const s = stateOf("|- a\n  - b\n\n\n- c");
    expect(listItemFoldRange(s, listItemAtLine(s, 0)!)).toEqual({ from: 3, to: 9 });
    expect(listItemFoldRange(s, listItemAtLine(s, 12)!)).toBeNull();
  });

  it("does not apply when the item is not folded", () => {
    const s = stateOf("1. a|\n   hidden");
    expect(newItemAfterFold(s)).toBeNull();
  });
});
