import { useEffect, useRef, type CSSProperties, type ReactNode } from "react";
import { createPortal } from "react-dom";
import { cx } from "./cx";
import { focusTrail, useDismissible } from "./dismiss";

export interface ModalFrameProps {
  onScrimPress?: () => void;
  onDismiss?: () => void;
  anchor?: "center" | "top";
  /** Top offset when anchored at the top; 10 % of the viewport height by default. */
  offset?: string | number;
  width?: string | number;
  /** Cover only the positioned container instead of the viewport. */
  contain?: boolean;
  className?: string;
  children?: ReactNode;
}

export function ModalFrame({
  onScrimPress,
  onDismiss,
  anchor = "center",
  offset = "10vh",
  width,
  contain,
  className,
  children,
}: ModalFrameProps) {
  const box = useRef<HTMLDivElement>(null);
  // Taken while the first render runs, before a field of the dialog takes the focus for itself.
  const opener = useRef<Element[] | null>(null);
  opener.current ??= focusTrail();
  useDismissible({
    modal: true,
    returnFocus: () => opener.current ?? [],
    onDismiss: () => (onDismiss ?? onScrimPress)?.(),
    element: () => box.current,
  });
  // A dialog that puts the focus on none of its fields holds it itself, so Tab starts inside it.
  useEffect(() => {
    const el = box.current;
    if (el && !el.contains(document.activeElement)) el.focus({ preventScroll: true });
  }, []);
  const scrimStyle: CSSProperties = anchor === "center" ? {} : { paddingTop: offset };
  const frame = (
    <div
      data-ql-modal=""
      className={cx(
        contain ? "absolute" : "fixed",
        "inset-0 z-50 flex justify-center bg-scrim",
        anchor === "center" ? "items-center" : "items-start",
      )}
      style={scrimStyle}
      onPointerDown={(e) => {
        if (e.target === e.currentTarget) onScrimPress?.();
      }}
    >
      <div
        ref={box}
        role="dialog"
        aria-modal="true"
        tabIndex={-1}
        className={cx(
          "flex max-h-[85vh] flex-col overflow-hidden rounded-lg border border-border bg-background shadow-xl outline-none",
          className,
        )}
        style={{ width }}
        onPointerDown={(e) => e.stopPropagation()}
      >
        {children}
      </div>
    </div>
  );
  return contain ? frame : createPortal(frame, document.body);
}

export function DialogHeader({
  title,
  trailing,
  gutter = 16,
}: {
  title: ReactNode;
  trailing?: ReactNode;
  gutter?: number;
}) {
  return (
    <div
      className="flex shrink-0 items-center gap-3 border-b border-border py-3"
      style={{ paddingLeft: gutter, paddingRight: gutter }}
    >
      <h2 className="min-w-0 flex-1 text-sm font-semibold">{title}</h2>
      {trailing}
    </div>
  );
}
