import { useEffect, useRef } from "react";

interface Entry {
  modal: boolean;
  transient: boolean;
  dismiss: () => void;
  element: () => Element | null | undefined;
  key: number;
  returnFocus: Element | null;
}

export interface DismissibleLayer {
  modal?: boolean;
  transient?: boolean;
  dismiss: () => void;
  element?: () => Element | null | undefined;
}

const stack: Entry[] = [];
let nextKey = 1;
let listening = false;

function onKeyDown(ev: KeyboardEvent) {
  if (ev.key !== "Escape" || ev.isComposing) return;
  const top = stack[stack.length - 1];
  if (!top) return;
  ev.preventDefault();
  ev.stopPropagation();
  top.dismiss();
}

function focusable(el: Element | null): el is HTMLElement {
  return !!el && el instanceof HTMLElement && el.isConnected && typeof el.focus === "function";
}

/** Adds a dismissible layer; the answer removes it and hands the focus back where it was. */
export function pushDismissible(layer: DismissibleLayer): () => void {
  if (!listening && typeof window !== "undefined") {
    window.addEventListener("keydown", onKeyDown, true);
    listening = true;
  }
  const entry: Entry = {
    modal: !!layer.modal,
    transient: !!layer.transient,
    dismiss: layer.dismiss,
    element: layer.element ?? (() => null),
    key: nextKey++,
    returnFocus: typeof document !== "undefined" ? document.activeElement : null,
  };
  stack.push(entry);
  let removed = false;
  return () => {
    if (removed) return;
    removed = true;
    const at = stack.indexOf(entry);
    if (at >= 0) stack.splice(at, 1);
    if (typeof document === "undefined") return;
    const active = document.activeElement;
    const el = entry.element();
    const lost = !active || active === document.body || (el && el.contains(active));
    if (lost && focusable(entry.returnFocus)) entry.returnFocus.focus();
  };
}

export function isModalOpen(): boolean {
  return stack.some((e) => e.modal);
}

/** Dismisses the newest layer that is not transient; tells whether there was one. */
export function dismissTopLayer(): boolean {
  for (let i = stack.length - 1; i >= 0; i--) {
    if (!stack[i].transient) {
      stack[i].dismiss();
      return true;
    }
  }
  return false;
}

/** Number of open layers (for tests and diagnostics). */
export function dismissDepth(): number {
  return stack.length;
}

/** Keeps one dismiss-stack entry while active, always calling the newest onDismiss. */
export function useDismissible(opts: {
  modal?: boolean;
  onDismiss: () => void;
  element?: () => Element | null | undefined;
  active?: boolean;
}): void {
  const latest = useRef(opts);
  latest.current = opts;
  const active = opts.active ?? true;
  const modal = !!opts.modal;
  useEffect(() => {
    if (!active) return;
    return pushDismissible({
      modal,
      dismiss: () => latest.current.onDismiss(),
      element: () => latest.current.element?.() ?? null,
    });
  }, [active, modal]);
}

/** Calls back on a pointer press outside every given element, while active. */
export function useOutsidePointerDown(
  active: boolean,
  elements: () => Array<Element | null | undefined>,
  callback: (ev: PointerEvent) => void,
): void {
  const latest = useRef({ elements, callback });
  latest.current = { elements, callback };
  useEffect(() => {
    if (!active) return;
    const onDown = (ev: PointerEvent) => {
      const target = ev.target as Node | null;
      const inside = latest.current.elements().some((el) => el && target && el.contains(target));
      if (!inside) latest.current.callback(ev);
    };
    window.addEventListener("pointerdown", onDown, true);
    return () => window.removeEventListener("pointerdown", onDown, true);
  }, [active]);
}
