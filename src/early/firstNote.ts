// The note the program was launched on, drawn in the page's first frame, before the application's
// modules load, as live mode draws it at the same place: the shell serves its text inside the
// page. Only notes of the few kinds of line drawn here exactly as the editor draws them are drawn;
// any other note waits for the editor. The drawing lies over the window until the editor's own
// frame with the text is on screen, then goes. This file is inlined in the page as a plain script,
// with the numbers of the live look it draws with.
import {
  CODE_SIZE,
  COLUMN_PADDING,
  COLUMN_WIDTH,
  HEADINGS,
  headingStyle,
  INLINE_CODE,
  SCROLLER_PADDING,
  TASK_BOX,
  TEXT_LINE,
  TEXT_SIZE,
  ZOOM_PROPERTY,
  zoomed,
} from "./liveLook";

/** A piece of a line's text: plain, or set off by its marks (hidden as live mode hides them). */
export interface Run {
  text: string;
  style?: "strong" | "em" | "code" | "link";
}

export type EarlyLine =
  | { kind: "blank" }
  | { kind: "text"; runs: Run[] }
  | { kind: "heading"; level: number; runs: Run[] }
  | { kind: "item"; runs: Run[]; task: "open" | "done" | null };

export interface FirstNote {
  path: string;
  text: string;
}

const MAX_LINES = 200;
const MAX_LINE = 1000;

// Anything live mode draws otherwise than as plain text: emphasis and code (but for the runs
// below), links and images, HTML and entities, escapes, math, tables, highlights, footnotes,
// tags, mentions and autolinks.
const INLINE_SYNTAX = /[*_`~[\]<>!&\\$|^=@#{}]|:\/\/|www\./i;
const HEADING = /^(#{1,6}) (\S(?:.*\S)?)$/;
const ITEM = /^[-+*] (?:\[([ xX])\] )?(\S(?:.*\S)?)$/;
// A line that opens or continues a block the first frame does not draw (quote, fence, indented
// code, ordered list, rule, table, HTML, math, front matter, definitions, setext underlines, a
// nested or empty item).
const OTHER_BLOCK = /^(?:\s|>|`|~|\||<|\$|\d+[.)]|[-+*](?:\s*$|\s+[-+*\d])|-{2,}|\[|:|#{7}|#(?!#{0,5} ))/;

// Characters the editor draws otherwise or lays out by direction: controls, invisible and
// direction marks, the no-break and soft hyphen marks, right-to-left scripts.
const OTHER_CHARS = /[\u0000-\u0009\u000b-\u001f\u007f-\u00a0\u00ad\u0590-\u08ff\u180e\u200b-\u200f\u2028-\u202e\u2060-\u206f\ufb1d-\ufdff\ufe70-\ufeff\ufff9-\ufffc]/;
// An item whose text opens a block of its own: a nested list or a rule.
const ITEM_BLOCK = /^(?:\d+[.)]|[-+*])(?:\s|$)/;

// Strong and emphasis around plain words, code, and links of plain text to a plain address,
// with their marks: the only marks drawn here.
const SPAN = /(\*\*|__)([^*_`]+?)\1|(\*|_)([^*_`]+?)\3|`([^`]+)`|\[([^[\]]+)\]\(([\w./~%+\-:#?=&]+)\)/g;

/**
 * The runs of a line's text, or null when it holds marks other than plain strong, emphasis and
 * (with `code`) code spans and links. An emphasis mark opens after a space, "(" or the line's start and
 * closes before a space, closing punctuation or the end, around text that neither starts nor ends
 * with a space: there CommonMark's marks open and close as they look. Elsewhere its rules of
 * flanking need more than that, and the note is left to the editor.
 */
export function inlineRuns(text: string, code: boolean): Run[] | null {
  if (/\s{2}|\t/.test(text)) return null;
  const runs: Run[] = [];
  const plain = (from: number, to: number) => {
    const t = text.slice(from, to);
    if (INLINE_SYNTAX.test(t)) return false;
    if (t) runs.push({ text: t });
    return true;
  };
  let at = 0;
  for (const m of text.matchAll(SPAN)) {
    const start = m.index!;
    const end = start + m[0].length;
    if (!plain(at, start)) return null;
    let run: Run;
    if (m[5] !== undefined) {
      if (!code || /^\s|\s$/.test(m[5])) return null;
      run = { text: m[5], style: "code" };
    } else if (m[6] !== undefined) {
      if (!code || /^\s|\s$/.test(m[6]) || INLINE_SYNTAX.test(m[6])) return null;
      run = { text: m[6], style: "link" };
    } else {
      const inner = m[2] ?? m[4]!;
      const before = text[start - 1];
      const after = text[end];
      if (before !== undefined && !/[\s(]/.test(before)) return null;
      if (after !== undefined && !/[\s.,;:!?)]/.test(after)) return null;
      if (/^\s|\s$/.test(inner) || INLINE_SYNTAX.test(inner)) return null;
      run = { text: inner, style: m[2] !== undefined ? "strong" : "em" };
    }
    runs.push(run);
    at = end;
  }
  return plain(at, text.length) ? runs : null;
}

/**
 * The lines of `text` as the first frame draws them, or null when the note holds anything else.
 * The cursor opens at the note's end: the last line must be empty, so every line with text is
 * drawn with its marks hidden.
 */
export function noteLines(text: string): EarlyLine[] | null {
  if (text.length === 0 || !text.endsWith("\n") || text.includes("\r") || OTHER_CHARS.test(text)) return null;
  const raw = text.slice(0, -1).split("\n");
  if (raw.length + 1 > MAX_LINES) return null;
  const lines: EarlyLine[] = [];
  for (const line of raw) {
    if (line.length > MAX_LINE) return null;
    const prev = lines[lines.length - 1];
    if (line === "") {
      lines.push({ kind: "blank" });
      continue;
    }
    const heading = HEADING.exec(line);
    if (heading) {
      const runs = inlineRuns(heading[2]!, false);
      if (!runs) return null;
      lines.push({ kind: "heading", level: heading[1]!.length, runs });
      continue;
    }
    const item = ITEM.exec(line);
    if (item) {
      const task = item[1] === undefined ? null : item[1] === " " ? "open" : "done";
      const runs = ITEM_BLOCK.test(item[2]!) ? null : inlineRuns(item[2]!, task !== "done");
      // An item right after a paragraph's line would join or end it: left to the editor.
      if (prev?.kind === "text" || !runs || (task === "done" && runs.some((r) => r.style))) return null;
      lines.push({ kind: "item", runs, task });
      continue;
    }
    // A paragraph's line right after an item continues the item.
    const runs = OTHER_BLOCK.test(line) || prev?.kind === "item" || /\s$/.test(line) ? null : inlineRuns(line, true);
    if (!runs) return null;
    lines.push({ kind: "text", runs });
  }
  lines.push({ kind: "blank" });
  return lines;
}

// CSS properties in camel case as a declaration list.
const cssText = (style: Record<string, string | undefined>) =>
  Object.entries(style)
    .map(([k, v]) => `${k.replace(/[A-Z]/g, (c) => "-" + c.toLowerCase())}:${v}`)
    .join(";");

// The editor's rules for what the first frame draws, under a class of the drawing's own that
// weighs as much as the editor's scope class, so the page's other rules (the dark theme's task
// box) win or lose against them as against the editor's.
const SHEET = `
#ql-first-note-view{position:fixed;inset:0;z-index:2147483600;background:var(--background);color:var(--foreground);pointer-events:none;overflow:hidden}
#ql-first-note-view>.ql-fn-top{height:2.5rem;box-sizing:border-box;border-bottom:1px solid var(--border)}
.ql-first-note-view>.ql-fn-editor{position:absolute;top:2.5rem;left:0;right:0;bottom:0;box-sizing:border-box;display:flex;flex-direction:column;font-size:${zoomed(`${TEXT_SIZE}px`)}}
.ql-first-note-view .ql-fn-scroller{font-family:var(--ql-font-text);line-height:${TEXT_LINE};height:100%;overflow:hidden;position:relative;z-index:0;display:flex;align-items:flex-start;padding:${SCROLLER_PADDING}}
.ql-first-note-view .ql-fn-content{flex-grow:2;flex-shrink:1;display:block;box-sizing:border-box;min-height:100%;max-width:${zoomed(COLUMN_WIDTH)};margin:0 auto;padding:${COLUMN_PADDING};white-space:break-spaces;word-break:break-word;overflow-wrap:anywhere}
.ql-first-note-view .ql-fn-line{display:block;padding:0}
.ql-first-note-view .ql-fn-buffer{vertical-align:baseline;height:1em;width:0;display:inline}
${HEADINGS.map((_, i) => `.ql-fn-h${i + 1}{${cssText(headingStyle(i + 1))}}`).join("\n")}
.ql-first-note-view .ql-fn-line.ql-fn-inset{border-left:var(--ql-inset) solid transparent}
.ql-first-note-view .ql-fn-line.ql-fn-marker-line{text-indent:calc(var(--ql-mark-x) - var(--ql-inset))}
.ql-first-note-view .ql-fn-line.ql-fn-marker-line .ql-fn-mark{min-width:var(--ql-mark-w)}
.ql-first-note-view .ql-fn-line .ql-fn-mark{display:inline-block;box-sizing:border-box;padding-right:1ch;font-variant-numeric:tabular-nums;text-indent:0;vertical-align:top}
.ql-first-note-view .ql-fn-mark{color:var(--primary)}
.ql-first-note-view .ql-fn-line .ql-fn-checkbox{width:${TASK_BOX}em;height:${TASK_BOX}em;margin:0 1ch 0 0;vertical-align:-0.1em}
.ql-first-note-view .ql-fn-checkbox{vertical-align:middle;accent-color:var(--primary)}
.ql-first-note-view .ql-fn-done{text-decoration:line-through;color:var(--muted-foreground)}
.ql-fn-strong{font-weight:bold}
.ql-fn-em{font-style:italic}
.ql-fn-mono{font-family:var(--ql-font-code)}
.ql-fn-link-text{color:var(--primary)}
.ql-first-note-view .ql-fn-link{color:var(--primary)}
.ql-first-note-view .ql-fn-code{font-family:var(--ql-font-code);font-size:${CODE_SIZE}em;background:${INLINE_CODE.background};border-radius:${INLINE_CODE.radius};padding:${INLINE_CODE.padding}}
`;

function el(doc: Document, tag: string, cls?: string): HTMLElement {
  const e = doc.createElement(tag);
  if (cls) e.className = cls;
  return e;
}

// The editor's zero-width buffers beside a widget: kept, since they take part in the line's box.
function buffer(doc: Document): HTMLElement {
  const img = el(doc, "img", "ql-fn-buffer");
  img.setAttribute("aria-hidden", "true");
  return img;
}

// A hidden mark: the editor's empty replacement between its buffers.
function hiddenMark(doc: Document, line: HTMLElement): void {
  line.append(buffer(doc), el(doc, "span"), buffer(doc));
}

// A run as live mode draws it: set-off text between its hidden marks; in a heading, every piece
// in the heading's style.
function drawRuns(doc: Document, line: HTMLElement, runs: Run[], heading = ""): void {
  for (const run of runs) {
    if (!run.style && !heading) {
      line.append(doc.createTextNode(run.text));
      continue;
    }
    if (run.style) hiddenMark(doc, line);
    let span: HTMLElement;
    if (run.style === "code" || run.style === "link") {
      const inner = el(doc, "span", run.style === "code" ? "ql-fn-mono" : "ql-fn-link-text");
      inner.textContent = run.text;
      span = el(doc, "span", `ql-fn-${run.style}`);
      span.append(inner);
      // The link's closing bracket, its address and its closing parenthesis.
      if (run.style === "link") for (let i = 0; i < 3; i++) hiddenMark(doc, span);
    } else {
      span = el(doc, "span", [heading, run.style ? `ql-fn-${run.style}` : ""].filter(Boolean).join(" "));
      span.textContent = run.text;
    }
    line.append(span);
    if (run.style) hiddenMark(doc, line);
  }
}

function drawLine(doc: Document, line: EarlyLine): HTMLElement {
  const div = el(doc, "div", "ql-fn-line");
  if (line.kind === "blank") {
    div.append(el(doc, "br"));
  } else if (line.kind === "text") {
    drawRuns(doc, div, line.runs);
  } else if (line.kind === "heading") {
    div.className = "ql-fn-line ql-fn-heading";
    div.append(buffer(doc));
    hiddenMark(doc, div);
    drawRuns(doc, div, line.runs, `ql-fn-h${line.level}`);
  } else {
    div.className = "ql-fn-line ql-fn-inset ql-fn-list-line ql-fn-marker-line";
    const inset = line.task === null ? "2ch" : `calc(${TASK_BOX}em + 3ch)`;
    div.setAttribute("style", `--ql-inset: ${inset}; --ql-mark-x: 0px; --ql-mark-w: 2ch;`);
    const mark = el(doc, "span", "ql-fn-mark");
    mark.textContent = "\u2022";
    div.append(buffer(doc), mark, buffer(doc));
    hiddenMark(doc, div);
    if (line.task !== null) {
      const box = el(doc, "input", "ql-fn-checkbox") as HTMLInputElement;
      box.type = "checkbox";
      box.checked = line.task === "done";
      box.tabIndex = -1;
      div.append(buffer(doc), box, buffer(doc));
    }
    if (line.task === "done") {
      const span = el(doc, "span", "ql-fn-done");
      span.textContent = line.runs.map((r) => r.text).join("");
      div.append(span);
    } else {
      drawRuns(doc, div, line.runs);
    }
  }
  return div;
}

/**
 * The drawing of `lines` in the page, or null (nothing added) when the note would not fit the
 * window, or with `unscrollable` when its column could scroll at all.
 */
export function drawFirstNote(doc: Document, lines: EarlyLine[], unscrollable = false): HTMLElement | null {
  const style = el(doc, "style");
  style.id = "ql-first-note-style";
  style.textContent = SHEET;
  const root = el(doc, "div");
  root.id = "ql-first-note-view";
  root.className = "ql-first-note-view";
  root.setAttribute("aria-hidden", "true");
  const editor = el(doc, "div", "ql-fn-editor");
  const scroller = el(doc, "div", "ql-fn-scroller");
  const content = el(doc, "div", "ql-fn-content");
  content.append(...lines.map((l) => drawLine(doc, l)));
  scroller.append(content);
  editor.append(scroller);
  root.append(el(doc, "div", "ql-fn-top"), editor);
  doc.head.append(style);
  doc.body.append(root);
  // Opened at its end, a note taller than the window is scrolled by the editor; put back at a
  // remembered top, one the editor could scroll at all is scrolled to its first line: not this frame.
  const last = content.lastElementChild!.getBoundingClientRect();
  if (last.bottom > scroller.getBoundingClientRect().bottom || (unscrollable && scroller.scrollHeight > scroller.clientHeight)) {
    root.remove();
    style.remove();
    return null;
  }
  return root;
}

/** Removes the drawing and its style sheet. */
export function removeFirstNote(doc: Document): void {
  doc.getElementById("ql-first-note-view")?.remove();
  doc.getElementById("ql-first-note-style")?.remove();
}

type Placing = "fresh" | "at-end" | "elsewhere";

// Where the page will put the note, from what it remembers of the note's home: a side region
// docked or a position of its own away from the end puts it elsewhere than this frame would.
function placing(storage: Storage | null, path: string, length: number): Placing {
  if (!storage) return "fresh";
  let found: Placing = "fresh";
  for (let i = 0; i < storage.length; i++) {
    const key = storage.key(i);
    if (key === null || !key.startsWith("ql.home:")) continue;
    const root = key.slice("ql.home:".length);
    if (root !== "/" && !path.startsWith(root + "/")) continue;
    let rec: {
      positions?: Record<string, { anchor?: unknown; head?: unknown; top?: unknown }>;
      sidebar?: { open?: unknown };
      agentSidebar?: { open?: unknown };
      regions?: { left?: { docked?: unknown }; right?: { open?: unknown[] } };
    };
    try {
      rec = JSON.parse(storage.getItem(key) ?? "null") ?? {};
    } catch {
      return "elsewhere";
    }
    if (rec.sidebar?.open === true || rec.agentSidebar?.open === true) return "elsewhere";
    if (rec.regions?.left?.docked === true || (rec.regions?.right?.open?.length ?? 0) > 0) return "elsewhere";
    if (rec.positions && Object.prototype.hasOwnProperty.call(rec.positions, path)) {
      const p = rec.positions[path];
      const atEnd = (v: unknown) => typeof v === "number" && v >= length;
      if (!p || !atEnd(p.anchor) || !atEnd(p.head) || typeof p.top !== "number" || p.top > 0) return "elsewhere";
      found = "at-end";
    }
  }
  return found;
}

function readNote(doc: Document): FirstNote | null {
  const data = doc.getElementById("ql-first-note");
  const json = data?.textContent;
  // Read once: left in the page, a long note's text would be held there for the window's life.
  // The end-to-end tests read what was served.
  data?.remove();
  const win = doc.defaultView;
  if (json && win?.navigator.webdriver === true) Object.assign(win, { __qlFirstNoteServed: json });
  if (!data || !json) return null;
  // The window's theme as the shell served the page: the ground of this frame, before the page asks.
  const theme = data.getAttribute("data-theme");
  if (theme === "dark" || theme === "light") doc.documentElement.classList.toggle("dark", theme === "dark");
  try {
    const note = JSON.parse(json) as Partial<FirstNote>;
    return typeof note.path === "string" && typeof note.text === "string" ? { path: note.path, text: note.text } : null;
  } catch {
    return null;
  }
}

function storageOf(win: Window): Storage | null {
  try {
    return win.localStorage;
  } catch {
    return null;
  }
}

// The content zoom as the page applies it: a stored number, clamped, to a tenth.
function storedZoom(storage: Storage | null): number {
  let z: unknown = 1;
  try {
    z = JSON.parse(storage?.getItem("ql.ui.zoom") ?? "1");
  } catch {
    // unreadable: the page takes 1 too
  }
  return typeof z === "number" && Number.isFinite(z) ? Math.round(Math.min(2, Math.max(0.5, z)) * 10) / 10 : 1;
}

/**
 * Keys typed while the drawing shows, before the editor can take them: text, Enter and Backspace
 * are held, and handed to the editor, in order, once it has the focus (before any later key
 * reaches it), Enter and Backspace as the editor's own keys. Keys with a modifier, composition
 * and the others are left alone. Answers the function that hands them over and stops holding; it
 * answers how many were handed over.
 */
export function holdKeys(win: Window): () => number {
  const doc = win.document;
  // Text, or the name of a key the editor runs itself.
  const held: ({ text: string } | { key: "Enter" | "Backspace" })[] = [];
  let over = false;
  let handed = 0;
  const editor = () => {
    const content = doc.querySelector("#root .cm-content");
    return content && doc.activeElement && content.contains(doc.activeElement) ? (content as HTMLElement) : null;
  };
  const handOver = () => {
    if (over) return handed;
    over = true;
    win.removeEventListener("keydown", onKey, true);
    const target = editor();
    if (!target) return 0;
    for (const piece of held) {
      if ("text" in piece) doc.execCommand("insertText", false, piece.text);
      else target.dispatchEvent(new KeyboardEvent("keydown", { key: piece.key, code: piece.key, bubbles: true, cancelable: true }));
    }
    handed = held.length;
    return handed;
  };
  const onKey = (e: KeyboardEvent) => {
    if (editor()) {
      handOver();
      return;
    }
    if (e.isComposing || e.ctrlKey || e.altKey || e.metaKey) return;
    const last = held[held.length - 1];
    if (e.key === "Backspace" && last && "text" in last) {
      last.text = [...last.text].slice(0, -1).join("");
      if (!last.text) held.pop();
    } else if (e.key === "Enter" || e.key === "Backspace") held.push({ key: e.key });
    else if ([...e.key].length !== 1) return;
    else if (last && "text" in last) last.text += e.key;
    else held.push({ text: e.key });
    e.preventDefault();
  };
  win.addEventListener("keydown", onKey, true);
  return handOver;
}

/**
 * Draws the launched note when it can be drawn exactly, and answers whether it did; keys typed
 * meanwhile are held for the editor. The drawing goes once the editor's frame with the text has
 * been painted; at once when a dialog or a card
 * is drawn first; `graceMs` after the page has shown its content, where the editor shows no text
 * by then; and after `limitMs` in any case.
 */
export function showFirstNote(win: Window, limits = { graceMs: 1000, limitMs: 10000 }): boolean {
  const doc = win.document;
  const note = readNote(doc);
  const storage = storageOf(win);
  if (!note) return false;
  const place = placing(storage, note.path, note.text.length);
  const lines = place === "elsewhere" ? null : noteLines(note.text);
  if (!lines) return false;
  const zoom = storedZoom(storage);
  if (zoom !== 1) doc.documentElement.style.setProperty(ZOOM_PROPERTY, String(zoom));
  if (!drawFirstNote(doc, lines, place === "at-end")) return false;
  const shown = { drawnAt: win.performance.now(), keysHandedOver: 0 };
  Object.assign(win, { __qlFirstNote: shown });
  const handOverKeys = holdKeys(win);
  let asked = false;
  let grace: number | undefined;
  const done = () => {
    shown.keysHandedOver = handOverKeys();
    seen.disconnect();
    marks?.disconnect();
    win.clearTimeout(timer);
    win.clearTimeout(grace);
    removeFirstNote(doc);
  };
  const drawn = doc.querySelector("#ql-first-note-view .ql-fn-content")?.textContent;
  const seen = new MutationObserver(() => {
    if (asked) return;
    if (doc.querySelector('[role="dialog"]')) return done();
    const text = doc.querySelector("#root .cm-content")?.textContent;
    if (!text) return;
    asked = true;
    // Another document (or the note changed since): it shows at once, in the editor's first frame.
    if (text !== drawn) return done();
    // Two frames on, the editor's own frame has been painted under the drawing.
    win.requestAnimationFrame(() => win.requestAnimationFrame(done));
  });
  seen.observe(doc.body, { childList: true, subtree: true, characterData: true });
  const Observer = (win as Window & { PerformanceObserver?: typeof PerformanceObserver }).PerformanceObserver;
  const marks =
    typeof Observer === "function"
      ? new Observer((list) => {
          if (grace === undefined && list.getEntriesByName("ql:content-visible").length > 0) grace = win.setTimeout(done, limits.graceMs);
        })
      : null;
  marks?.observe({ type: "mark" });
  const timer = win.setTimeout(done, limits.limitMs);
  return true;
}

/**
 * The page's first script: draws the launched note, then loads the entry module, after the
 * note's frame has been painted when there is one (the module's evaluation would hold it back).
 */
export function startPage(win: Window, entry: string): void {
  const doc = win.document;
  const load = () => {
    const script = doc.createElement("script");
    script.type = "module";
    script.crossOrigin = "";
    script.src = entry;
    doc.head.append(script);
  };
  let drawn = false;
  try {
    drawn = showFirstNote(win);
  } catch {
    removeFirstNote(doc);
  }
  if (drawn) win.requestAnimationFrame(() => win.setTimeout(load, 0));
  else load();
  // The end-to-end tests draw a note again over the settled editor, to compare the two.
  if (win.navigator.webdriver === true) {
    Object.assign(win, {
      __qlFirstNoteDraw: (text: string) => {
        const lines = noteLines(text);
        return lines !== null && drawFirstNote(doc, lines) !== null;
      },
      __qlFirstNoteRemove: () => removeFirstNote(doc),
    });
  }
}
