// A floating list of the document's headings at the left of the text column,
// shown while there is room for it.
import type { EditorView } from "@codemirror/view";
import { useEffect, useLayoutEffect, useMemo, useRef, useState, type RefObject } from "react";
import { runCommand } from "../../commands/framework";
import { translate } from "../../i18n";
import { tooltipProps } from "../../ground/controls/tooltips";
import { useWorkspaceStore } from "../../workspace/store";
import type { HeadingEntry } from "../syntax/headingEntry";
import { useOutlineItems } from "../core/outline";

export const OVERLAY_ROOM_SHOW = 192;
export const OVERLAY_ROOM_KEEP = 168;
const ROW = 22;
const ROWS = 7;
const LIST = ROW * ROWS;
// Rows drawn beyond the list's visible part; the rest of a long document's headings are blank room.
const OVERSCAN = 8;
const FADE = "linear-gradient(transparent, black 16px, black calc(100% - 16px), transparent)";

/** Whether the overlay has room: 192 px to appear, kept down to 168 px once shown. */
export function overlayFits(room: number, shown: boolean): boolean {
  return room >= (shown ? OVERLAY_ROOM_KEEP : OVERLAY_ROOM_SHOW);
}

/** The index of the heading the reader is in: the last one above the visible text or at most 8 px below its top. */
export function currentHeadingIndex(view: EditorView, items: readonly HeadingEntry[]): number {
  if (!items.length) return -1;
  const visibleFrom = view.visibleRanges[0]?.from ?? view.viewport.from;
  const length = view.state.doc.length;
  // The headings above the visible text, found by halving: a long document has thousands.
  let lo = 0;
  let hi = items.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    const h = items[mid]!;
    if (h.from < visibleFrom && h.from <= length) lo = mid + 1;
    else hi = mid;
  }
  let current = lo - 1;
  const scrollerTop = view.scrollDOM.getBoundingClientRect().top;
  for (let i = lo; i < items.length; i++) {
    const h = items[i]!;
    if (h.from > length) break;
    const lineTop = view.lineBlockAt(h.from).top + view.documentTop - scrollerTop;
    if (lineTop <= 8) current = i;
    else break;
  }
  return current;
}

export function OutlineOverlay({ view, host }: { view: EditorView; host: RefObject<HTMLElement | null> }) {
  const items = useOutlineItems((s) => s.items);
  const enabled = useWorkspaceStore((s) => s.outlineOverlayEnabled);
  const [fits, setFits] = useState(false);
  const [current, setCurrent] = useState(-1);
  const [hovered, setHovered] = useState(false);
  const [height, setHeight] = useState(LIST);
  const [scrollTop, setScrollTop] = useState(0);
  const listRef = useRef<HTMLDivElement>(null);
  const fitsRef = useRef(fits);
  fitsRef.current = fits;

  useLayoutEffect(() => {
    const el = host.current;
    if (!el) return;
    const measure = () => {
      const room = view.contentDOM.getBoundingClientRect().left - el.getBoundingClientRect().left;
      const next = overlayFits(room, fitsRef.current);
      if (next !== fitsRef.current) setFits(next);
    };
    measure();
    if (typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(measure);
    observer.observe(el);
    return () => observer.disconnect();
  }, [host, view]);

  const visible = enabled && fits && items.length > 0;

  // After a scroll or a new outline the row is read in the editor's own measure pass, where the
  // layout is fresh: read at once, right after an edit, it would force a layout of the new text.
  const request = useMemo(
    () => ({ key: {}, read: (v: EditorView) => currentHeadingIndex(v, useOutlineItems.getState().items), write: (i: number) => setCurrent(i) }),
    [],
  );
  // The current row is found before the list is first painted, and the list scrolled to it below.
  useLayoutEffect(() => {
    if (!visible) return;
    setCurrent(currentHeadingIndex(view, useOutlineItems.getState().items));
    const update = () => view.requestMeasure(request);
    view.scrollDOM.addEventListener("scroll", update, { passive: true });
    return () => view.scrollDOM.removeEventListener("scroll", update);
  }, [view, visible, request]);
  const drawnItems = useRef(items);
  useEffect(() => {
    if (drawnItems.current === items) return;
    drawnItems.current = items;
    if (visible) view.requestMeasure(request);
  }, [view, visible, items, request]);

  // Unattended, the list keeps the current row in its middle.
  useLayoutEffect(() => {
    const list = listRef.current;
    if (!list || hovered || current < 0) return;
    list.scrollTop = Math.max(0, current * ROW - (LIST - ROW) / 2);
    setScrollTop(list.scrollTop);
  }, [current, hovered, visible]);

  const grow = () => {
    const list = listRef.current;
    if (!list) return;
    const rest = list.scrollHeight - list.scrollTop;
    setHeight(Math.max(LIST, Math.min(window.innerHeight * 0.62, rest)));
  };

  if (!visible) return null;
  const fade = items.length > ROWS;
  const first = Math.max(0, Math.floor(scrollTop / ROW) - OVERSCAN);
  const last = Math.min(items.length, Math.ceil((scrollTop + (hovered ? height : LIST)) / ROW) + OVERSCAN);
  return (
    <nav
      aria-label={translate("outline.title")}
      data-ql-outline-overlay=""
      className="absolute top-10 left-3 z-[5] w-[140px] opacity-60 transition-opacity duration-150 hover:opacity-100"
      onPointerEnter={() => {
        setHovered(true);
        grow();
      }}
      onPointerLeave={() => {
        setHovered(false);
        setHeight(LIST);
      }}
    >
      <div
        ref={listRef}
        className={hovered ? "overflow-y-auto" : "overflow-hidden"}
        style={{
          height: hovered ? height : LIST,
          maskImage: fade ? FADE : undefined,
          WebkitMaskImage: fade ? FADE : undefined,
        }}
        onScroll={(e) => {
          setScrollTop(e.currentTarget.scrollTop);
          if (hovered) grow();
        }}
      >
        <div style={{ height: first * ROW }} />
        {items.slice(first, last).map((h, k) => {
          const i = first + k;
          return (
            <button
              // By place in the list: typing above moves every heading, which would draw every row anew.
              key={i}
              type="button"
              className="ql-state block w-full truncate text-left text-xs text-muted-foreground"
              style={{ height: ROW, lineHeight: `${ROW}px`, paddingLeft: 4 + (h.level - 1) * 11, paddingRight: 4 }}
              aria-current={i === current ? "true" : undefined}
              {...tooltipProps(h.text)}
              onClick={() => runCommand("outline.jump", { pos: h.from }, { source: "ui" })}
            >
              {h.text}
            </button>
          );
        })}
        <div style={{ height: (items.length - last) * ROW }} />
      </div>
    </nav>
  );
}
