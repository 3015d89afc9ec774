import { useEffect, useRef } from "react";
import { currentEditor } from "../editorHandle";

interface Entry {
  modal: boolean;
  transient: boolean;
  dismiss: () => void;
  element: () => Element | null | undefined;
  key: number;
  /** Where the focus goes back to: the first of these still in the page. */
  returnFocus: Element[];
}

export interface DismissibleLayer {
  modal?: boolean;
  transient?: boolean;
  dismiss: () => void;
  element?: () => Element | null | undefined;
  /** Where the focus was when the layer was asked for; by default, where it is when it is added. */
  returnFocus?: Element[];
}

const stack: Entry[] = [];
let nextKey = 1;
let listening = false;

function onKeyDown(ev: KeyboardEvent) {
  if (ev.key === "Tab" && !ev.ctrlKey && !ev.altKey && !ev.metaKey) {
    keepTabInModal(ev);
    return;
  }
  if (ev.key !== "Escape" || ev.isComposing) return;
  const top = stack[stack.length - 1];
  if (!top) return;
  ev.preventDefault();
  ev.stopPropagation();
  top.dismiss();
}

function focusable(el: Element | null | undefined): el is HTMLElement {
  return !!el && el instanceof HTMLElement && el.isConnected && typeof el.focus === "function";
}

const TABBABLE = "a[href], button, input, select, textarea, [tabindex], [contenteditable='true'], [contenteditable='']";

/** The elements Tab stops at inside a layer, in document order. */
export function tabStops(root: Element): HTMLElement[] {
  return [...root.querySelectorAll<HTMLElement>(TABBABLE)].filter((el) => {
    if (el.tabIndex < 0 || (el as HTMLButtonElement).disabled) return false;
    if (el instanceof HTMLInputElement && el.type === "hidden") return false;
    if (el.closest("[hidden], [inert], [aria-hidden='true']")) return false;
    // jsdom lays nothing out and has no checkVisibility: there every stop counts as shown.
    return typeof el.checkVisibility !== "function" || el.checkVisibility({ visibilityProperty: true } as CheckVisibilityOptions);
  });
}

// A modal dialog keeps Tab and Shift+Tab among its own controls, wrapping at either end. A layer
// opened above it (a menu of its own) keeps the keys it has.
function keepTabInModal(ev: KeyboardEvent): void {
  let layer = stack.length - 1;
  while (layer >= 0 && !stack[layer].modal) layer--;
  if (layer < 0) return;
  const active = document.activeElement;
  for (let i = layer + 1; i < stack.length; i++) if (active && stack[i].element()?.contains(active)) return;
  const box = stack[layer].element();
  if (!box) return;
  const stops = tabStops(box);
  ev.preventDefault();
  if (stops.length === 0) return;
  const at = active && box.contains(active) ? stops.indexOf(active as HTMLElement) : -1;
  let next: number;
  if (at >= 0) next = at + (ev.shiftKey ? -1 : 1);
  else if (active && box.contains(active) && active !== box) {
    // On a control that is no stop itself: the stop after it (or before it) in the page's order.
    const after = stops.findIndex((el) => active.compareDocumentPosition(el) & Node.DOCUMENT_POSITION_FOLLOWING);
    next = ev.shiftKey ? (after < 0 ? stops.length : after) - 1 : Math.max(after, 0);
  } else next = ev.shiftKey ? stops.length - 1 : 0;
  stops[(next + stops.length) % stops.length].focus();
}

/** Where the focus is now, followed by where a layer holding it would hand it back. */
export function focusTrail(): Element[] {
  if (typeof document === "undefined") return [];
  const active = document.activeElement;
  if (!active || active === document.body) return [];
  for (let i = stack.length - 1; i >= 0; i--) if (stack[i].element()?.contains(active)) return [active, ...stack[i].returnFocus];
  return [active];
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
    returnFocus: layer.returnFocus ?? focusTrail(),
  };
  stack.push(entry);
  let removed = false;
  return () => {
    if (removed) return;
    removed = true;
    const at = stack.indexOf(entry);
    if (at >= 0) stack.splice(at, 1);
    // A tooltip never held the focus: it hides as the focus leaves its control, and must not pull
    // it back there.
    if (typeof document === "undefined" || entry.transient) return;
    const active = document.activeElement;
    const el = entry.element();
    const lost = !active || active === document.body || (el && el.contains(active));
    if (!lost) return;
    const back = entry.returnFocus.find(focusable);
    // The editor puts its own selection back; a bare focus would leave the caret where the page puts it.
    const editor = currentEditor()?.view;
    if (back && editor?.dom.contains(back)) editor.focus();
    else back?.focus();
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
  returnFocus?: () => Element[];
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
      returnFocus: latest.current.returnFocus?.(),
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
