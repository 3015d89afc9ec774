import { undo } from "@codemirror/commands";
import { foldEffect, forceParsing, unfoldEffect } from "@codemirror/language";
import { EditorSelection } from "@codemirror/state";
import { afterEach, describe, expect, it, vi } from "vitest";
import "../core/testDom";
import "./preview";
import { presentBlocks, pastRendered } from "./blockWidgets";
import { agentMentions, codeBlockBody } from "./livePreview";
import { loadMathRenderer, MATH_CACHE_SIZE, renderMath, resetMathRenderer, setMathImporter, tryRender } from "./math";
import { createEditor, createEditorState, type EditorHandle, type EditorMode } from "../core/state";

const open: EditorHandle[] = [];
afterEach(() => {
  for (const h of open.splice(0)) h.destroy();
});

function editor(doc: string, cursor: number | [number, number], mode: EditorMode = "live"): EditorHandle {
  const [anchor, head] = typeof cursor === "number" ? [cursor, cursor] : cursor;
  const state = createEditorState({ doc, selection: { anchor, head }, mode, host: { resolveImage: (u) => `ok:${u}` } });
  const h = createEditor(document.body.appendChild(document.createElement("div")), state);
  open.push(h);
  return h;
}

const lines = (h: EditorHandle) => [...h.view.contentDOM.querySelectorAll(".cm-line")].map((l) => l.textContent);
const lineClass = (h: EditorHandle, i: number) => h.view.contentDOM.querySelectorAll(".cm-line")[i].className;

describe("live preview by cursor position", () => {
  const END = -1;
  it.each<[string, string, number | [number, number], string[]]>([
    ["heading, cursor elsewhere", "# Title\n\nx", END, ["Title", "", "x"]],
    ["heading, cursor at its end", "# Title\n\nx", 7, ["# Title", "", "x"]],
    ["heading, cursor at its start", "# Title\n\nx", 0, ["# Title", "", "x"]],
    ["emphasis untouched", "*a* and *b*\n\nx", END, ["a and b", "", "x"]],
    ["one emphasis touched", "*a* and *b*\n\nx", 1, ["*a* and b", "", "x"]],
    ["a selection over both", "*a* and *b*\n\nx", [1, 9], ["*a* and *b*", "", "x"]],
    ["strikethrough and code", "~~s~~ `c`\n\nx", END, ["s c", "", "x"]],
    ["quote untouched", "> one\n> two\n\nx", END, ["one", "two", "", "x"]],
    ["quote touched on its second line", "> one\n> two\n\nx", 9, ["> one", "> two", "", "x"]],
    ["bullet", "- a\n\nx", END, ["•a", "", "x"]],
    ["bullet line touched", "- a\n\nx", 3, ["-a", "", "x"]],
    ["ordered list keeps its number", "1. a\n\nx", END, ["1.a", "", "x"]],
    ["rule", "---\n\nx", END, ["", "", "x"]],
    ["fenced code keeps its info string", "```js\nlet a = 1;\n```\n\nx", END, ["js", "let a = 1;", "", "", "x"]],
    ["fenced code touched", "```js\nlet a = 1;\n```\n\nx", 8, ["```js", "let a = 1;", "```", "", "x"]],
    ["callout", "> [!WARNING]\n> careful\n\nx", END, ["Warning", "careful", "", "x"]],
    ["callout with a title is a quote", "> [!WARNING] Mind\n> careful\n\nx", END, ["[!WARNING] Mind", "careful", "", "x"]],
    ["setext heading", "Title\n===\n\nx", END, ["Title", "", "", "x"]],
  ])("%s", (_name, doc, cursor, expected) => {
    const h = editor(doc, cursor === END ? doc.length : cursor);
    expect(lines(h)).toEqual(expected);
  });

  it("draws nothing in source mode", () => {
    const h = editor("# T\n\n- [ ] a\n\n> q", 0, "source");
    expect(lines(h)).toEqual(["# T", "", "- [ ] a", "", "> q"]);
    expect(h.view.contentDOM.querySelector(".ql-checkbox, .ql-inset")).toBeNull();
  });

  it("gives callout lines their classes and header", () => {
    const h = editor("> [!WARNING]\n> one\n> two\n\nx", 25);
    expect(lineClass(h, 0)).toContain("ql-callout-line ql-callout-warning ql-callout-first");
    expect(lineClass(h, 2)).toContain("ql-callout-last");
    const head = h.view.contentDOM.querySelector(".ql-callout-h.ql-callout-h-warning")!;
    expect(head.querySelector(".ql-callout-title")!.textContent).toBe("Warning");
    expect(head.querySelector("svg")).not.toBeNull();
  });

  it("styles code and quote lines and places the copy button", () => {
    const h = editor("```\ncode\n```\n\n> q\n\nx", 20);
    expect(lineClass(h, 0)).toContain("ql-codeblock-first");
    expect(lineClass(h, 1)).toContain("ql-codeblock-line");
    expect(lineClass(h, 2)).toContain("ql-codeblock-last");
    expect(lineClass(h, 4)).toContain("ql-blockquote-line");
    expect(h.view.contentDOM.querySelector("button.ql-code-copy")?.getAttribute("data-tip")).toBe("Copy code");
  });

  it("marks the text of a checked task done", () => {
    const h = editor("- [x] done\n\nx", 12);
    expect(h.view.contentDOM.querySelector(".ql-task-done")?.textContent).toBe("done");
    expect((h.view.contentDOM.querySelector(".ql-checkbox") as HTMLInputElement).checked).toBe(true);
  });

  it.each<EditorMode>(["live", "reading"])("a click on the checkbox writes the marker, in %s mode", (mode) => {
    const h = editor("- [x] done\n\nx", 12, mode);
    (h.view.contentDOM.querySelector(".ql-checkbox") as HTMLInputElement).click();
    expect(h.getDoc()).toBe("- [ ] done\n\nx");
    expect(h.view.contentDOM.querySelector(".ql-task-done")).toBeNull();
    (h.view.contentDOM.querySelector(".ql-checkbox") as HTMLInputElement).click();
    expect(h.getDoc()).toBe("- [x] done\n\nx");
  });

  it("a box kept through an edit above it writes its own marker", () => {
    const h = editor("top\n\n- [ ] a\n- [ ] b\n\nx", 23);
    const box = h.view.contentDOM.querySelectorAll(".ql-checkbox")[1] as HTMLInputElement;
    h.view.dispatch({ changes: { from: 0, insert: "more " } });
    expect(h.view.contentDOM.querySelectorAll(".ql-checkbox")[1]).toBe(box);
    box.click();
    expect(h.getDoc()).toBe("more top\n\n- [ ] a\n- [x] b\n\nx");
  });

  it("in reading mode keeps every widget rendered and marks covered ones", () => {
    const doc = "# T\n\n![cat|20](cat.png)\n\n- a";
    const h = editor(doc, [0, doc.length], "reading");
    expect(lines(h)).toEqual(["T", "", "", "", "•a"]);
    const host = h.view.contentDOM.querySelector(".ql-select-host-inline")!;
    expect(host.hasAttribute("data-ql-covered")).toBe(true);
    h.view.dispatch({ selection: { anchor: 0 } });
    expect(h.view.contentDOM.querySelector(".ql-select-host-inline")!.hasAttribute("data-ql-covered")).toBe(false);
  });

  it("shows an image the resolver refuses as source", () => {
    const state = createEditorState({ doc: "![a](../x.png)\n\nx", selection: { anchor: 17 }, host: { resolveImage: () => null } });
    const h = createEditor(document.body.appendChild(document.createElement("div")), state);
    open.push(h);
    expect(lines(h)[0]).toBe("![a](../x.png)");
  });

  it("marks @agent mentions in the text", () => {
    const h = editor("ask @agent now\n\nx", 16);
    expect(h.view.contentDOM.querySelector(".ql-agent")?.textContent).toBe("@agent");
  });
});

describe("images and links over a line break", () => {
  const imgs = (h: EditorHandle) => [...h.view.contentDOM.querySelectorAll("img.ql-image")].map((i) => [(i as HTMLImageElement).getAttribute("src"), (i as HTMLImageElement).alt]);
  const links = (h: EditorHandle) => [...h.view.contentDOM.querySelectorAll(".ql-link")].map((l) => l.textContent);
  it.each<[string, string, string[], (string | null)[][], string[]]>([
    ["an alt text over two lines", "![two\nlines](https://example.org/x.png)\n\nx", ["", "", "", "x"], [["ok:https://example.org/x.png", "two lines"]], []],
    [
      "a badge link",
      "[![github\nrelease](https://img.example/b.svg)](https://example.org/r)\n\nx",
      ["", "", "", "x"],
      [["ok:https://img.example/b.svg", "github release"]],
      ["", ""],
    ],
    ["a title over two lines", '[a](https://example.org/x "a title\nover two lines")\n\nx', ["a", "", "", "x"], [], ["a", ""]],
    ["a destination and title on two lines", '[a](/uri\n"title")\n\nx', ["a", "", "", "x"], [], ["a", ""]],
    ["inline math over two lines, math not loaded", "$a\nb$\n\nx", ["$a", "b$", "", "x"], [], []],
  ])("%s draws in live and reading mode", (_name, doc, expected, images, linkTexts) => {
    for (const mode of ["live", "reading"] as const) {
      const h = editor(doc, doc.length, mode);
      expect([mode, lines(h)]).toEqual([mode, expected]);
      expect(imgs(h)).toEqual(images);
      expect(links(h)).toEqual(linkTexts);
      h.destroy();
    }
  });

  it("shows the source again when the cursor enters, and draws it when it leaves", () => {
    const doc = "[![github\nrelease](https://img.example/b.svg)](https://example.org/r)\n\nx";
    const h = editor(doc, doc.length);
    h.view.dispatch({ selection: { anchor: 3 } });
    expect(lines(h).slice(0, 2)).toEqual(["[![github", "release](https://img.example/b.svg)](https://example.org/r)"]);
    h.view.dispatch({ selection: { anchor: doc.length } });
    expect(imgs(h)).toHaveLength(1);
  });

  it("takes an image's destination, not a web address in its alt text", () => {
    const h = editor("![see http://example.org/x.png here](local.png) and [see https://example.org/y here](z.md)\n\nx", 95);
    expect(imgs(h)).toEqual([["ok:local.png", "see http://example.org/x.png here"]]);
    expect(links(h)).toEqual(["see https://example.org/y here"]);
  });
});

describe("math", () => {
  afterEach(() => {
    resetMathRenderer();
    setMathImporter(async () => import("temml"));
  });

  it("typesets inline math once the converter arrives, and marks a failure", async () => {
    const h = editor("a $x^2$ b $\\notacommand$\n\nx", 30);
    expect(h.view.contentDOM.querySelector("math")).toBeNull();
    // The converter's first import takes a while on a busy machine.
    await vi.waitFor(() => expect(h.view.contentDOM.querySelector(".ql-math-inline math")).not.toBeNull(), { timeout: 10000 });
    const failed = h.view.contentDOM.querySelector(".ql-render-failed")!;
    expect(failed.textContent).toBe("$\\notacommand$");
    expect(failed.getAttribute("data-tip")).toMatch(/^Couldn't render: /);
  });

  it("draws block math as a block, and its source while the cursor is in it", async () => {
    await new Promise<void>((r) => loadMathRenderer(r));
    const doc = "top\n\n$$\nx^2\n$$\n\nend";
    const h = editor(doc, doc.length);
    expect(presentBlocks(h.view.state)).toEqual([{ id: "block-math", mode: "A", from: 5, to: 14 }]);
    expect(h.view.contentDOM.querySelector(".ql-math-block math")).not.toBeNull();
    h.view.dispatch({ selection: { anchor: 9 } });
    expect(presentBlocks(h.view.state)).toEqual([]);
    expect(lines(h)).toContain("x^2");
  });

  it("logs a failed load and tries again on the next need", async () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    let calls = 0;
    setMathImporter(async () => {
      calls++;
      if (calls === 1) throw new Error("offline");
      return import("temml");
    });
    const first = vi.fn();
    loadMathRenderer(first);
    await vi.waitFor(() => expect(error).toHaveBeenCalledWith("[qlr] math converter load:", expect.any(Error)));
    expect(first).not.toHaveBeenCalled();
    await new Promise<void>((r) => loadMathRenderer(r));
    expect(calls).toBe(2);
    error.mockRestore();
  });

  it.each<[() => unknown, unknown]>([
    [() => null, { kind: "source" }],
    [() => undefined, { kind: "source" }],
    [() => "<math/>", { kind: "rendered", value: "<math/>" }],
    [
      () => {
        throw new Error("  Undefined control sequence \\x  \nmore");
      },
      { kind: "failed", reason: "Undefined control sequence \\x" },
    ],
    [
      () => {
        throw "plain text";
      },
      { kind: "failed", reason: "plain text" },
    ],
  ])("tryRender %#", (attempt, result) => {
    expect(tryRender(attempt)).toEqual(result);
  });
});

describe("undo cursor placement", () => {
  it("puts the cursor just after an inline formula or image the change ends in", () => {
    const state = createEditorState({ doc: "a $x$ b ![i](i.png)\nc" });
    expect(pastRendered(state, 3)).toBe(6);
    expect(pastRendered(state, 15)).toBe(20);
    expect(pastRendered(state, 0)).toBe(0);
  });

  it("moves the cursor to the end of an undone change the selection does not touch", async () => {
    const h = editor("one two three", 13);
    h.view.dispatch({ changes: { from: 4, to: 8 }, userEvent: "delete" });
    h.view.dispatch({ selection: EditorSelection.cursor(0) });
    undo(h.view);
    await Promise.resolve();
    expect(h.getDoc()).toBe("one two three");
    expect(h.view.state.selection.main.head).toBe(8);
  });
});

describe("codeBlockBody", () => {
  it.each([
    ["```js\nlet a = 1;\n```", "let a = 1;"],
    ["```\n\nx\n\n  \n```", "\nx"],
    ["~~~~\na\n  ~~~~  ", "a"],
    ["```\na\nnot a fence ```", "a\nnot a fence ```"],
    ["```\nunclosed\n\n", "unclosed"],
    ["```", ""],
    ["````\na\n```", "a\n```"],
    ["~~~\na\n```", "a\n```"],
  ])("%j", (block, body) => {
    expect(codeBlockBody(block)).toBe(body);
  });
});

describe("agentMentions", () => {
  it.each([
    ["@agent", [[0, 6]]],
    ["ask @agent now", [[4, 10]]],
    ["ask @agent(claude) now", [[4, 18]]],
    ["x@agent", []],
    ["@@agent", []],
    ["_@agent", []],
    ["@agents", []],
    ["@agent(open", []],
    ["(@agent) @agent(a) ", [[9, 18]]],
  ])("%j", (text, found) => {
    expect(agentMentions(text).map((m) => [m.from, m.to])).toEqual(found);
  });
});

describe("block formulas in a long document", () => {
  afterEach(() => resetMathRenderer());

  it("converts only the formulas drawn, and marks a failing one once drawn", async () => {
    const renderToString = vi.fn((tex: string) => {
      if (tex === "bad") throw new Error("Undefined control sequence");
      return `<math>${tex}</math>`;
    });
    setMathImporter(async () => ({ default: { renderToString } }));
    await new Promise<void>((r) => loadMathRenderer(r));
    const formulas = Array.from({ length: 2000 }, (_, i) => `$$\nx_{${i}}\n$$\n\n`);
    const doc = "$$\nbad\n$$\n\n" + formulas.join("") + "end";
    const h = editor(doc, doc.length);
    await vi.waitFor(() => expect(h.view.contentDOM.querySelector(".ql-render-failed")).not.toBeNull(), { timeout: 10000 });
    expect(lines(h).slice(0, 3)).toEqual(["$$", "bad", "$$"]);
    // On a busy machine the parse reaches the end in the background.
    await vi.waitFor(() => expect(presentBlocks(h.view.state).length).toBeGreaterThan(150), { timeout: 10000 });
    const blocks = presentBlocks(h.view.state).length;
    expect(renderToString.mock.calls.length).toBeLessThan(blocks / 2);
    expect(h.view.contentDOM.querySelector(".ql-math-block math")).not.toBeNull();
  });
});

describe("math cache", () => {
  afterEach(() => resetMathRenderer());

  it("converts each formula once per display flag, failures included, and forgets the oldest", async () => {
    const renderToString = vi.fn((tex: string, o: { displayMode: boolean; trust: boolean }) => {
      if (tex === "bad") throw new Error("Undefined control sequence");
      return `<math data-d="${o.displayMode}" data-t="${o.trust}">${tex}</math>`;
    });
    setMathImporter(async () => ({ default: { renderToString } }));
    await new Promise<void>((r) => loadMathRenderer(r));
    expect(renderMath("x", false)).toBe('<math data-d="false" data-t="false">x</math>');
    expect(renderMath("x", false)).toBe('<math data-d="false" data-t="false">x</math>');
    expect(renderMath("x", true)).toBe('<math data-d="true" data-t="false">x</math>');
    expect(renderToString).toHaveBeenCalledTimes(2);
    expect(tryRender(() => renderMath("bad", false))).toEqual({ kind: "failed", reason: "Undefined control sequence" });
    expect(tryRender(() => renderMath("bad", false))).toEqual({ kind: "failed", reason: "Undefined control sequence" });
    expect(renderToString).toHaveBeenCalledTimes(3);
    for (let i = 0; i < MATH_CACHE_SIZE; i++) renderMath(`y${i}`, false);
    renderToString.mockClear();
    renderMath("x", false);
    renderMath(`y${MATH_CACHE_SIZE - 1}`, false);
    expect(renderToString).toHaveBeenCalledTimes(1);
  });
});

describe("live preview through edits", () => {
  const doc = [
    "# Title",
    "",
    "Some *emphasis* and `code` and ~~gone~~ @agent here.",
    "",
    "- one",
    "- [x] done task",
    "  - nested **bold**",
    "",
    "> [!NOTE]",
    "> a note",
    "",
    "> plain quote",
    "> second line",
    "",
    "```js",
    "let a = 1;",
    "```",
    "",
    "1. first",
    "2. second",
    "",
    "---",
    "",
    "![img](a.png) and [link](http://example.com/a/long/path/that/makes/a/chip/appear)",
    "",
    "Last paragraph",
  ].join("\n");

  /** What the lines show: classes, inline style and text, line by line. */
  const drawn = (h: EditorHandle) =>
    [...h.view.contentDOM.querySelectorAll(".cm-line")].map((l) => `${l.className} | ${l.getAttribute("style") ?? ""} | ${l.textContent}`);

  it.each<[string, string, number, number, string]>([
    ["a blank line ends a list item's lazy line", "- a\nb\n\nx", 3, 3, "\n"],
    ["a fence opened above turns what follows into code", "x\n\n# H\n\n*e* and - b", 0, 0, "```\n"],
    ["a fence closed by a deletion", "```\n# H\n\n*e*", 0, 1, ""],
    ["a quote mark joins the lines below", "a\n> b\n> c\n\nd", 0, 0, "> "],
  ])("%s", (_name, text, from, to, insert) => {
    const h = editor(text, text.length);
    const before = drawn(h);
    h.view.dispatch({ changes: { from, to, insert } });
    const fresh = createEditor(document.body.appendChild(document.createElement("div")), h.view.state);
    const want = drawn(fresh);
    fresh.destroy();
    expect(drawn(h)).toEqual(want);
    expect(want).not.toEqual(before);
  });

  it.each<[string, (text: string) => { from: number; to: number; insert: string }[]]>([
    // As Tab in an ordered list renumbers the items after it: one change per item.
    ["every item of a list renumbered", (text) => [...text.matchAll(/^(\d+)\. /gm)].map((m) => ({ from: m.index!, to: m.index! + m[1].length, insert: String(Number(m[1]) + 1) }))],
    ["a mark typed at the start of every line", (text) => [...text.matchAll(/^/gm)].map((m) => ({ from: m.index!, to: m.index!, insert: "> " }))],
    // Each paragraph its own block: every one of them is drawn again.
    // Past the count of places a view follows one by one: drawn again whole.
    ["a space typed after every letter", (text) => [...text.matchAll(/[a-z]/g)].map((m) => ({ from: m.index! + 1, to: m.index! + 1, insert: " " }))],
    ["emphasis closed at the end of every paragraph", (text) => [...text.matchAll(/^p\d+ \*open$/gm)].map((m) => ({ from: m.index! + m[0].length, to: m.index! + m[0].length, insert: "*" }))],
  ])("after an edit in many places at once: %s", (_name, edit) => {
    // Short enough for both views to draw all of it.
    const list = Array.from({ length: 12 }, (_, i) => `${i + 1}. item *${i}*`).join("\n");
    const paragraphs = Array.from({ length: 8 }, (_, i) => `p${i} *open`).join("\n\n");
    const text = `# Top\n\n${paragraphs}\n\n${list}\n\n- [x] done\n\n> quote\n\nend`;
    const h = editor(text, text.length);
    h.view.dispatch({ changes: edit(text) });
    expect(h.view.viewport).toEqual({ from: 0, to: h.view.state.doc.length });
    const fresh = createEditor(document.body.appendChild(document.createElement("div")), h.view.state);
    const want = drawn(fresh);
    fresh.destroy();
    expect(drawn(h)).toEqual(want);
  });

  it("after each of many random edits and cursor moves, the lines show what a view made from the same state shows", () => {
    const snippets = ["x", " ", "\n", "\n\n", "*", "**", "`", "```\n", "# ", "- ", "> ", "[!TIP]", "~~", "1. ", "$", "---\n", "@agent "];
    let seed = 11;
    const rand = (n: number) => {
      seed = (seed * 1103515245 + 12345) & 0x7fffffff;
      return seed % n;
    };
    const h = editor(doc, doc.length);
    for (let step = 0; step < 200; step++) {
      const { view } = h;
      const len = view.state.doc.length;
      const at = rand(len + 1);
      const kind = rand(4);
      if (kind === 0) view.dispatch({ selection: { anchor: at } });
      else if (kind === 1 && len > 0) {
        const to = Math.min(len, at + 1 + rand(4));
        view.dispatch({ changes: { from: Math.min(at, to - 1), to }, selection: { anchor: Math.min(at, to - 1) } });
      } else {
        const insert = snippets[rand(snippets.length)];
        view.dispatch({ changes: { from: at, insert }, selection: { anchor: at + insert.length } });
      }
      if (view.state.doc.length > 2000) view.setState(createEditorState({ doc, mode: "live", host: { resolveImage: (u) => `ok:${u}` } }));
      // A parse cut short on a busy machine leaves the lines past its end as drawn until it gets there.
      forceParsing(view, view.state.doc.length, 5000);
      const fresh = createEditor(document.body.appendChild(document.createElement("div")), view.state);
      const want = drawn(fresh);
      fresh.destroy();
      expect(drawn(h), `after step ${step}: ${JSON.stringify(view.state.doc.toString())}`).toEqual(want);
    }
  }, 60000);
});

describe("lines that come into view", () => {
  it("a fold opened after the preview was drawn again shows its lines drawn", () => {
    const doc = "# A\n\n- one\n- [x] two\n\n> [!TIP]\n> hint\n\n# B\n\ntext";
    const h = editor(doc, doc.length);
    const from = doc.indexOf("\n\n- one");
    const to = doc.indexOf("\n\n# B");
    h.view.dispatch({ effects: foldEffect.of({ from, to }) });
    expect(h.view.contentDOM.querySelector(".ql-checkbox")).toBeNull();
    // Drawn again while folded: the folded lines are out of view.
    h.setDocPath("/notes/a.md");
    h.view.dispatch({ effects: unfoldEffect.of({ from, to }) });
    const fresh = editor(doc, doc.length);
    fresh.setDocPath("/notes/a.md");
    expect(lines(h)).toEqual(lines(fresh));
    expect(h.view.contentDOM.querySelector(".ql-checkbox")).not.toBeNull();
    expect(h.view.contentDOM.innerHTML).toEqual(fresh.view.contentDOM.innerHTML);
  });
});
