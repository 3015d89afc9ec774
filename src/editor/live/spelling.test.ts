import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import "../core/testDom";
import "./preview";
import { installFakeShell } from "../../call/testShell";
import { followSpellSetting, replaceMisspelling, spellCache, spellingAt, spellSuggestions, spellUnits, SPELL_CACHE_LIMIT } from "./spelling";
import { createEditor, createEditorState, type EditorHandle, type EditorMode } from "../core/state";

const realPlatform = Object.getOwnPropertyDescriptor(Navigator.prototype, "platform")!;
const setPlatform = (p: string) => Object.defineProperty(navigator, "platform", { value: p, configurable: true });

const open: EditorHandle[] = [];
let stops: (() => void)[] = [];
let shell: ReturnType<typeof installFakeShell>;

/** Marks every word "teh" of each paragraph. */
function checkAnswer(args: unknown) {
  const { paragraphs } = args as { paragraphs: string[] };
  return { ok: paragraphs.map((p) => [...p.matchAll(/teh/g)].map((m) => ({ from: m.index!, to: m.index! + 3 }))) };
}

function start(settings: { check_spelling: boolean }) {
  shell = installFakeShell({
    get_settings: { ok: settings },
    spell_check_paragraphs: checkAnswer,
    spell_suggestions: { ok: ["the", "tea"] },
    spell_close_document: { ok: null },
  });
  stops.push(followSpellSetting());
}

function editor(doc: string, mode: EditorMode = "live") {
  const state = createEditorState({ doc, selection: { anchor: doc.length }, mode, docPath: "/d/a.md" });
  const h = createEditor(document.body.appendChild(document.createElement("div")), state);
  open.push(h);
  return h;
}

const marks = (h: EditorHandle) => [...h.view.contentDOM.querySelectorAll(".ql-spell-miss")].map((e) => e.textContent);
const spellCalls = () => shell.calls.filter((c) => c.cmd.startsWith("spell_"));

beforeEach(() => {
  vi.useFakeTimers({ shouldAdvanceTime: true });
});
afterEach(() => {
  for (const h of open.splice(0)) h.destroy();
  for (const s of stops.splice(0)) s();
  shell?.remove();
  Object.defineProperty(Navigator.prototype, "platform", realPlatform);
  delete (navigator as { platform?: string }).platform;
  vi.useRealTimers();
});

describe("spellUnits", () => {
  it("blanks code, URLs and math, and skips code blocks, front matter and letterless text", () => {
    const doc = "---\ntitle: teh\n---\n\nSee `teh` at [teh](http://teh.io) and $teh$ now\n\n```\nteh\n```\n\n123, 456!\n\n# Teh head\n";
    const units = spellUnits(createEditorState({ doc }), 0, doc.length);
    const texts = units.map((u) => u.text);
    expect(texts).toEqual(["See       at [teh](" + " ".repeat("http://teh.io".length) + ") and       now", "# Teh head"]);
    expect(doc.slice(units[0].from, units[0].from + 3)).toBe("See");
  });
});

describe("the spell checker", () => {
  it("calls nothing off macOS, whatever the setting", async () => {
    setPlatform("Linux x86_64");
    start({ check_spelling: true });
    const h = editor("teh word\n");
    await vi.advanceTimersByTimeAsync(1000);
    expect(shell.calls).toEqual([]);
    expect(marks(h)).toEqual([]);
  });

  it("on macOS marks the visible misses, sends each text once, and drops a mark typed into", async () => {
    setPlatform("MacIntel");
    start({ check_spelling: true });
    await vi.advanceTimersByTimeAsync(0);
    const h = editor("teh one\n\nteh one\n\n`teh` code\n");
    await vi.advanceTimersByTimeAsync(0);
    await vi.waitFor(() => expect(marks(h)).toEqual(["teh", "teh"]));
    const sent = spellCalls().filter((c) => c.cmd === "spell_check_paragraphs");
    expect(sent).toHaveLength(1);
    expect((sent[0].args as { paragraphs: string[] }).paragraphs).toEqual(["teh one", "      code"]);
    expect(spellingAt(h.view, 3)).toEqual({ from: 0, to: 3 });
    expect(await spellSuggestions(h.view, { from: 0, to: 3 })).toEqual(["the", "tea"]);

    h.view.dispatch({ changes: { from: 1, insert: "x" }, userEvent: "input.type" });
    expect(marks(h)).toEqual(["teh"]);
    await vi.advanceTimersByTimeAsync(450);
    await vi.waitFor(() => expect(spellCalls().filter((c) => c.cmd === "spell_check_paragraphs")).toHaveLength(2));

    expect(replaceMisspelling(h.view, 11, "nope")).toBe(false);
    const at = h.view.state.doc.toString().lastIndexOf("teh one");
    expect(replaceMisspelling(h.view, at, "the")).toBe(true);
    expect(h.view.state.doc.toString()).toBe("txeh one\n\nthe one\n\n`teh` code\n");
    expect(h.view.state.selection.main.head).toBe(at + 3);
  });

  it("turning the setting off removes every mark and empties the cache; on marks again", async () => {
    setPlatform("MacIntel");
    start({ check_spelling: false });
    await vi.advanceTimersByTimeAsync(0);
    const h = editor("teh one\n");
    await vi.advanceTimersByTimeAsync(1000);
    expect(spellCalls()).toEqual([]);
    shell.emit("ql:settings-changed", { check_spelling: true });
    await vi.waitFor(() => expect(marks(h)).toEqual(["teh"]));
    shell.emit("ql:settings-changed", { check_spelling: false });
    expect(marks(h)).toEqual([]);
    expect(spellCache.entries.size).toBe(0);
  });

  it("shows no marks in reading mode and closes its document when destroyed", async () => {
    setPlatform("MacIntel");
    start({ check_spelling: true });
    await vi.advanceTimersByTimeAsync(0);
    const r = editor("teh\n", "reading");
    await vi.advanceTimersByTimeAsync(1000);
    expect(marks(r)).toEqual([]);
    const h = editor("teh two\n");
    await vi.waitFor(() => expect(marks(h)).toEqual(["teh"]));
    open.splice(open.indexOf(h), 1);
    h.destroy();
    expect(spellCalls().at(-1)?.cmd).toBe("spell_close_document");
  });
});

describe("the cache", () => {
  it("keeps the newest entries and refreshes one stored again", () => {
    spellCache.clear();
    for (let i = 0; i < SPELL_CACHE_LIMIT; i++) spellCache.set("t" + i, []);
    spellCache.set("t0", []);
    spellCache.set("new", []);
    expect(spellCache.entries.size).toBe(SPELL_CACHE_LIMIT);
    expect(spellCache.has("t0")).toBe(true);
    expect(spellCache.has("t1")).toBe(false);
    spellCache.clear();
  });
});
