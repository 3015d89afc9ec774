// @vitest-environment jsdom
import "../core/testDom";
import { getSearchQuery, openSearchPanel, SearchQuery, searchKeymap } from "@codemirror/search";
import { Compartment, EditorState } from "@codemirror/state";
import { EditorView, keymap } from "@codemirror/view";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { countMatches } from "./findCount";
import { COUNT_DELAY_MS, findPanel } from "./findPanel";

const views: EditorView[] = [];
beforeEach(() => vi.useFakeTimers());
afterEach(() => {
  views.splice(0).forEach((v) => v.destroy());
  vi.useRealTimers();
});

const readOnly = new Compartment();

function open(doc: string, ro = false) {
  const view = new EditorView({
    state: EditorState.create({ doc, extensions: [findPanel, keymap.of(searchKeymap), readOnly.of(EditorState.readOnly.of(ro))] }),
    parent: document.body,
  });
  views.push(view);
  openSearchPanel(view);
  const panel = view.dom.querySelector<HTMLElement>(".ql-find-panel")!;
  const [find, replace] = panel.querySelectorAll<HTMLInputElement>("input.ql-find-input");
  const count = () => panel.querySelector(".ql-find-count")!.textContent;
  const type = (input: HTMLInputElement, text: string) => {
    input.value = text;
    input.dispatchEvent(new Event("input"));
  };
  const key = (input: HTMLInputElement, k: string) => input.dispatchEvent(new KeyboardEvent("keydown", { key: k, bubbles: true }));
  return { view, panel, find, replace, count, type, key };
}

describe("find panel", () => {
  it("counts 120 ms after the last change, finds the next match and replaces it", () => {
    const p = open("cat cat cat");
    p.type(p.find, "cat");
    vi.advanceTimersByTime(COUNT_DELAY_MS - 1);
    expect(p.count()).toBe("");
    vi.advanceTimersByTime(1);
    expect(p.count()).toBe("0/3");
    p.key(p.find, "Enter");
    vi.advanceTimersByTime(COUNT_DELAY_MS);
    expect(p.count()).toBe("1/3");
    p.type(p.replace, "dog");
    p.key(p.replace, "Enter");
    vi.advanceTimersByTime(COUNT_DELAY_MS);
    expect(p.view.state.doc.toString()).toBe("dog cat cat");
    expect(p.count()).toBe("1/2");
  });

  it("marks the field exactly when nothing matches, and clears the mark with the query", () => {
    const p = open("cat");
    p.type(p.find, "dog");
    vi.advanceTimersByTime(COUNT_DELAY_MS);
    expect(p.count()).toBe("0/0");
    expect(p.find.classList.contains("ql-find-no-match")).toBe(true);
    p.type(p.find, "");
    vi.advanceTimersByTime(COUNT_DELAY_MS);
    expect(p.count()).toBe("");
    expect(p.find.classList.contains("ql-find-no-match")).toBe(false);
  });

  it("leaves the query alone while an input method composes", () => {
    const p = open("ねこ ねこ");
    p.find.dispatchEvent(new CompositionEvent("compositionstart"));
    p.type(p.find, "ね");
    expect(getSearchQuery(p.view.state).search).toBe("");
    p.type(p.find, "ねこ");
    p.find.dispatchEvent(new CompositionEvent("compositionend"));
    expect(getSearchQuery(p.view.state).search).toBe("ねこ");
  });

  it("matches case only with Aa pressed, and searches literally", () => {
    const p = open("Cat cat c.t");
    p.type(p.find, "cat");
    vi.advanceTimersByTime(COUNT_DELAY_MS);
    expect(p.count()).toBe("0/2");
    const aa = [...p.panel.querySelectorAll("button")].find((b) => b.textContent === "Aa")!;
    aa.click();
    vi.advanceTimersByTime(COUNT_DELAY_MS);
    expect(aa.getAttribute("aria-pressed")).toBe("true");
    expect(p.count()).toBe("0/1");
    p.type(p.find, "c.t");
    vi.advanceTimersByTime(COUNT_DELAY_MS);
    expect(p.count()).toBe("0/1");
  });

  it("hides the replace row while read-only and shows it again when editable", () => {
    const p = open("text", true);
    const row = p.panel.querySelector<HTMLElement>(".ql-find-replace-row")!;
    expect(row.hidden).toBe(true);
    p.view.dispatch({ effects: readOnly.reconfigure(EditorState.readOnly.of(false)) });
    expect(row.hidden).toBe(false);
  });

  it("Escape closes the panel and gives the text the focus", () => {
    const p = open("text");
    p.key(p.find, "Escape");
    expect(p.view.dom.querySelector(".ql-find-panel")).toBeNull();
    expect(document.activeElement).toBe(p.view.contentDOM);
  });
});

describe("match count", () => {
  it.each([
    ["aaaa", "aa", false, 2],
    ["Cat cAT cat", "cat", false, 3],
    ["Cat cAT cat", "cat", true, 1],
    ["İstanbul istanbul", "istanbul", false, 1],
  ])("%j holds %j (case %s) %i times, as the search cursor counts", (doc, search, caseSensitive, total) => {
    const state = EditorState.create({ doc });
    const query = new SearchQuery({ search, caseSensitive, literal: true });
    let cursorTotal = 0;
    const cursor = query.getCursor(state);
    for (let m = cursor.next(); !m.done; m = cursor.next()) cursorTotal++;
    expect(countMatches(state, query).total).toBe(cursorTotal);
    expect(cursorTotal).toBe(total);
  });
});

describe("match count over a long document", () => {
  // Many lines, so the text is a tree of pieces and edits reuse the untouched ones.
  const lines = Array.from({ length: 3000 }, (_, i) => (i % 7 === 0 ? `Cat line ${i} cat` : `line ${i} concat`));
  const byCursor = (state: EditorState, query: SearchQuery) => {
    const sel = state.selection.main;
    let total = 0;
    let current = 0;
    const cursor = query.getCursor(state);
    for (let m = cursor.next(); !m.done; m = cursor.next()) {
      total++;
      if (m.value.from === sel.from && m.value.to === sel.to) current = total;
    }
    return { current, total };
  };
  const nth = (doc: string, needle: string, n: number) => {
    let at = -1;
    for (let k = 0; k <= n; k++) at = doc.toLowerCase().indexOf(needle, at + 1);
    return at;
  };

  it.each([
    ["cat", false, 0],
    ["cat", false, 700],
    ["Cat", true, 300],
    ["line 29", false, 5],
  ])("%j (case %s) at match %i agrees with the search cursor, before and after edits", (search, caseSensitive, n) => {
    const doc = lines.join("\n");
    const query = new SearchQuery({ search, caseSensitive, literal: true });
    const at = caseSensitive ? doc.split(search, n + 1).join(search).length : nth(doc, search.toLowerCase(), n);
    let state = EditorState.create({ doc, selection: { anchor: at, head: at + search.length } });
    expect(countMatches(state, query)).toEqual(byCursor(state, query));
    const edits = [
      { from: 0, insert: "cat " },
      { from: doc.length >> 1, insert: "CAT\ncat\n" },
      { from: 10, to: 400 },
    ];
    for (const change of edits) {
      state = state.update({ changes: change }).state;
      expect(countMatches(state, query)).toEqual(byCursor(state, query));
    }
  });

  it("a selection that is not a whole match is no current match", () => {
    const state = EditorState.create({ doc: lines.join("\n"), selection: { anchor: 0, head: 2 } });
    expect(countMatches(state, new SearchQuery({ search: "cat", literal: true })).current).toBe(0);
  });
});

