import { useLayoutEffect, useRef, useState, type ReactNode } from "react";
import { createPortal } from "react-dom";
import { cx } from "./cx";
import { useDismissible, useOutsidePointerDown } from "./dismiss";
import { Icon, type IconName } from "./Icon";
import { tooltipProps } from "./tooltips";

export type MenuItem =
  | { separator: true }
  | {
      separator?: false;
      label: string;
      icon?: IconName;
      /** A drawn mark in place of the icon, such as an agent's. */
      mark?: ReactNode;
      trailing?: string;
      /** Defined: a checkbox item showing this state. */
      active?: boolean;
      danger?: boolean;
      /** The reason the item cannot be chosen. */
      disabled?: string;
      onSelect: () => void;
    };

const EDGE = 4;

export function menuAnchorBelow(rect: { left: number; bottom: number }): { x: number; y: number } {
  return { x: rect.left, y: rect.bottom + 4 };
}

/** Keeps a box of the given size 4 px inside the window. */
export function clampIntoView(
  x: number,
  y: number,
  size: { width: number; height: number },
  view: { width: number; height: number },
): { x: number; y: number } {
  return {
    x: Math.max(EDGE, Math.min(x, view.width - EDGE - size.width)),
    y: Math.max(EDGE, Math.min(y, view.height - EDGE - size.height)),
  };
}

export interface MenuFrameProps {
  x: number;
  y: number;
  onClose: () => void;
  trigger?: Element | null;
  className?: string;
  children?: ReactNode;
}

export function MenuFrame({ x, y, onClose, trigger, className, children }: MenuFrameProps) {
  const ref = useRef<HTMLDivElement>(null);
  const [pos, setPos] = useState({ x, y });
  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return;
    const r = el.getBoundingClientRect();
    setPos(clampIntoView(x, y, r, { width: window.innerWidth, height: window.innerHeight }));
  }, [x, y]);
  useDismissible({ onDismiss: onClose, element: () => ref.current });
  useOutsidePointerDown(true, () => [ref.current, trigger], onClose);
  const closeRef = useRef(onClose);
  closeRef.current = onClose;
  useLayoutEffect(() => {
    const close = () => closeRef.current();
    window.addEventListener("scroll", close, true);
    window.addEventListener("resize", close);
    window.addEventListener("blur", close);
    return () => {
      window.removeEventListener("scroll", close, true);
      window.removeEventListener("resize", close);
      window.removeEventListener("blur", close);
    };
  }, []);
  return createPortal(
    <div
      ref={ref}
      role="menu"
      data-ql-menu=""
      className={cx(
        "fixed z-50 min-w-[9rem] overflow-hidden rounded-md border border-border bg-background py-1 shadow-lg",
        className,
      )}
      style={{ left: pos.x, top: pos.y }}
      onContextMenu={(e) => e.preventDefault()}
    >
      {children}
    </div>,
    document.body,
  );
}

export interface ContextMenuProps extends Omit<MenuFrameProps, "children"> {
  items: MenuItem[];
}

export function ContextMenu({ items, onClose, ...frame }: ContextMenuProps) {
  return (
    <MenuFrame onClose={onClose} {...frame}>
      {items.map((item, i) =>
        item.separator ? (
          <div key={i} role="separator" className="my-1 h-px bg-border" />
        ) : (
          <button
            key={i}
            type="button"
            role={item.active === undefined ? "menuitem" : "menuitemcheckbox"}
            aria-checked={item.active === undefined ? undefined : item.active}
            aria-disabled={item.disabled ? true : undefined}
            className={cx(
              "ql-state flex w-full items-center gap-2 px-3 py-1 text-left text-sm",
              item.danger ? "text-destructive" : "text-foreground",
              item.disabled && "cursor-default opacity-50",
            )}
            {...(item.disabled ? tooltipProps(item.disabled) : {})}
            onClick={() => {
              if (item.disabled) return;
              onClose();
              item.onSelect();
            }}
          >
            {item.mark ?? (item.icon ? <Icon name={item.icon} /> : null)}
            <span className="min-w-0 flex-1 truncate">{item.label}</span>
            {item.trailing ? <span className="text-[11px] text-muted-foreground">{item.trailing}</span> : null}
          </button>
        ),
      )}
    </MenuFrame>
  );
}
