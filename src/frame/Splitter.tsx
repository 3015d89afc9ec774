import { useRef, type PointerEvent } from "react";
import { cx } from "../ground/controls/cx";

export interface SplitterProps {
  axis: "x" | "y";
  onStart?: () => void;
  /** The total delta since the press, not the step. */
  onDrag?: (delta: number) => void;
  onEnd?: (cancelled: boolean) => void;
  onReset?: () => void;
  label: string;
  inert?: boolean;
  className?: string;
}

/** A draggable separator between a region and the editor (x) or between two panels (y). */
export function Splitter({ axis, onStart, onDrag, onEnd, onReset, label, inert, className }: SplitterProps) {
  const start = useRef<number | null>(null);
  const coord = (e: PointerEvent) => (axis === "x" ? e.clientX : e.clientY);
  const finish = (e: PointerEvent<HTMLDivElement>, cancelled: boolean) => {
    if (start.current === null) return;
    start.current = null;
    e.currentTarget.removeAttribute("data-selected");
    document.body.classList.remove("select-none");
    onEnd?.(cancelled);
  };
  return (
    <div
      role="separator"
      aria-orientation={axis === "x" ? "vertical" : "horizontal"}
      aria-label={label}
      data-ql-split={axis}
      data-ql-split-inert={inert ? "" : undefined}
      className={cx(
        "relative shrink-0",
        axis === "x" ? "w-1.5" : "h-1.5",
        !inert && "ql-state",
        !inert && (axis === "x" ? "cursor-col-resize" : "cursor-row-resize"),
        className,
      )}
      onPointerDown={
        inert
          ? undefined
          : (e) => {
              if (e.button !== 0) return;
              start.current = coord(e);
              e.currentTarget.setAttribute("data-selected", "true");
              e.currentTarget.setPointerCapture?.(e.pointerId);
              document.body.classList.add("select-none");
              onStart?.();
            }
      }
      onPointerMove={inert ? undefined : (e) => start.current !== null && onDrag?.(coord(e) - start.current)}
      onPointerUp={inert ? undefined : (e) => finish(e, false)}
      onPointerCancel={inert ? undefined : (e) => finish(e, true)}
      onDoubleClick={inert ? undefined : () => onReset?.()}
    >
      {axis === "y" ? <div aria-hidden="true" className="pointer-events-none absolute inset-x-0 top-1/2 h-px bg-border" /> : null}
    </div>
  );
}
