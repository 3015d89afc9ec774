// Front matter shown as a small form of keys and values, edited in place with
// the nested cell editor; values are quoted again when the edit leaves them.
import {
  EditorState,
  StateEffect,
  StateField,
  type Extension,
  type Text,
  type Transaction,
  type TransactionSpec,
} from "@codemirror/state";
import { EditorView, ViewPlugin, WidgetType } from "@codemirror/view";
import { translate } from "../../i18n";
import { blockNavigation, type PresentBlock } from "../live/blockWidgets";
import {
  beginPropertyEdit,
  documentFrontmatter,
  documentProperties,
  mapPropertyEdit,
  parseProperties,
  propertiesApplicable,
  propertyEditChange,
  quotePropertyValue,
  type ParsedProperties,
  type Property,
  type PropertyEditTarget,
} from "../syntax/frontmatter";
import { controlButton, textButton } from "../core/glyphs";
import { markEdited, PartEditor, type PartCaret } from "./partEditor";
import { editorHostInfo } from "../core/state";
import { exitBlockVertically, isTabKey, lineAfter, runHistoryKey } from "./tableWidget";
import { MONO_FONT } from "../core/theme";

export type PropertyPart = "key" | "value";

export interface PropertyCell {
  index: number;
  part: PropertyPart;
  caret?: PartCaret;
}

export interface PropertyEditing extends PropertyCell {
  epoch: number;
  /** Where the edit writes, fixed at its start and mapped through other changes. */
  target: PropertyEditTarget | null;
  /** The edited property's key position, to find it again after other changes. */
  keyFrom: number;
}

export const setPropertyEditing = StateEffect.define<PropertyCell | null>();
const setPropertyTarget = StateEffect.define<PropertyEditTarget>();
export const setPropertiesSource = StateEffect.define<boolean>();

function headOf(doc: Text): string {
  return doc.sliceString(0, doc.line(Math.min(100, doc.lines)).to);
}

const stateOf = (doc: Text) => EditorState.create({ doc });

function started(doc: Text, cell: PropertyCell, epoch: number): PropertyEditing | null {
  const state = stateOf(doc);
  const target = beginPropertyEdit(state, cell.index, cell.part);
  const prop = documentProperties(state)?.props[cell.index];
  if (!target || !prop) return null;
  return { ...cell, epoch, target, keyFrom: prop.keyFrom };
}

/** After a change from elsewhere: the same property found by its key's place, or null when it is gone. */
function refound(value: PropertyEditing, tr: Transaction): PropertyEditing | null {
  const keyFrom = tr.changes.mapPos(value.keyFrom, 1);
  const parsed = parseProperties(headOf(tr.newDoc));
  const index = parsed ? parsed.props.findIndex((p) => p.keyFrom === keyFrom) : -1;
  if (index < 0) return null;
  const prop = parsed!.props[index];
  if (value.part === "value" && !prop.editable) return null;
  let target = value.target && mapPropertyEdit(value.target, tr.changes);
  if (!target || tr.newDoc.sliceString(target.from, target.to) !== target.text) {
    target = beginPropertyEdit(stateOf(tr.newDoc), index, value.part);
  }
  return target ? { ...value, index, keyFrom, target: { ...target, index }, epoch: value.epoch + 1 } : null;
}

/** The edit after a transaction, from the one before and the transaction alone. */
function nextPropertyEditing(value: PropertyEditing | null, tr: Transaction): PropertyEditing | null {
  let next = value;
  if (next && tr.docChanged) {
    const own = tr.effects.find((e) => e.is(setPropertyTarget));
    next = own ? { ...next, target: own.value as PropertyEditTarget } : refound(next, tr);
  }
  for (const e of tr.effects) {
    if (e.is(setPropertyEditing)) next = e.value ? started(tr.newDoc, e.value, next?.epoch ?? value?.epoch ?? 0) : null;
  }
  return next;
}

export const propertyEditing = StateField.define<PropertyEditing | null>({
  create: () => null,
  update: nextPropertyEditing,
});

export function editedProperty(state: EditorState): PropertyEditing | null {
  return state.field(propertyEditing, false) ?? null;
}

/** "Edit as source": the front matter shows as text until the cursor goes below it. */
export const propertiesSource = StateField.define<boolean>({
  create: () => false,
  update(value, tr) {
    for (const e of tr.effects) if (e.is(setPropertiesSource)) value = e.value;
    if (value && tr.selection) {
      const parsed = parseProperties(headOf(tr.newDoc));
      if (parsed) value = tr.selection.main.head <= parsed.to;
    }
    return value;
  },
});

// Inside quotes the text is written escaped for them, so a quote or a final backslash never ends the value.
export function escapeForQuotes(text: string, quote: '"' | "'" | null): string {
  if (!quote) return text;
  const quoted = quote === '"' ? quotePropertyValue(text, '"') : quotePropertyValue(text, "'");
  return quoted === null ? text : quoted.slice(1, -1);
}

function quoteAt(state: EditorState, target: PropertyEditTarget): '"' | "'" | null {
  if (target.field !== "value") return null;
  const ch = state.sliceDoc(target.from - 1, target.from);
  return (ch === '"' || ch === "'") && state.sliceDoc(target.to, target.to + 1) === ch ? ch : null;
}

/** Whether a plain value's text would stop reading back as an editable value (a leading quote, `|`, `&`…). */
function breaksPlain(text: string): boolean {
  const parsed = parseProperties(`---\nk: ${text}\n---`);
  return !parsed || parsed.props.length !== 1 || !parsed.props[0].editable;
}

// Such a text goes in double quotes at once, and the edit goes on inside them.
function quotedWrite(target: PropertyEditTarget, text: string): TransactionSpec | null {
  const quoted = quotePropertyValue(text, '"');
  if (quoted === null) return null;
  const lead = target.spaceFirst ? " " : "";
  const inner = target.from + lead.length + 1;
  return {
    changes: { from: target.from, to: target.to, insert: lead + quoted },
    effects: setPropertyTarget.of({ ...target, from: inner, to: inner + quoted.length - 2, text: quoted.slice(1, -1), spaceFirst: false }),
    userEvent: "input.type",
  };
}

/** The change of writing `text` into the edited key or value. */
export function propertyWrite(state: EditorState, text: string): TransactionSpec | null {
  const ed = editedProperty(state);
  if (!ed || !ed.target) return null;
  const quote = quoteAt(state, ed.target);
  if (!quote && ed.part === "value" && breaksPlain(text)) return quotedWrite(ed.target, text);
  const written = escapeForQuotes(text, quote);
  const change = propertyEditChange(state, ed.index, ed.part, written, ed.target);
  if (!change) return null;
  return {
    changes: { from: change.from, to: change.to, insert: change.insert },
    effects: setPropertyTarget.of(change.target),
    userEvent: "input.type",
  };
}

function otherLeave(state: EditorState): StateEffect<unknown>[] {
  const nav = state.facet(blockNavigation);
  return nav ? nav.leave(state).filter((e) => !e.is(setPropertyEditing)) : [];
}

export function editProperty(view: EditorView, cell: PropertyCell, spec: TransactionSpec = {}): void {
  view.dispatch({ ...spec, effects: [setPropertyEditing.of(cell), ...otherLeave(view.state)] });
}

type Step = { index: number; part: PropertyPart };

function cellsOf(props: Property[]): Step[] {
  return props.flatMap((p, index) => (p.editable ? [{ index, part: "key" as const }, { index, part: "value" as const }] : [{ index, part: "key" as const }]));
}

const firstPart = (p: Property): PropertyPart => (p.editable ? "value" : "key");

function stopBelow(view: EditorView, parsed: ParsedProperties): void {
  view.dispatch({ effects: setPropertyEditing.of(null), selection: { anchor: lineAfter(view.state, parsed.to) }, scrollIntoView: true });
  view.focus();
}

function propertyKey(view: EditorView, event: KeyboardEvent): boolean {
  if (runHistoryKey(view, event)) return true;
  const parsed = documentProperties(view.state);
  const ed = editedProperty(view.state);
  if (!parsed || !ed) return false;
  const mods = event.ctrlKey || event.metaKey || event.altKey;
  const props = parsed.props;
  if (event.key === "Escape") {
    stopBelow(view, parsed);
    return true;
  }
  if (isTabKey(event) && !mods) {
    const order = cellsOf(props);
    const at = order.findIndex((c) => c.index === ed.index && c.part === ed.part);
    const to = order[at + (event.shiftKey ? -1 : 1)];
    if (at >= 0 && to) view.dispatch({ effects: setPropertyEditing.of({ ...to, caret: "end" }) });
    return true;
  }
  if (event.key === "Enter" && !mods && !event.shiftKey) {
    const next = props[ed.index + 1];
    if (next) view.dispatch({ effects: setPropertyEditing.of({ index: ed.index + 1, part: firstPart(next), caret: "end" }) });
    else {
      view.dispatch({ effects: setPropertyEditing.of(null) });
      view.focus();
    }
    return true;
  }
  if ((event.key === "ArrowUp" || event.key === "ArrowDown") && !mods && !event.shiftKey) {
    const up = event.key === "ArrowUp";
    const index = ed.index + (up ? -1 : 1);
    const other = props[index];
    if (!other) {
      if (!up) exitBlockVertically(view, { from: 0, to: parsed.to }, "down", [setPropertyEditing.of(null)]);
      return true;
    }
    const part = ed.part === "value" && other.editable ? "value" : "key";
    view.dispatch({ effects: setPropertyEditing.of({ index, part, caret: "end" }) });
    return true;
  }
  return false;
}

type Part = PropertyPart;

interface DrawnRow {
  cells: Record<Part, HTMLElement>;
  /** The texts the cells show, to redraw only those that change. */
  texts: Record<Part, string>;
  editable: boolean;
}

interface Controller {
  part: PartEditor | null;
  index: number;
  which: Part | null;
  rows: DrawnRow[];
  writable: boolean;
}

const controllers = new WeakMap<HTMLElement, Controller>();

// A block value starts on the next line; its first line break is not shown.
function shownText(source: string, prop: Property, part: Part): string {
  if (part === "key") return prop.key;
  return prop.editable ? prop.value : source.slice(prop.valueFrom, prop.linesTo).replace(/^\n/, "");
}

/** The most characters of a key or value drawn in the form; the cell editor gets the whole text. */
export const SHOWN_TEXT_MAX = 4000;

// A long text costs its layout however little of it is read: beyond the limit the cell ends in "…".
function showText(cell: HTMLElement, text: string): void {
  if (text.length <= SHOWN_TEXT_MAX) {
    cell.textContent = text;
    return;
  }
  let end = SHOWN_TEXT_MAX;
  const low = text.charCodeAt(end);
  if (low >= 0xdc00 && low <= 0xdfff) end--;
  cell.textContent = text.slice(0, end) + "…";
}

function mountEditor(view: EditorView, ctl: Controller, index: number, part: Part, caret: PartCaret | undefined): void {
  const row = ctl.rows[index];
  if (!row || (part === "value" && !row.editable)) return;
  const el = row.cells[part];
  markEdited(el, "ql-prop-editing", true);
  const editor = new PartEditor(
    row.texts[part],
    {
      sync: (text) => {
        const tr = propertyWrite(view.state, text);
        if (tr) view.dispatch(tr);
      },
      onKey: (event) => propertyKey(view, event),
    },
    view,
    { singleLine: true, caret },
  );
  ctl.part = editor;
  ctl.index = index;
  ctl.which = part;
  el.replaceChildren(editor.dom);
}

function unmountEditor(ctl: Controller): void {
  const el = ctl.which && ctl.rows[ctl.index]?.cells[ctl.which];
  ctl.part?.destroy();
  ctl.part = null;
  if (el) {
    markEdited(el, "ql-prop-editing", false);
    showText(el, ctl.rows[ctl.index].texts[ctl.which!]);
  }
  ctl.index = -1;
  ctl.which = null;
}

const valueClass = (editable: boolean) => (editable ? "ql-prop-value" : "ql-prop-value ql-prop-readonly");

export class PropertiesWidget extends WidgetType {
  constructor(
    readonly source: string,
    readonly editing: PropertyEditing | null,
    readonly writable: boolean,
  ) {
    super();
  }

  eq(o: WidgetType): boolean {
    if (!(o instanceof PropertiesWidget) || o.writable !== this.writable) return false;
    if (this.editing || o.editing) {
      const a = this.editing;
      const b = o.editing;
      return !!a && !!b && a.index === b.index && a.part === b.part && a.epoch === b.epoch;
    }
    return this.source === o.source;
  }

  toDOM(view: EditorView): HTMLElement {
    const root = document.createElement("div");
    root.className = "ql-props";
    const ctl: Controller = { part: null, index: -1, which: null, rows: [], writable: this.writable };
    controllers.set(root, ctl);
    root.addEventListener("mousedown", (e) => onPropsMouseDown(view, root, e));
    parseProperties(this.source)?.props.forEach((prop, index) => {
      const row = document.createElement("div");
      row.className = "ql-prop-row ql-state";
      row.setAttribute("data-ql-prop", String(index));
      const key = document.createElement("div");
      key.className = "ql-prop-key";
      const value = document.createElement("div");
      value.className = valueClass(prop.editable);
      const texts = { key: shownText(this.source, prop, "key"), value: shownText(this.source, prop, "value") };
      showText(key, texts.key);
      showText(value, texts.value);
      ctl.rows.push({ cells: { key, value }, texts, editable: prop.editable });
      row.append(key, value);
      if (this.writable) {
        const del = controlButton({ glyph: "close", size: "sm", title: translate("props.delete"), className: "ql-prop-del", tabIndex: -1 });
        del.setAttribute("data-ql-action", "delete");
        row.appendChild(del);
      }
      root.appendChild(row);
    });
    if (this.writable) {
      const foot = document.createElement("div");
      foot.className = "ql-props-foot";
      const add = textButton({ label: translate("props.add"), size: "sm", className: "ql-props-add", tabIndex: -1 });
      add.setAttribute("data-ql-action", "add");
      const source = textButton({ label: translate("props.editSource"), size: "sm", className: "ql-props-source", tabIndex: -1 });
      source.setAttribute("data-ql-action", "source");
      foot.append(add, source);
      root.appendChild(foot);
    }
    const ed = this.writable ? this.editing : null;
    if (ed) mountEditor(view, ctl, ed.index, ed.part, ed.caret);
    return root;
  }

  /**
   * The form as drawn becomes this one by redrawing only the cells whose text changed and moving
   * the cell editor; another number of properties draws it anew.
   */
  updateDOM(dom: HTMLElement, view: EditorView): boolean {
    const ctl = controllers.get(dom);
    const parsed = ctl && ctl.writable === this.writable ? parseProperties(this.source) : null;
    if (!ctl || !parsed || parsed.props.length !== ctl.rows.length) return false;
    const ed = this.writable ? this.editing : null;
    const keep = !!ctl.part && !!ed && ed.index === ctl.index && ed.part === ctl.which;
    if (ctl.part && !keep) unmountEditor(ctl);
    parsed.props.forEach((prop, index) => {
      const row = ctl.rows[index];
      if (row.editable !== prop.editable) row.cells.value.className = valueClass(prop.editable);
      row.editable = prop.editable;
      for (const part of ["key", "value"] as const) {
        const now = shownText(this.source, prop, part);
        if (keep && index === ctl.index && part === ctl.which) {
          // Equal up to the quotes' escapes, the editor keeps what was typed.
          const quote = part === "value" ? prop.quote : null;
          if (escapeForQuotes(ctl.part!.text, quote) !== now && ctl.part!.text !== now) ctl.part!.setText(now);
        } else if (now !== row.texts[part]) {
          showText(row.cells[part], now);
        }
        row.texts[part] = now;
      }
    });
    if (ed && !keep) mountEditor(view, ctl, ed.index, ed.part, ed.caret);
    return true;
  }

  destroy(dom: HTMLElement): void {
    const ctl = controllers.get(dom);
    ctl?.part?.destroy();
    if (ctl) ctl.part = null;
  }

  ignoreEvent(): boolean {
    return true;
  }

  get estimatedHeight(): number {
    return this.source.split("\n").length * 28;
  }
}

function onPropsMouseDown(view: EditorView, root: HTMLElement, event: MouseEvent): void {
  if (event.button !== 0 || view.state.readOnly) return;
  const target = event.target as Element | null;
  const ctl = controllers.get(root);
  if (!target || (ctl?.part && ctl.part.dom.contains(target))) return;
  const parsed = documentProperties(view.state);
  if (!parsed) return;
  event.preventDefault();
  const action = target.closest("[data-ql-action]")?.getAttribute("data-ql-action");
  const row = target.closest("[data-ql-prop]");
  const index = row ? Number(row.getAttribute("data-ql-prop")) : -1;
  if (action === "add") {
    addThroughWidget(view, parsed);
  } else if (action === "source") {
    const doc = view.state.doc;
    const at = doc.lines > 1 ? doc.line(2).from : 0;
    view.dispatch({ effects: [setPropertyEditing.of(null), setPropertiesSource.of(true)], selection: { anchor: at } });
    view.focus();
  } else if (action === "delete" && parsed.props[index]) {
    const prop = parsed.props[index];
    const to = Math.min(prop.linesTo + 1, view.state.doc.length);
    view.dispatch({ changes: { from: prop.linesFrom, to }, effects: setPropertyEditing.of(null), userEvent: "delete" });
  } else if (parsed.props[index]) {
    const cell = target.closest(".ql-prop-key, .ql-prop-value");
    if (!cell) return;
    const part: PropertyPart = cell.classList.contains("ql-prop-key") ? "key" : "value";
    if (part === "value" && !parsed.props[index].editable) return;
    editProperty(view, { index, part, caret: "end" });
  }
}

function addThroughWidget(view: EditorView, parsed: ParsedProperties): void {
  const name = translate("props.newName");
  view.dispatch({
    changes: { from: parsed.closeFrom, insert: `${name}: \n` },
    effects: [setPropertyEditing.of({ index: parsed.props.length, part: "key", caret: "all" }), ...otherLeave(view.state)],
    userEvent: "input",
  });
}

function widgetsShown(state: EditorState): boolean {
  const mode = state.field(editorHostInfo, false)?.mode;
  return mode !== "source" && !!state.facet(blockNavigation);
}

/** The body of "Add property". */
export function addProperty(view: EditorView): void {
  const state = view.state;
  if (state.readOnly || !propertiesApplicable(state)) return;
  const parsed = documentProperties(state);
  const name = translate("props.newName");
  const shown = widgetsShown(state) && !state.field(propertiesSource, false);
  if (parsed && shown) {
    addThroughWidget(view, parsed);
  } else {
    const hasFront = parsed !== null && documentFrontmatter(state) !== null;
    const at = hasFront ? parsed!.closeFrom : 0;
    const insert = hasFront ? `${name}: \n` : `---\n${name}: \n---\n\n`;
    const keyFrom = hasFront ? at : 4;
    const cell = { index: hasFront ? parsed!.props.length : 0, part: "key" as const, caret: "all" as const };
    view.dispatch({
      changes: { from: at, insert },
      selection: { anchor: keyFrom, head: keyFrom + name.length },
      effects: shown ? [setPropertyEditing.of(cell), ...otherLeave(state)] : [],
      userEvent: "input",
      scrollIntoView: true,
    });
  }
  view.focus();
}

const SKILL_FRONTMATTER = "---\nname: \ndescription: \n---\n\n";

/** The body of "Insert skill frontmatter": the name's value is edited at once. */
export function insertSkillFrontmatter(view: EditorView): void {
  const state = view.state;
  if (state.readOnly || documentFrontmatter(state)) return;
  view.dispatch({
    changes: { from: 0, insert: SKILL_FRONTMATTER },
    selection: { anchor: "---\nname: ".length },
    effects: [setPropertyEditing.of({ index: 0, part: "value", caret: "end" }), ...otherLeave(state)],
    userEvent: "input",
    scrollIntoView: true,
  });
  view.focus();
}

export function propertiesBlock(state: EditorState): { from: number; to: number; widget: WidgetType } | null {
  if (state.field(propertiesSource, false)) return null;
  const parsed = documentProperties(state);
  if (!parsed) return null;
  return { from: 0, to: parsed.to, widget: new PropertiesWidget(state.sliceDoc(0, parsed.to), editedProperty(state), !state.readOnly) };
}

export function enterProperties(view: EditorView, _block: PresentBlock, side: "top" | "bottom"): void {
  const props = documentProperties(view.state)?.props;
  if (!props?.length || view.state.readOnly) return;
  const index = side === "top" ? 0 : props.length - 1;
  editProperty(view, { index, part: firstPart(props[index]) });
}

export function enterPropertiesAt(view: EditorView, _block: PresentBlock, pos: number): void {
  const props = documentProperties(view.state)?.props;
  if (!props?.length || view.state.readOnly) return;
  let index = 0;
  props.forEach((p, i) => {
    if (p.linesFrom <= pos) index = i;
  });
  const prop = props[index];
  const part: PropertyPart = prop.editable && pos >= prop.valueFrom && pos <= prop.linesTo ? "value" : "key";
  const [from, to] = part === "key" ? [prop.keyFrom, prop.keyTo] : [prop.valueFrom, prop.valueTo];
  const caret = Math.max(0, Math.min(pos - from, to - from));
  const ed = editedProperty(view.state);
  if (ed && ed.index === index && ed.part === part) {
    const root = view.contentDOM.querySelector<HTMLElement>(".ql-props");
    const editor = root && controllers.get(root)?.part;
    if (editor) {
      editor.setCaret(caret);
      return;
    }
  }
  editProperty(view, { index, part, caret }, { selection: { anchor: pos } });
}

export function leaveProperties(state: EditorState): StateEffect<unknown>[] {
  return editedProperty(state) ? [setPropertyEditing.of(null)] : [];
}

// Leaving a value writes it back quoted as needed, in the same transaction; start and stop place the cursor.
const requote = EditorState.transactionFilter.of((tr) => {
  const set = tr.effects.some((e) => e.is(setPropertyEditing));
  const before = editedProperty(tr.startState);
  // The cursor moved below the front matter by code (a jump, a command, a match found) ends the edit, as a click there does.
  const movedOff = !set && !!before && movedOffProperties(tr);
  if (!set && !movedOff) return tr;
  const specs: (Transaction | TransactionSpec)[] = [tr];
  if (movedOff) specs.push({ effects: setPropertyEditing.of(null), sequential: true });
  // Read from the transaction and its text alone: its state, made here, would be made again for the filtered one.
  const state = stateOf(tr.newDoc);
  if (!tr.selection) {
    const after = nextPropertyEditing(before, tr);
    const parsed = documentProperties(state);
    if (after && parsed?.props[after.index]) {
      const prop = parsed.props[after.index];
      specs.push({ selection: { anchor: after.part === "key" ? prop.keyFrom : prop.valueFrom }, sequential: true });
    } else if (!after && parsed && tr.newSelection.main.head <= parsed.to) {
      specs.push({ selection: { anchor: lineAfter(state, parsed.to) }, sequential: true });
    }
  }
  if (before?.part === "value" && before.target && !tr.startState.readOnly) {
    const t = mapPropertyEdit(before.target, tr.changes);
    const quote = quoteAt(state, t);
    const parsed = documentProperties(state);
    const prop = parsed?.props.find((p) => p.keyFrom === tr.changes.mapPos(before.keyFrom, 1));
    const current = state.sliceDoc(t.from, t.to);
    if (prop?.editable && current === t.text) {
      const [from, to] = quote ? [t.from - 1, t.to + 1] : [t.from, t.to];
      const written = quotePropertyValue(current, quote, state.sliceDoc(from, to));
      if (written !== null && written !== state.sliceDoc(from, to)) {
        specs.push({ changes: { from, to, insert: written }, userEvent: "input", sequential: true });
      }
    }
  }
  return specs.length > 1 ? specs : tr;
});

function movedOffProperties(tr: Transaction): boolean {
  if (!tr.selection || tr.isUserEvent("undo") || tr.isUserEvent("redo")) return false;
  const parsed = parseProperties(headOf(tr.newDoc));
  return !parsed || tr.selection.main.head > parsed.to;
}

// A mouse down in the editor outside the form ends the edit.
const outsideStop = ViewPlugin.fromClass(
  class {
    constructor(readonly view: EditorView) {
      view.dom.addEventListener("mousedown", this.down, true);
    }
    down = (event: MouseEvent) => {
      if (!editedProperty(this.view.state)) return;
      const target = event.target as Element | null;
      const block = target?.closest?.(".ql-props, .ql-table-wrap");
      if (block && block.closest(".cm-editor") === this.view.dom) return;
      if (target?.closest?.(".cm-editor") !== this.view.dom) return;
      this.view.dispatch({ effects: setPropertyEditing.of(null) });
    };
    destroy() {
      this.view.dom.removeEventListener("mousedown", this.down, true);
    }
  },
);

export const propertiesTheme = EditorView.baseTheme({
  ".ql-props": { padding: "0.4em 0 0.9em", fontSize: "0.9em" },
  ".ql-prop-row": {
    display: "grid",
    gridTemplateColumns: "minmax(6em, 10em) 1fr auto auto",
    alignItems: "baseline",
    columnGap: "0.75em",
    padding: "0.15em 0.5em",
    borderRadius: "var(--radius-state)",
  },
  ".ql-prop-key": { color: "var(--muted-foreground)", overflowWrap: "anywhere", cursor: "text" },
  ".ql-prop-value": { color: "var(--foreground)", minHeight: "1.5em", overflowWrap: "anywhere", cursor: "text" },
  ".ql-prop-value.ql-prop-readonly": {
    fontFamily: MONO_FONT,
    fontSize: "0.9em",
    whiteSpace: "pre-wrap",
    cursor: "default",
  },
  ".ql-prop-editing": { boxShadow: "inset 0 -1px 0 var(--primary)" },
  ".ql-prop-del": { gridColumn: "4", alignSelf: "center", visibility: "hidden" },
  ".ql-prop-row:hover .ql-prop-del": { visibility: "visible" },
  ".ql-props-foot": { display: "flex", gap: "0.5em", padding: "0.25em 0.5em 0", color: "var(--muted-foreground)" },
});

export const propertiesEditing: Extension = [propertyEditing, propertiesSource, requote, outsideStop, propertiesTheme];
