// A document opened at its end keeps its end in view while what is drawn above it settles:
// pictures that load or fail, formulas converted, lines measured. The view anchors its top line,
// so without this every line that grows in view pushes the cursor out of it. Typing at the end
// keeps the hold. It ends with the first thing that is the user's or another part's to decide: a
// click, the wheel, a touch, the cursor moved from the end, a scroll asked for, or the page
// scrolled by someone with the end out of view.
import { Annotation, type StateEffectType, type Text } from "@codemirror/state";
import { EditorView, ViewPlugin, type ViewUpdate } from "@codemirror/view";

// The view's scroll requests share one effect type, which it keeps to itself.
const scrollRequest = (EditorView.scrollIntoView(0) as unknown as { type: StateEffectType<unknown> }).type;

const ownScroll = Annotation.define<boolean>();

// A scroll this soon after the hold scrolled is its own.
const SETTLING_MS = 150;

const INPUTS = ["pointerdown", "wheel", "touchstart"] as const;
// A line so long that the view draws only the part of it in view (past 20,000 characters, when
// lines wrap) changes height with each scroll: the hold gives up on it rather than chase it, as it
// does after a few scrolls.
const PARTLY_DRAWN = 20_000;
const MOST_SCROLLS = 8;
// Characters before the end looked through for such a line.
const NEAR_END = 200_000;

// Whether a line the view draws only in part is among the last lines, those the view can show
// with the end: the hold leaves such a document to the view.
function partlyDrawnNearEnd(doc: Text): boolean {
  let seen = 0;
  for (let n = doc.lines; n >= 1 && seen < NEAR_END; n--) {
    const line = doc.line(n);
    if (line.length > PARTLY_DRAWN) return true;
    seen += line.length + 1;
  }
  return false;
}

class EndHold {
  holding = false;
  private movedAt = 0;
  private scrolls = 0;
  // The scroll position the hold last saw: one it finds changed is someone's move (or the view
  // keeping its top line in place, which leaves the end where it was).
  private top = -1;
  private frame: number | null = null;
  private asked = false;
  private readonly stop = () => this.release();

  constructor(readonly view: EditorView) {}

  start() {
    if (this.holding || partlyDrawnNearEnd(this.view.state.doc)) return;
    this.holding = true;
    this.scrolls = 0;
    this.top = -1;
    this.movedAt = performance.now();
    for (const type of INPUTS) this.view.scrollDOM.addEventListener(type, this.stop, { capture: true, passive: true });
    // The view scrolls to the opening place in its first measure: the hold looks once that frame
    // is drawn.
    this.frame = requestAnimationFrame(() => {
      this.frame = null;
      this.judge();
    });
  }

  release() {
    if (!this.holding) return;
    this.holding = false;
    if (this.frame !== null) cancelAnimationFrame(this.frame);
    this.frame = null;
    for (const type of INPUTS) this.view.scrollDOM.removeEventListener(type, this.stop, { capture: true });
  }

  destroy() {
    this.release();
  }

  update(update: ViewUpdate) {
    if (!this.holding) return;
    const { main } = update.state.selection;
    if (!main.empty || main.head !== update.state.doc.length) return this.release();
    for (const tr of update.transactions) {
      if (!tr.annotation(ownScroll) && tr.effects.some((e) => e.is(scrollRequest))) return this.release();
    }
    if (this.frame === null && (update.heightChanged || update.geometryChanged || update.viewportChanged)) this.judge();
  }

  // Where the end is out of view, scrolls it to the bottom edge; where the view was scrolled by
  // someone, leaves it. Read from the view's heights, not its drawn positions, which would make it
  // measure again. A scroll soon after the hold's own is the hold's; one to the foot of the page
  // may be the page's own, as a page made shorter clamps its scroll before the view has measured
  // why.
  private judge() {
    const { view } = this;
    const { scrollTop, scrollHeight, clientHeight } = view.scrollDOM;
    const moved = this.top >= 0 && Math.abs(scrollTop - this.top) > 1;
    const theirs = moved && performance.now() - this.movedAt > SETTLING_MS && scrollTop + clientHeight < scrollHeight - 1;
    this.top = scrollTop;
    const box = view.scrollDOM.getBoundingClientRect();
    const bottom = Math.min(box.bottom, window.innerHeight);
    // The cursor at the end is on the last line's last row.
    const endBottom = view.documentTop + view.lineBlockAt(view.state.doc.length).bottom;
    if (endBottom <= bottom + 1 && endBottom >= box.top) return;
    if (theirs) return this.release();
    if (++this.scrolls > MOST_SCROLLS || view.viewportLineBlocks.some((b) => b.length > PARTLY_DRAWN)) return this.release();
    // Scrolled as the opening was, so that where the view's own scroll there would land, this
    // lands too.
    this.movedAt = performance.now();
    if (this.asked) return;
    this.asked = true;
    queueMicrotask(() => {
      this.asked = false;
      if (this.holding) view.dispatch({ effects: EditorView.scrollIntoView(view.state.doc.length, { y: "end" }), annotations: ownScroll.of(true) });
    });
  }
}

export const endHold = ViewPlugin.fromClass(EndHold);

/** Keeps the end of `view`'s document in view until the user or another part moves it. */
export function holdEnd(view: EditorView): void {
  view.plugin(endHold)?.start();
}
