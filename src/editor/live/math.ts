// Formulas drawn as MathML. temml is fetched the first time a formula is about
// to be drawn, so a document without math never loads it.
import { StateEffect } from "@codemirror/state";
import { Decoration, EditorView, WidgetType } from "@codemirror/view";
import { logError } from "../../call/call";
import { formatCount, translate } from "../../i18n";

interface Converter {
  renderToString(tex: string, options: { displayMode: boolean; throwOnError: boolean; trust: boolean; macros: Record<string, unknown> }): string;
}

let converter: Converter | null = null;
let loading = false;
let waiting: (() => void)[] = [];
// Told when a load fails: those waiting on `whenMathLoaded` go on without the converter.
let failing: (() => void)[] = [];
// One rebuild per view when the converter arrives, however often it was asked for.
let waitingViews = new WeakSet<EditorView>();

/** Tells live preview and the blocks that the converter has arrived. */
export const mathLoaded = StateEffect.define<void>();

/** A block formula at this position failed when it was first drawn. */
export const mathFailedAt = StateEffect.define<number>({ map: (pos, changes) => changes.mapPos(pos) });

export function isMathLoaded(): boolean {
  return converter !== null;
}

// Tests swap the import; the program always takes temml's own module.
let importConverter = async (): Promise<unknown> => {
  const [mod] = await Promise.all([import("temml"), import("temml/dist/Temml-Local.css")]);
  return mod;
};

export function setMathImporter(load: () => Promise<unknown>): void {
  importConverter = load;
}

/** Forgets the converter (tests only). */
export function resetMathRenderer(): void {
  converter = null;
  converted.clear();
  loading = false;
  waiting = [];
  failing = [];
}

/** Asks for the converter; the listener runs once when it has arrived. */
export function loadMathRenderer(listener: () => void): void {
  if (converter) return;
  waiting.push(listener);
  if (loading) return;
  loading = true;
  importConverter().then(
    (mod) => {
      const m = mod as { default?: Converter } & Converter;
      converter = m.default && typeof m.default.renderToString === "function" ? m.default : m;
      loading = false;
      const ready = waiting;
      waiting = [];
      failing = [];
      for (const fn of ready) fn();
    },
    (error) => {
      logError("math converter load", error);
      loading = false;
      waiting = [];
      waitingViews = new WeakSet();
      const failed = failing;
      failing = [];
      for (const fn of failed) fn();
    },
  );
}

/** Whether the converter is here, asking for it first if need be; false when its load failed. */
export function whenMathLoaded(): Promise<boolean> {
  if (converter) return Promise.resolve(true);
  return new Promise((resolve) => {
    failing.push(() => resolve(false));
    loadMathRenderer(() => resolve(true));
  });
}

// Past these, converting a formula and laying out its MathML holds the page for more than a frame
// or two (a formula of 50,000 terms for over a minute): it stays source, the reason in its tooltip.
export const MATH_SOURCE_LIMIT = 4000;
export const MATH_DEPTH_LIMIT = 40;
// Tokens the formula's own macros may expand to: a short \def used many times grows without bound.
export const MATH_EXPANSION_LIMIT = 5000;


/** Why a formula is not converted at all, before any work on it; null when it may be. */
function tooHeavy(tex: string): Error | null {
  if (tex.length > MATH_SOURCE_LIMIT)
    return new Error(translate("widget.mathTooLong", { count: formatCount(tex.length), limit: formatCount(MATH_SOURCE_LIMIT) }));
  let depth = 0;
  let deepest = 0;
  for (let i = 0; i < tex.length; i++) {
    const c = tex.charCodeAt(i);
    if (c === 92 /* \ */) i++;
    else if (c === 123 /* { */) deepest = Math.max(deepest, ++depth);
    else if (c === 125 /* } */) depth--;
  }
  if (deepest > MATH_DEPTH_LIMIT)
    return new Error(translate("widget.mathTooDeep", { depth: formatCount(deepest), limit: formatCount(MATH_DEPTH_LIMIT) }));
  return null;
}

/**
 * The formula's own macro table, fresh for each formula (so a \gdef stays in it): counts the
 * tokens each use of a macro it defines hands the converter, and stops past the limit.
 */
function expansionGuard(): Record<string, unknown> {
  let used = 0;
  return new Proxy({} as Record<string, unknown>, {
    get(target, key, receiver) {
      const value: unknown = Reflect.get(target, key, receiver);
      const tokens = typeof value === "string" ? value.length : (value as { tokens?: unknown[] } | undefined)?.tokens?.length;
      if (tokens) {
        used += tokens;
        if (used > MATH_EXPANSION_LIMIT) throw new Error(translate("widget.mathTooMuchExpansion", { limit: formatCount(MATH_EXPANSION_LIMIT) }));
      }
      return value;
    },
  });
}

// Each formula is converted once, however often it is drawn again.
type Converted = { mathml: string } | { error: unknown };
const converted = new Map<string, Converted>();
export const MATH_CACHE_SIZE = 5000;

/** MathML for the LaTeX, or null while the converter is not loaded; a LaTeX error throws. */
export function renderMath(tex: string, display: boolean): string | null {
  if (!converter) return null;
  const key = (display ? "D" : "I") + tex;
  let entry = converted.get(key);
  if (!entry) {
    const heavy = tooHeavy(tex);
    if (heavy) throw heavy;
    try {
      // MathML goes into the page as markup: commands that could add links or classes stay off.
      const mathml = converter.renderToString(tex, { displayMode: display, throwOnError: true, trust: false, macros: expansionGuard() });
      entry = { mathml };
    } catch (error) {
      entry = { error };
    }
    converted.set(key, entry);
    if (converted.size > MATH_CACHE_SIZE) converted.delete(converted.keys().next().value!);
  }
  if ("error" in entry) throw entry.error;
  return entry.mathml;
}

/** A formula's cached conversion failure, without converting it. */
export function knownMathError(tex: string, display: boolean): { error: unknown } | null {
  const heavy = tooHeavy(tex);
  if (heavy) return { error: heavy };
  const entry = converted.get((display ? "D" : "I") + tex);
  return entry && "error" in entry ? entry : null;
}

export function stripMathDelimiters(source: string): string {
  return source.trim().replace(/^\$+/, "").replace(/\$+$/, "").trim();
}

export type RenderResult<T> = { kind: "source" } | { kind: "rendered"; value: T } | { kind: "failed"; reason: string };

export function tryRender<T>(attempt: () => T | null | undefined): RenderResult<T> {
  try {
    const value = attempt();
    return value === null || value === undefined ? { kind: "source" } : { kind: "rendered", value };
  } catch (e) {
    const text = e instanceof Error ? e.message : String(e);
    return { kind: "failed", reason: text.split("\n")[0].trim() };
  }
}

function renderFailedTip(reason: string): string {
  return translate("widget.renderFailed", { reason });
}

/** What marks source that could not be rendered, with the reason as its tip: on a span, a mark or a line. */
export function renderFailedAttributes(reason: string): Record<string, string> {
  const tip = renderFailedTip(reason);
  return { class: "ql-render-failed", "data-tip": tip, "aria-description": tip, "data-ql-render-failed": "" };
}

export function renderFailedMark(from: number, to: number, reason: string) {
  return Decoration.mark({ attributes: renderFailedAttributes(reason) }).range(from, to);
}

/** The mark on a whole line, for text whose own span would be too long to redraw under the caret. */
export function renderFailedLine(lineStart: number, reason: string) {
  return Decoration.line({ attributes: renderFailedAttributes(reason) }).range(lineStart);
}

export function requestMathRerender(view: EditorView): void {
  if (converter || waitingViews.has(view)) return;
  waitingViews.add(view);
  loadMathRenderer(() => {
    waitingViews.delete(view);
    try {
      view.dispatch({ effects: mathLoaded.of() });
    } catch {
      // The view is gone.
    }
  });
}

/** A click on a formula puts the cursor at its start, which shows its source. */
function selectOnMouseDown(el: HTMLElement, view: EditorView, start: () => number): void {
  el.addEventListener("mousedown", (event) => {
    event.preventDefault();
    view.dispatch({ selection: { anchor: start() }, userEvent: "select.pointer" });
    view.focus();
  });
}

/** An inline formula; its position is read from the view, so typing before it keeps its element. */
export class MathInlineWidget extends WidgetType {
  constructor(readonly mathml: string) {
    super();
  }
  eq(other: WidgetType): boolean {
    return other instanceof MathInlineWidget && other.mathml === this.mathml;
  }
  toDOM(view: EditorView): HTMLElement {
    const el = document.createElement("span");
    el.className = "ql-math-inline";
    el.innerHTML = this.mathml;
    selectOnMouseDown(el, view, () => view.posAtDOM(el));
    return el;
  }
  ignoreEvent(event: Event): boolean {
    return event.type === "mousedown";
  }
}

/**
 * A block formula, converted when first drawn: a long document holds thousands and only those
 * in view are ever drawn. Its position is read from the view, as the blocks keep their widgets
 * through edits elsewhere.
 */
export class MathBlockWidget extends WidgetType {
  constructor(readonly tex: string) {
    super();
  }
  eq(other: WidgetType): boolean {
    return other instanceof MathBlockWidget && other.tex === this.tex;
  }
  toDOM(view: EditorView): HTMLElement {
    const el = document.createElement("div");
    el.className = "ql-math-block";
    let mathml: string | null = null;
    try {
      mathml = renderMath(this.tex, true);
    } catch {
      // Found failing only now: the blocks draw it as marked source instead.
      queueMicrotask(() => {
        try {
          view.dispatch({ effects: mathFailedAt.of(view.posAtDOM(el)) });
        } catch {
          // The view or the block is gone.
        }
      });
    }
    if (mathml === null) el.textContent = this.tex;
    else el.innerHTML = mathml;
    selectOnMouseDown(el, view, () => view.posAtDOM(el));
    return el;
  }
  ignoreEvent(event: Event): boolean {
    return event.type === "mousedown";
  }
}

export const mathTheme = EditorView.baseTheme({
  ".ql-math-block": { display: "block", textAlign: "center", padding: "0.3em 0", overflowX: "auto" },
  ".ql-math-inline": { display: "inline-block" },
  ".ql-math-block math, .ql-math-inline math": {
    fontSize: "1.05em",
    fontFamily: "'Latin Modern Math', 'Cambria Math', 'STIXTwoMath-Regular', 'NotoSansMath-Regular', math",
  },
  // In longhands: WebKitGTK drops the shorthand with a style and a colour, and drew no line.
  ".ql-render-failed": {
    textDecorationLine: "underline",
    textDecorationStyle: "dotted",
    textDecorationColor: "var(--muted-foreground)",
    textUnderlineOffset: "3px",
    cursor: "help",
  },
});
