// Where things happen in a document: a line that briefly tints where a jump
// or an agent's edit landed, and a pulse over the lines an agent is working on.
import { StateEffect, StateField, type EditorState, type Extension } from "@codemirror/state";
import { Decoration, EditorView, type DecorationSet } from "@codemirror/view";

export type FlashActor = "agent" | "human";

export const FLASH_MS = 1600;
export const GLOW_MS = 30_000;

interface FlashTarget {
  pos: number;
  actor: FlashActor;
}

export const flashEffect = StateEffect.define<FlashTarget>({
  map: (value, mapping) => ({ ...value, pos: mapping.mapPos(value.pos) }),
});
export const clearFlashEffect = StateEffect.define<null>();

const clampPos = (state: EditorState, pos: number) =>
  Math.max(0, Math.min(Number.isFinite(pos) ? Math.floor(pos) : 0, state.doc.length));

/** The flashed position, kept on its line through edits; null when nothing flashes. */
export const flashField = StateField.define<FlashTarget | null>({
  create: () => null,
  update(value, tr) {
    if (value && tr.docChanged) value = { ...value, pos: tr.changes.mapPos(value.pos) };
    for (const e of tr.effects) {
      if (e.is(clearFlashEffect)) value = null;
      else if (e.is(flashEffect)) value = { actor: e.value.actor, pos: clampPos(tr.state, e.value.pos) };
    }
    return value;
  },
  provide: (field) =>
    EditorView.decorations.compute([field], (state): DecorationSet => {
      const value = state.field(field);
      if (!value) return Decoration.none;
      const line = state.doc.lineAt(clampPos(state, value.pos));
      return Decoration.set(Decoration.line({ attributes: { "data-flash": value.actor } }).range(line.from));
    }),
});

interface GlowLines {
  /** Starts of the glowing lines, mapped through edits. */
  starts: readonly number[];
}

export const glowEffect = StateEffect.define<{ fromLine: number; toLine: number }>();
export const clearGlowEffect = StateEffect.define<null>();

/** The glowing lines from..to (1-based), kept inside the document. */
export function glowRange(lines: number, fromLine: number, toLine: number): { from: number; to: number } {
  const whole = (n: number) => (Number.isFinite(n) ? Math.floor(n) : 1);
  const from = Math.max(1, Math.min(whole(fromLine), lines));
  return { from, to: Math.max(from, Math.min(whole(toLine), lines)) };
}

export const glowField = StateField.define<GlowLines | null>({
  create: () => null,
  update(value, tr) {
    if (value && tr.docChanged) value = { starts: value.starts.map((p) => tr.changes.mapPos(p, -1)) };
    for (const e of tr.effects) {
      if (e.is(clearGlowEffect)) value = null;
      else if (e.is(glowEffect)) {
        const doc = tr.state.doc;
        const { from, to } = glowRange(doc.lines, e.value.fromLine, e.value.toLine);
        const starts: number[] = [];
        for (let n = from; n <= to; n++) starts.push(doc.line(n).from);
        value = { starts };
      }
    }
    return value;
  },
  provide: (field) =>
    EditorView.decorations.compute([field], (state): DecorationSet => {
      const value = state.field(field);
      if (!value) return Decoration.none;
      const deco = Decoration.line({ class: "ql-agent-glow" });
      // Lines joined by an edit keep one glow.
      const lineStarts = new Set(value.starts.map((p) => state.doc.lineAt(clampPos(state, p)).from));
      return Decoration.set([...lineStarts].sort((a, b) => a - b).map((at) => deco.range(at)));
    }),
});

const glowTheme = EditorView.baseTheme({
  ".ql-agent-glow": { animation: "ql-agent-glow 1.6s ease-in-out infinite" },
  "@keyframes ql-agent-glow": {
    "0%, 100%": { backgroundColor: "color-mix(in oklch, var(--agent) 7%, transparent)" },
    "50%": { backgroundColor: "color-mix(in oklch, var(--agent) 16%, transparent)" },
  },
  "@media (prefers-reduced-motion: reduce)": {
    ".ql-agent-glow": { animation: "none", backgroundColor: "color-mix(in oklch, var(--agent) 10%, transparent)" },
  },
});

export const flashAndGlow: Extension = [flashField, glowField, glowTheme];

const attached = (view: EditorView) => view.dom.isConnected;

// One pending clear for the whole page; the view it belongs to.
let pendingFlash: { view: EditorView; timer: ReturnType<typeof setTimeout> } | null = null;

function clearFlash(view: EditorView): void {
  if (attached(view) && view.state.field(flashField, false)) view.dispatch({ effects: clearFlashEffect.of(null) });
}

/** Tints the line of `pos` for a moment; a second flash restarts the fade. */
export function flashLine(view: EditorView, pos: number, actor: FlashActor): void {
  if (pendingFlash) {
    clearTimeout(pendingFlash.timer);
    // Another view's flash would otherwise stay lit for good.
    if (pendingFlash.view !== view) clearFlash(pendingFlash.view);
    pendingFlash = null;
  }
  if (!attached(view) || view.state.field(flashField, false) === undefined) return;
  view.dispatch({ effects: clearFlashEffect.of(null) });
  // Set in the next frame, so the same line flashing twice restarts its animation.
  requestAnimationFrame(() => {
    if (attached(view)) view.dispatch({ effects: flashEffect.of({ pos: clampPos(view.state, pos), actor }) });
  });
  const timer = setTimeout(() => {
    if (pendingFlash?.timer === timer) pendingFlash = null;
    clearFlash(view);
  }, FLASH_MS);
  pendingFlash = { view, timer };
}

let glowTimer: ReturnType<typeof setTimeout> | null = null;

function stopGlowTimer(): void {
  if (glowTimer !== null) clearTimeout(glowTimer);
  glowTimer = null;
}

/** Pulses over lines fromLine..toLine (1-based) for at most 30 seconds; a new glow replaces the last. */
export function agentGlow(view: EditorView, fromLine: number, toLine: number): void {
  if (!attached(view) || view.state.field(glowField, false) === undefined) return;
  view.dispatch({ effects: glowEffect.of({ fromLine, toLine }) });
  stopGlowTimer();
  glowTimer = setTimeout(() => {
    glowTimer = null;
    if (attached(view)) view.dispatch({ effects: clearGlowEffect.of(null) });
  }, GLOW_MS);
}

/** An agent's edit arrived at `pos`: the glow ends and that line flashes. */
export function landAgentEdit(view: EditorView, pos: number): void {
  stopGlowTimer();
  if (attached(view) && view.state.field(glowField, false) !== undefined) {
    view.dispatch({ effects: clearGlowEffect.of(null) });
  }
  flashLine(view, pos, "agent");
}
