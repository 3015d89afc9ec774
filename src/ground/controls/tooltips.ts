import { pushDismissible } from "./dismiss";

/** Attributes that give an element a tooltip; with `name` the text is also its accessible name. */
export function tooltipProps(text: string, opts: { name?: boolean } = {}): Record<string, string> {
  return opts.name
    ? { "data-tip": text, "aria-label": text }
    : { "data-tip": text, "aria-description": text };
}

const GAP = 6;

export interface Rect {
  left: number;
  top: number;
  width: number;
  height: number;
}

/** Centred on the source, kept 6 px inside the window; below when it fits, else above. */
export function tooltipPlacement(
  source: Rect,
  tip: { width: number; height: number },
  view: { width: number; height: number },
): { x: number; y: number; side: "below" | "above" } {
  let x = source.left + source.width / 2 - tip.width / 2;
  x = Math.min(x, view.width - GAP - tip.width);
  x = Math.max(x, GAP);
  const below = source.top + source.height + GAP;
  if (below + tip.height + GAP <= view.height) return { x, y: below, side: "below" };
  const above = Math.max(GAP, source.top - GAP - tip.height);
  return { x, y: above, side: "above" };
}

const SHOW_DELAY = 300;
const WARM_WINDOW = 500;

/** Installs the page's single tooltip; answers its uninstall. */
export function installTooltips(doc: Document = document): () => void {
  const win = doc.defaultView ?? window;
  const el = doc.createElement("div");
  el.setAttribute("role", "tooltip");
  el.setAttribute("data-ql-tooltip", "");
  el.hidden = true;
  el.className =
    "pointer-events-none fixed z-[1000] max-w-[20rem] whitespace-pre-line rounded bg-foreground px-2 py-1 text-xs text-background shadow-md";
  el.style.left = "0px";
  el.style.top = "0px";
  doc.body.appendChild(el);

  let current: Element | null = null;
  let visible = false;
  let timer: ReturnType<typeof setTimeout> | null = null;
  let lastHidden = -Infinity;
  let removeLayer: (() => void) | null = null;

  const sourceOf = (target: EventTarget | null): Element | null =>
    target instanceof win.Element ? target.closest("[data-tip]") : null;

  function hide() {
    if (timer !== null) clearTimeout(timer);
    timer = null;
    if (visible) lastHidden = performance.now();
    visible = false;
    current = null;
    el.hidden = true;
    el.textContent = "";
    if (removeLayer) {
      const r = removeLayer;
      removeLayer = null;
      r();
    }
  }

  function show(source: Element) {
    timer = null;
    if (current !== source) return;
    const text = source.getAttribute("data-tip") ?? "";
    if (text === "" || !source.isConnected) {
      current = null;
      return;
    }
    el.textContent = text;
    el.hidden = false;
    const r = source.getBoundingClientRect();
    const t = el.getBoundingClientRect();
    const p = tooltipPlacement(r, t, { width: win.innerWidth, height: win.innerHeight });
    el.style.left = p.x + "px";
    el.style.top = p.y + "px";
    el.setAttribute("data-side", p.side);
    visible = true;
    if (!removeLayer) removeLayer = pushDismissible({ transient: true, dismiss: hide, element: () => el });
  }

  function request(source: Element) {
    if (source === current) return;
    if (current) hide();
    current = source;
    if (performance.now() - lastHidden < WARM_WINDOW) show(source);
    else timer = setTimeout(() => show(source), SHOW_DELAY);
  }

  const onOver = (ev: Event) => {
    const src = sourceOf(ev.target);
    if (src) request(src);
    else if (current) hide();
  };
  const onOut = (ev: Event) => {
    if (!current) return;
    const to = (ev as MouseEvent).relatedTarget as Node | null;
    if (!to || !current.contains(to)) hide();
  };
  const onFocusIn = (ev: Event) => {
    const src = sourceOf(ev.target);
    if (src && src.matches(":focus-visible")) request(src);
  };
  const onFocusOut = () => {
    if (current) hide();
  };
  const onAny = () => {
    if (current) hide();
  };

  const docListeners: Array<[string, (ev: Event) => void]> = [
    ["pointerover", onOver],
    ["pointerout", onOut],
    ["focusin", onFocusIn],
    ["focusout", onFocusOut],
  ];
  const winListeners: Array<[string, () => void, boolean]> = [
    ["pointerdown", onAny, true],
    ["scroll", onAny, true],
    ["blur", onAny, false],
  ];
  for (const [type, fn] of docListeners) doc.addEventListener(type, fn);
  for (const [type, fn, capture] of winListeners) win.addEventListener(type, fn, capture);

  return () => {
    hide();
    for (const [type, fn] of docListeners) doc.removeEventListener(type, fn);
    for (const [type, fn, capture] of winListeners) win.removeEventListener(type, fn, capture);
    el.remove();
  };
}
