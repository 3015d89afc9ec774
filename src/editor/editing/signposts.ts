// Signposts: once an agent's edits settle, the starts of the sections they
// changed, for the user to visit one after another.
import type { ChangeDesc } from "@codemirror/state";
import { ViewPlugin, type EditorView, type ViewUpdate } from "@codemirror/view";
import { create } from "zustand";
import { jumpToLine } from "../live/blockWidgets";
import { flashAndGlow, flashLine } from "../live/flash";
import type { HeadingEntry } from "../syntax/headingEntry";
import { headingIndexOf } from "../syntax/headingIndex";
import { agentBridgeMark } from "../../documents/remote";
import { fillEditorSlot } from "../core/state";

export const SIGNPOST_SETTLE_MS = 1000;
export const SIGNPOST_LIFETIME_MS = 30_000;

interface Signposts {
  /** Document positions, ascending, each once. */
  targets: number[];
  set(targets: number[]): void;
  shift(): void;
  clear(): void;
}

export const useSignposts = create<Signposts>((set, get) => ({
  targets: [],
  set: (targets) => set({ targets }),
  shift: () => {
    if (get().targets.length) set({ targets: get().targets.slice(1) });
  },
  clear: () => {
    if (get().targets.length) set({ targets: [] });
  },
}));

/** The start of the section holding `pos`: the last heading at or before it, else `pos` itself. */
export function sectionStart(headings: readonly HeadingEntry[], pos: number): number {
  let start = pos;
  for (const h of headings) {
    if (h.from > pos) break;
    start = h.from;
  }
  return start;
}

/** Two ascending lists as one, each position once. */
export function mergeTargets(a: readonly number[], b: readonly number[]): number[] {
  return [...new Set([...a, ...b])].sort((x, y) => x - y);
}

interface Range {
  from: number;
  to: number;
}

const mapRange = (r: Range, changes: ChangeDesc): Range => {
  const from = changes.mapPos(r.from, 1);
  return { from, to: Math.max(from, changes.mapPos(r.to, -1)) };
};

// The plugin that last set the store; only it clears the store when it goes.
let owner: object | null = null;

/** Collects the ranges of agent edits and, a second after the last, turns them into targets. */
export const signpostPlugin = ViewPlugin.fromClass(
  class {
    pending: Range[] = [];
    settleTimer: ReturnType<typeof setTimeout> | null = null;
    lifeTimer: ReturnType<typeof setTimeout> | null = null;

    constructor(readonly view: EditorView) {}

    update(update: ViewUpdate) {
      let added = false;
      for (const tr of update.transactions) {
        if (!tr.docChanged) continue;
        this.pending = this.pending.map((r) => mapRange(r, tr.changes));
        // Only an agent's edits: a merge of the file on disk is another program's text.
        if (!tr.annotation(agentBridgeMark)) continue;
        tr.changes.iterChangedRanges((_fromA, _toA, fromB, toB) => {
          this.pending.push({ from: fromB, to: toB });
          added = true;
        });
      }
      if (!added) return;
      if (this.settleTimer !== null) clearTimeout(this.settleTimer);
      this.settleTimer = setTimeout(() => this.settle(), SIGNPOST_SETTLE_MS);
    }

    settle() {
      this.settleTimer = null;
      const pending = this.pending;
      this.pending = [];
      if (!this.view.dom.isConnected || pending.length === 0) return;
      const headings = headingIndexOf(this.view.state);
      const starts = pending.map((r) => sectionStart(headings, r.from));
      const store = useSignposts.getState();
      store.set(mergeTargets(owner === this ? store.targets : [], starts));
      owner = this;
      if (this.lifeTimer !== null) clearTimeout(this.lifeTimer);
      this.lifeTimer = setTimeout(() => {
        this.lifeTimer = null;
        if (owner === this) useSignposts.getState().clear();
      }, SIGNPOST_LIFETIME_MS);
    }

    destroy() {
      if (this.settleTimer !== null) clearTimeout(this.settleTimer);
      if (this.lifeTimer !== null) clearTimeout(this.lifeTimer);
      this.settleTimer = this.lifeTimer = null;
      if (owner === this) {
        owner = null;
        useSignposts.getState().clear();
      }
    }
  },
);

/** Jumps to the first signpost, flashes its line as an agent's and drops it. */
export function signpostJump(view: EditorView): boolean {
  const [first] = useSignposts.getState().targets;
  if (first === undefined) return false;
  jumpToLine(view, first);
  flashLine(view, first, "agent");
  useSignposts.getState().shift();
  return true;
}

fillEditorSlot("flashAndSignposts", (options) => (options.standalone ? flashAndGlow : [flashAndGlow, signpostPlugin]));
