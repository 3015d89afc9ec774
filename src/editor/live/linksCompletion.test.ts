import { CompletionContext, completionStatus, type Completion, type CompletionResult } from "@codemirror/autocomplete";
import { EditorState } from "@codemirror/state";
import { EditorView } from "@codemirror/view";
import { afterEach, describe, expect, it } from "vitest";
import "../core/testDom";
import { fileLabel, linkCompletion, linkCompletionSource, linkQueryAt, rankFiles, type LinkCompletionOptions } from "./linksCompletion";

const views: EditorView[] = [];
afterEach(() => {
  for (const v of views.splice(0)) v.destroy();
});

const FILES = ["notes/My Note.md", "Getting started.md", "img/photo.png", "a/b/deep.MD", "100%.md", "img/shot (1).jpg"];

/** Runs the source at the "|" of the text and applies the named option. */
async function complete(
  marked: string,
  pick: string | null,
  options: Partial<LinkCompletionOptions> = {},
): Promise<{ labels: string[]; text: string; cursor: number; detail: (string | undefined)[] }> {
  const pos = marked.indexOf("|");
  const doc = marked.replace("|", "");
  const view = new EditorView({ state: EditorState.create({ doc, selection: { anchor: pos } }), parent: document.body });
  views.push(view);
  const source = linkCompletionSource({
    docDir: "/home/notes",
    getFolder: () => "/home",
    listFiles: async () => FILES,
    ...options,
  });
  const result = (await source(new CompletionContext(view.state, pos, true))) as CompletionResult | null;
  const labels = result ? result.options.map((o) => o.label) : [];
  const detail = result ? result.options.map((o) => o.detail) : [];
  if (result && pick !== null) {
    const option = result.options.find((o) => o.label === pick) as Completion;
    (option.apply as (v: EditorView, c: Completion, from: number, to: number) => void)(view, option, result.from, pos);
  }
  return { labels, text: view.state.doc.toString(), cursor: view.state.selection.main.head, detail };
}

const withCursor = (r: { text: string; cursor: number }) => r.text.slice(0, r.cursor) + "|" + r.text.slice(r.cursor);

describe("linkQueryAt", () => {
  it.each<[string, string | null]>([
    ["see [x](|", "file:"],
    ["see [x](no|", "file:no"],
    ["see [x](#Get|", "heading:Get"],
    ["see [x](a#b|", null],
    ["see [x](a) then|", null],
    ["![alt](ph|", "file:ph:images"],
    ["![a] and [b](ph|", "file:ph"],
    ["go [[My|", "wiki:My"],
    ["go 【【メモ|", "wiki:メモ"],
    ["go [【|", "wiki:"],
    ["go [[a]b|", null],
    ["plain|", null],
  ])("%s", (marked, expected) => {
    const pos = marked.indexOf("|");
    const q = linkQueryAt(EditorState.create({ doc: marked.replace("|", "") }), pos);
    const got = q ? [q.mode, q.query, ...(q.mode === "file" && q.images ? ["images"] : [])].join(":") : null;
    expect(got).toBe(expected);
  });
});

describe("file and wiki completion", () => {
  it.each<[string, string, string]>([
    ["[x](My|", "My Note.md", "[x](My%20Note.md)|"],
    ["[x](Get|)", "Getting started.md", "[x](../Getting%20started.md)|"],
    ["[](deep|", "deep.MD", "[deep](../a/b/deep.MD)|"],
    ["[](100|", "100%.md", "[100%](../100%25.md)|"],
    ["[[My|", "My Note.md", "[My Note](My%20Note.md)|"],
    ["【【Get|", "Getting started.md", "[Getting started](../Getting%20started.md)|"],
    ["![](shot|", "shot (1).jpg", "![shot (1).jpg](../img/shot%20(1).jpg)|"],
  ])("%s with %s", async (marked, pick, expected) => {
    expect(withCursor(await complete(marked, pick))).toBe(expected);
  });

  it("writes paths relative to the search folder when the document has no folder", async () => {
    const r = await complete("[[My|", "My Note.md", { docDir: null });
    expect(withCursor(r)).toBe("[My Note](notes/My%20Note.md)|");
  });

  it("offers only images inside an image and drops non-matches", async () => {
    expect((await complete("![](|", null)).labels).toEqual(["photo.png", "shot (1).jpg"]);
    expect((await complete("[x](zzzz|", null)).labels).toEqual([]);
    const all = await complete("[x](|", null);
    expect(all.labels).toHaveLength(FILES.length);
    expect(all.detail[0]).toBe("notes");
  });

  it("ranks a query typed further the same as afresh, and a shorter one again from all files", async () => {
    const names = (q: string) => rankFiles(FILES, q, false).map((r) => r.path.slice(r.path.lastIndexOf("/") + 1));
    for (const q of ["m", "md", "mdx", "md", "g"]) expect((await complete(`[x](${q}|`, null)).labels).toEqual(names(q));
  });

  it("offers nothing without a folder or when the list fails", async () => {
    expect(await complete("[[My|", null, { docDir: null, getFolder: () => null })).toMatchObject({ labels: [] });
    const failing = await complete("[[My|", null, { listFiles: () => Promise.reject(new Error("gone")) });
    expect(failing.labels).toEqual([]);
  });
});

describe("heading completion", () => {
  const doc = "# Getting started\n\n## Install (fast)\n\n[x](#|\n\n## Usage\n\n#\n";
  it("ranks the document's headings, skipping the cursor's line and headings without anchors", async () => {
    const r = await complete(doc, null);
    expect(r.labels).toEqual(["Getting started", "Install (fast)", "Usage"]);
    expect((await complete(doc.replace("#|", "#ins|"), null)).labels[0]).toBe("Install (fast)");
  });
  it.each([
    ["Getting started", "[x](#Getting%20started)|"],
    ["Install (fast)", "[x](#Install%20(fast))|"],
  ])("%s", async (pick, expected) => {
    const r = await complete(doc, pick);
    expect(r.text.split("\n")[4] + (r.cursor === r.text.indexOf(expected.replace("|", "")) + expected.length - 1 ? "|" : "")).toBe(expected);
  });
  it("a heading link written this way resolves back to its heading", async () => {
    const { resolveLinkTarget } = await import("./links");
    expect(resolveLinkTarget("#Getting%20started", "/d")).toEqual({ kind: "anchor", heading: "Getting started" });
  });
});

describe("ranking", () => {
  it("puts file-name matches before folder matches and keeps equal scores in order", () => {
    const files = ["notes/x.md", "x/notes.md", "a/notes.md"];
    expect(rankFiles(files, "notes", false).map((r) => r.path)).toEqual(["x/notes.md", "a/notes.md", "notes/x.md"]);
    expect(rankFiles(files, "", false).map((r) => r.path)).toEqual(files);
  });
  it.each([
    ["a/My Note.md", "My Note"],
    ["b/readme.MD", "readme"],
    ["c/photo.png", "photo.png"],
    ["x.md.md", "x.md"],
  ])("label of %s", (path, label) => expect(fileLabel(path)).toBe(label));
});

describe("opening while typing", () => {
  // One typed text at the "|", as the keyboard types it; the answer is the list's state once the
  // editor has had its turn to open it.
  async function typeAt(marked: string, typed: string): Promise<string | null> {
    const pos = marked.indexOf("|");
    const view = new EditorView({
      state: EditorState.create({
        doc: marked.replace("|", ""),
        selection: { anchor: pos },
        extensions: linkCompletion({ docDir: "/home/notes", getFolder: () => "/home", listFiles: async () => FILES }),
      }),
      parent: document.body,
    });
    views.push(view);
    view.dispatch({ changes: { from: pos, insert: typed }, selection: { anchor: pos + typed.length }, userEvent: "input.type" });
    await new Promise((r) => setTimeout(r, 0));
    return completionStatus(view.state);
  }

  it.each<[string, boolean, string, string]>([
    ["prose", false, "Some words|", "x"],
    ["a closed link", false, "[a](b.md)|", " x"],
    ["a heading line", false, "## Title|", "s"],
    ["a file link", true, "[a](|", "n"],
    ["a heading link", true, "[a](#|", "t"],
    ["a wiki link", true, "[[|", "n"],
    ["the second bracket", true, "[|", "["],
    ["the second wide bracket", true, "【|", "【"],
  ])("typing in %s: the list opens %s", async (_name, opens, marked, typed) => {
    expect((await typeAt(marked, typed)) !== null).toBe(opens);
  });
});

describe("the wiki link query, read from the last bracket on", () => {
  it("is what the pattern finds over the whole line, on 3,000 random lines of brackets", () => {
    const marks = ["[", "]", "【", "】", "a", " ", "](", ")", "#"];
    let s = 7;
    const next = () => ((s = (Math.imul(s, 1664525) + 1013904223) >>> 0) / 2 ** 32);
    const whole = /(?:\[|【){2}([^[\]【】]*)$/;
    for (let i = 0; i < 3000; i++) {
      let text = "";
      for (let n = Math.floor(next() * 12); n > 0; n--) text += marks[Math.floor(next() * marks.length)];
      const q = linkQueryAt(EditorState.create({ doc: text }), text.length);
      const m = text.includes("](") ? null : whole.exec(text);
      if (m) expect(q, JSON.stringify(text)).toEqual({ mode: "wiki", query: m[1], from: text.length - m[0].length });
      else if (!text.includes("](")) expect(q, JSON.stringify(text)).toBeNull();
    }
  });
});
