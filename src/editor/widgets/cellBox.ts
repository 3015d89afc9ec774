// The box of a table cell's editor, held at the size the cell gives it (contained), so that a key
// which leaves that size as it was lays out the box alone instead of the whole table around it.
// The editor inside is laid out at the width the cell would take: its text's, no narrower than
// the column's other cells and no wider than the cell may grow. When that width or its height
// changes, the box follows after the frame's layout, before it is drawn.
import { EditorView } from "@codemirror/view";
import { onContentZoomChange } from "../core/theme";

const px = (n: number) => `${n}px`;

export class HeldCellBox {
  private observer: ResizeObserver | null = null;
  private timer: ReturnType<typeof setTimeout> | null = null;
  private width = -1;
  private height = -1;
  private around = 0;
  /** The cell's width at the last layout, and the box's then. */
  private seen: { cell: number; box: number } | null = null;
  // A new zoom sizes the cells anew.
  private readonly stopZoom = onContentZoomChange(() => this.release());

  constructor(
    /** The element the part editor was put in (the box), inside `cell`. */
    readonly box: HTMLElement,
    readonly view: EditorView,
    readonly cell: HTMLElement,
    /** The editor around the table, told when the box's height changes its own. */
    readonly outer: EditorView,
  ) {
    this.holdSoon();
  }

  /** Holds the box once the page has been laid out, between frames, unless already held. */
  private holdSoon(): void {
    if (this.timer !== null || this.observer) return;
    this.timer = setTimeout(() => {
      this.timer = null;
      this.hold();
    }, 0);
  }

  /** Lets the box take the size the table gives it again, then holds it anew soon. */
  release(): void {
    this.free();
    this.holdSoon();
  }

  private hold(): void {
    const { box, cell } = this;
    const inner = this.view.dom;
    if (this.observer || typeof ResizeObserver === "undefined" || !box.isConnected || !cell.contains(box)) return;
    const style = getComputedStyle(cell);
    const boxRect = box.getBoundingClientRect();
    // What the cell adds around the box: its padding and its share of the borders.
    const around = (this.around = cell.getBoundingClientRect().width - boxRect.width);
    const max = parseFloat(style.maxWidth);
    const widest = Number.isFinite(max) ? (style.boxSizing === "border-box" ? max - around : max) : Infinity;
    // The column as its other cells make it: the box held at no width at all. The table narrower
    // for that moment may pull its scroll back, which is put where it was.
    const wrap = cell.closest(".ql-table-wrap");
    const scrolled = wrap ? wrap.scrollLeft : 0;
    Object.assign(box.style, { contain: "size layout", width: "0px", height: px(boxRect.height) });
    const others = cell.getBoundingClientRect().width - around;
    const pulled = !!wrap && wrap.scrollLeft !== scrolled;
    Object.assign(inner.style, {
      width: "max-content",
      minWidth: px(Math.max(0, others)),
      maxWidth: Number.isFinite(widest) ? px(widest) : "none",
    });
    const rect = inner.getBoundingClientRect();
    this.apply(rect.width, rect.height);
    if (pulled) wrap.scrollLeft = scrolled;
    this.observer = new ResizeObserver(() => this.follow());
    this.observer.observe(inner);
    this.observer.observe(cell);
  }

  private apply(width: number, height: number): void {
    this.width = width;
    this.height = height;
    Object.assign(this.box.style, { width: px(width), height: px(height) });
  }

  /** After a layout: the box takes the editor's new size, or is held anew where the column grew without it. */
  private follow(): void {
    const inner = this.view.dom.getBoundingClientRect();
    // The cell grown while the box kept its width: another cell of the column grew (an image loaded).
    const cell = this.cell.getBoundingClientRect().width;
    if (this.seen && this.seen.box === this.width && cell > this.seen.cell + 0.5) return this.release();
    this.seen = { cell, box: this.width };
    if (Math.abs(inner.width - this.width) < 0.01 && Math.abs(inner.height - this.height) < 0.01) return;
    const taller = Math.abs(inner.height - this.height) >= 0.01;
    const wider = inner.width > this.width + 0.01;
    this.apply(inner.width, inner.height);
    // The table's height is the outer view's to measure, which it did before this layout.
    if (taller) this.outer.requestMeasure();
    if (wider) this.reveal();
  }

  /**
   * The cursor scrolled into the table's view, as the editor did before the box grew: the table
   * was not yet wide enough then to scroll to a cursor past its old edge.
   */
  private reveal(): void {
    const wrap = this.cell.closest(".ql-table-wrap");
    if (!wrap || !this.view.hasFocus) return;
    // Lays out what the frame would before drawing.
    const caret = this.view.coordsAtPos(this.view.state.selection.main.head);
    if (!caret) return;
    const margin = this.view.state.facet(EditorView.cursorScrollMargin).x;
    const right = wrap.getBoundingClientRect().left + wrap.clientWidth;
    if (caret.right + margin > right) wrap.scrollLeft += caret.right + margin - right;
  }

  private free(): void {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
    this.observer?.disconnect();
    this.observer = null;
    for (const name of ["contain", "width", "height"] as const) this.box.style[name] = "";
    for (const name of ["width", "minWidth", "maxWidth"] as const) this.view.dom.style[name] = "";
    this.width = this.height = -1;
    this.seen = null;
  }

  destroy(): void {
    this.stopZoom();
    this.free();
  }
}
