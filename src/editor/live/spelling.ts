// Spell checking: the prose of the visible paragraphs goes to the native engine,
// answers are cached per paragraph text, and misses are drawn as marks. Only
// macOS has an engine, so elsewhere the switch stays off and nothing is called.
import { syntaxTree } from "@codemirror/language";
import { StateEffect, StateField, type EditorState, type Range } from "@codemirror/state";
import { Decoration, EditorView, ViewPlugin, type DecorationSet, type PluginValue, type ViewUpdate } from "@codemirror/view";
import { call, handle } from "../../call/call";
import { currentPlatform } from "../../commands/keys";
import { getSettings, onSettingsChanged } from "../../ground/settings";
import { fillEditorSlot } from "../core/state";

export interface SpellMiss {
  from: number;
  to: number;
}

export interface SpellUnit {
  from: number;
  text: string;
}

// --- The switch ---------------------------------------------------------------

let switchOn = false;
const listeners = new Set<(on: boolean) => void>();

export function spellCheckOn(): boolean {
  return switchOn;
}

function setSwitch(on: boolean): void {
  if (on === switchOn) return;
  switchOn = on;
  if (!on) spellCache.clear();
  for (const fn of [...listeners]) fn(on);
}

export function onSpellSwitch(fn: (on: boolean) => void): () => void {
  listeners.add(fn);
  return () => {
    listeners.delete(fn);
  };
}

/** Follows `check_spelling` on macOS; elsewhere does nothing. Answers its remover. */
export function followSpellSetting(): () => void {
  if (currentPlatform() !== "mac") return () => {};
  let live = true;
  void handle(getSettings(), { onError: "log" }, "read the spell-check setting", null).then((s) => {
    if (live && s) setSwitch(s.check_spelling === true);
  });
  const stop = onSettingsChanged((s) => setSwitch(s.check_spelling === true));
  return () => {
    live = false;
    stop();
    setSwitch(false);
  };
}

// --- The cache ------------------------------------------------------------------

export const SPELL_CACHE_LIMIT = 4000;

/** Paragraph text → misses; a Map keeps insertion order, so the first key is the oldest. */
export const spellCache = {
  entries: new Map<string, SpellMiss[]>(),
  get(text: string): SpellMiss[] | undefined {
    return this.entries.get(text);
  },
  has(text: string): boolean {
    return this.entries.has(text);
  },
  set(text: string, misses: SpellMiss[]): void {
    this.entries.delete(text);
    this.entries.set(text, misses);
    while (this.entries.size > SPELL_CACHE_LIMIT) this.entries.delete(this.entries.keys().next().value!);
  },
  clear(): void {
    this.entries.clear();
  },
};

// --- Units ------------------------------------------------------------------------

const SKIP = new Set([
  "FencedCode",
  "CodeBlock",
  "HTMLBlock",
  "CommentBlock",
  "ProcessingInstructionBlock",
  "BlockMath",
  "Frontmatter",
  "LinkReference",
  "Table",
]);
const BLANK = new Set(["InlineCode", "URL", "Autolink", "HTMLTag", "Comment", "InlineMath", "LinkLabel", "LinkTitle"]);
const LEAF_BLOCKS = new Set([
  "Paragraph",
  "ATXHeading1",
  "ATXHeading2",
  "ATXHeading3",
  "ATXHeading4",
  "ATXHeading5",
  "ATXHeading6",
  "SetextHeading1",
  "SetextHeading2",
]);
const LETTER = /\p{L}/u;

/** The prose paragraphs of a range, with code, URLs and the like blanked to spaces. */
export function spellUnits(state: EditorState, from: number, to: number): SpellUnit[] {
  const units: SpellUnit[] = [];
  syntaxTree(state).iterate({
    from,
    to,
    enter(ref) {
      if (SKIP.has(ref.name)) return false;
      if (!LEAF_BLOCKS.has(ref.name)) return;
      const chars = state.sliceDoc(ref.from, ref.to).split("");
      const start = ref.from;
      const end = ref.to;
      syntaxTree(state).iterate({
        from: ref.from,
        to: ref.to,
        enter(inner) {
          if (!BLANK.has(inner.name)) return;
          for (let i = Math.max(inner.from, start); i < Math.min(inner.to, end); i++) {
            const c = chars[i - start];
            if (c !== "\n" && c !== "\r") chars[i - start] = " ";
          }
          return false;
        },
      });
      const text = chars.join("");
      if (LETTER.test(text)) units.push({ from: ref.from, text });
      return false;
    },
  });
  return units;
}

function visibleUnits(view: EditorView): SpellUnit[] {
  const seen = new Set<number>();
  const out: SpellUnit[] = [];
  for (const r of view.visibleRanges) {
    for (const u of spellUnits(view.state, r.from, r.to)) {
      if (seen.has(u.from)) continue;
      seen.add(u.from);
      out.push(u);
    }
  }
  return out;
}

// --- Marks ------------------------------------------------------------------------

export const setSpellMarks = StateEffect.define<DecorationSet>();
const missMark = Decoration.mark({ class: "ql-spell-miss" });

export const spellMarks = StateField.define<DecorationSet>({
  create: () => Decoration.none,
  update(marks, tr) {
    for (const e of tr.effects) if (e.is(setSpellMarks)) return e.value;
    if (!tr.docChanged) return marks;
    const changed: [number, number][] = [];
    tr.changes.iterChangedRanges((_fa, _ta, fromB, toB) => changed.push([fromB, toB]));
    return marks.map(tr.changes).update({
      filter: (from, to) => !changed.some(([a, b]) => from <= b && to >= a),
    });
  },
  provide: (f) => EditorView.decorations.from(f),
});

const marksTheme = EditorView.baseTheme({
  ".ql-spell-miss": {
    textDecoration: "underline dotted var(--spelling)",
    textDecorationThickness: "2px",
    textUnderlineOffset: "3px",
  },
});

// --- The checker -------------------------------------------------------------------

let nextDocId = 1;
const DELAY_MS = 400;

class SpellChecker implements PluginValue {
  docId: number | null = null;
  generation = 0;
  timer: ReturnType<typeof setTimeout> | null = null;
  destroyed = false;
  unsubscribe: () => void;

  constructor(readonly view: EditorView) {
    this.unsubscribe = onSpellSwitch((on) => {
      if (on) void this.run();
      else this.clear();
    });
    if (switchOn) void this.run();
  }

  get active(): boolean {
    return switchOn && !this.view.state.readOnly;
  }

  update(u: ViewUpdate): void {
    if (!switchOn) return;
    if (u.docChanged || u.viewportChanged || syntaxTree(u.startState) !== syntaxTree(u.state) || u.startState.readOnly !== u.state.readOnly) {
      if (this.timer) clearTimeout(this.timer);
      this.timer = setTimeout(() => {
        this.timer = null;
        void this.run();
      }, DELAY_MS);
    }
  }

  clear(): void {
    this.generation++;
    if (this.timer) clearTimeout(this.timer);
    this.timer = null;
    if (!this.destroyed && this.view.state.field(spellMarks).size > 0) {
      this.view.dispatch({ effects: setSpellMarks.of(Decoration.none) });
    }
  }

  async run(): Promise<void> {
    const generation = ++this.generation;
    if (this.destroyed) return;
    if (!this.active) {
      this.clear();
      return;
    }
    const startDoc = this.view.state.doc;
    const units = visibleUnits(this.view);
    const missing = [...new Set(units.map((u) => u.text).filter((t) => !spellCache.has(t)))];
    if (missing.length) {
      if (this.docId === null) this.docId = nextDocId++;
      const answer = await call<SpellMiss[][] | null, null>(
        "spell_check_paragraphs",
        { doc: this.docId, paragraphs: missing },
        { onError: "log" },
        null,
      );
      if (!Array.isArray(answer) || answer.length !== missing.length || !switchOn) return;
      missing.forEach((t, i) => spellCache.set(t, Array.isArray(answer[i]) ? answer[i] : []));
    }
    if (generation !== this.generation || this.destroyed || this.view.state.doc !== startDoc || !this.active) return;
    const ranges: Range<Decoration>[] = [];
    for (const u of units) {
      for (const m of spellCache.get(u.text) ?? []) {
        const from = u.from + m.from;
        const to = u.from + m.to;
        if (to > from && to <= startDoc.length) ranges.push(missMark.range(from, to));
      }
    }
    const next = Decoration.set(ranges, true);
    if (!sameMarks(next, this.view.state.field(spellMarks))) this.view.dispatch({ effects: setSpellMarks.of(next) });
  }

  destroy(): void {
    this.destroyed = true;
    if (this.timer) clearTimeout(this.timer);
    this.unsubscribe();
    if (this.docId !== null) void call("spell_close_document", { doc: this.docId }, { onError: "log" });
  }
}

function sameMarks(a: DecorationSet, b: DecorationSet): boolean {
  if (a.size !== b.size) return false;
  const ia = a.iter();
  const ib = b.iter();
  for (; ia.value && ib.value; ia.next(), ib.next()) if (ia.from !== ib.from || ia.to !== ib.to) return false;
  return true;
}

export const spellChecker = ViewPlugin.fromClass(SpellChecker);

/** The mark range holding a position (edges included), or null. */
export function spellingAt(view: EditorView, pos: number): SpellMiss | null {
  let found: SpellMiss | null = null;
  view.state.field(spellMarks, false)?.between(pos, pos, (from, to) => {
    found = { from, to };
    return false;
  });
  return found;
}

/** Replacement words for a miss; none without an engine answer. */
export async function spellSuggestions(view: EditorView, miss: SpellMiss): Promise<string[]> {
  const docId = view.plugin(spellChecker)?.docId ?? null;
  if (docId === null) return [];
  const unit = spellUnits(view.state, miss.from, miss.to).find((u) => u.from <= miss.from && u.from + u.text.length >= miss.to);
  if (!unit) return [];
  const words = await call<string[], string[]>(
    "spell_suggestions",
    { doc: docId, paragraph: unit.text, from: miss.from - unit.from, to: miss.to - unit.from },
    { onError: "log" },
    [],
  );
  return Array.isArray(words) ? words : [];
}

/** Replaces the mark starting at the position; the body of `edit.spellReplace`. */
export function replaceMisspelling(view: EditorView, pos: number, text: string): boolean {
  let mark: SpellMiss | null = null;
  view.state.field(spellMarks, false)?.between(pos, pos, (from, to) => {
    if (from === pos) {
      mark = { from, to };
      return false;
    }
  });
  if (!mark) return false;
  const { from, to } = mark as SpellMiss;
  view.dispatch({
    changes: { from, to, insert: text },
    selection: { anchor: from + text.length },
    userEvent: "input.spellcheck",
  });
  return true;
}

/** What an editor built with spell checking holds. */
export const spellCheckExtensions = [spellMarks, spellChecker, marksTheme];

fillEditorSlot("spellCheck", () => spellCheckExtensions);
