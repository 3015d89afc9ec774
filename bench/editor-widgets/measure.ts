// Keystroke-to-paint in a cell of a 200-row table inside a 1 MiB document, against typing in a
// paragraph of the same document, and Escape (which formats the table) to paint, in the real
// window. Each key is timed in the page from its keydown to the animation frame after the
// editor's DOM changed. Run through bench/editor-widgets/run (it provides Xvfb and a session bus).
import { writeFileSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { makeDirs, startQuillory, type Browser } from "../../e2e/harness";
import { benchDocument } from "../editor-typing/doc";
import { installKeyProbe, latencySummary as summary, takeKeyLatencies as take } from "../keyLatency";

const KEYS = Number(process.env.KEYS ?? 300);
const ESCAPES = Number(process.env.ESCAPES ?? 15);
const ROWS = 200;
const MARK = "Paragraph before the big table.";
const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));

interface Automation {
  editorState(): Promise<typeof import("../../src/editor/core/state")>;
}

function bigTable(): string {
  const rows = ["| id | name | amount | note |", "|---|---|---:|---|"];
  for (let i = 0; i < ROWS; i++) rows.push(`| ${i} | row ${i} | ${i * 7} | some *note* ${i} |`);
  return rows.join("\n");
}

// FILLER=0 leaves out the 1 MiB around the table.
const FILLER = process.env.FILLER !== "0";

function documentWithTable(): string {
  const doc = FILLER ? benchDocument() : "# Widgets benchmark\n\n## Section 1\n\nText.\n\n## Section 2\n\nMore text.\n";
  const mid = doc.indexOf("\n## Section", Math.floor(doc.length / 2) - 20) + 1;
  return doc.slice(0, mid) + `${MARK}\n\n${bigTable()}\n\n` + doc.slice(mid);
}

// PROFILE=1: each key's time split into the views' own steps (the main view's and the cell
// editor's update and measure, the transactions, the state's fields and listeners, the main
// view's plugins by place), printed per run as milliseconds per key.
async function wrapViews(browser: Browser): Promise<void> {
  await browser.execute(async () => {
    const { currentEditor } = await (window as unknown as { __qlAutomation: Automation }).__qlAutomation.editorState();
    const main = currentEditor()!.view as unknown as Record<string, unknown> & { plugins: { value: Record<string, unknown> | null }[] };
    const w = window as unknown as { __prof: Record<string, number> };
    w.__prof = {};
    type Fn = (...a: unknown[]) => unknown;
    const timed = (label: (self: unknown) => string, orig: Fn): Fn =>
      function (this: unknown, ...a: unknown[]) {
        const t = performance.now();
        try {
          return orig.apply(this, a);
        } finally {
          const k = label(this);
          w.__prof[k] = (w.__prof[k] ?? 0) + performance.now() - t;
        }
      };
    const wrap = (label: (self: unknown) => string, target: Record<string, unknown>, name: string) => {
      if (typeof target[name] === "function") target[name] = timed(label, target[name] as Fn);
    };
    const who = (self: unknown) => (self === main ? "main" : "cell");
    const add = (k: string, v: number) => void (w.__prof[k] = (w.__prof[k] ?? 0) + v);
    const proto = Object.getPrototypeOf(main) as Record<string, unknown>;
    for (const name of ["update", "measure"]) wrap((s) => `${who(s)}.${name}`, proto, name);
    // The style and layout the page still owes when a view's measure starts, paid here on its own
    // (the measure then reads a laid-out page): what the DOM changes before it cost the engine.
    const measure = proto.measure as Fn;
    proto.measure = function (this: unknown, ...a: unknown[]) {
      const t = performance.now();
      void document.body.offsetHeight;
      const k = `layout owed at ${who(this)}.measure`;
      w.__prof[k] = (w.__prof[k] ?? 0) + performance.now() - t;
      return measure.apply(this, a);
    };
    // Both views' measure by its steps (their classes' own methods), and each measure request's
    // read and write, named by its key or its code.
    const ofView = (s: unknown) => who((s as { view: unknown }).view);
    const vsProto = Object.getPrototypeOf(main.viewState) as Record<string, unknown>;
    for (const name of ["measure", "getScrollOffset"]) wrap((s) => `${ofView(s)} measure: viewState.${name}`, vsProto, name);
    const dvProto = Object.getPrototypeOf(main.docView) as Record<string, unknown>;
    for (const name of ["measureVisibleLineHeights", "measureTextSize", "scrollIntoView", "updateSelection"]) {
      wrap((s) => `${ofView(s)} measure: docView.${name}`, dvProto, name);
    }
    const scrollIntoView = dvProto.scrollIntoView as Fn;
    dvProto.scrollIntoView = function (this: unknown, ...a: unknown[]) {
      const t = performance.now();
      void document.body.offsetHeight;
      const k = `layout owed at ${ofView(this)} scrollIntoView`;
      w.__prof[k] = (w.__prof[k] ?? 0) + performance.now() - t;
      return scrollIntoView.apply(this, a);
    };
    // The key's way to a view reading it: its handlers, the input events around the engine's own
    // insertion, and the flush of the view's DOM observer that took the change in.
    const splits = window as unknown as { __splitAt: number; __watchFlush(view: unknown, who: string): void };
    splits.__splitAt = -1;
    const step = (label: string) => () => {
      if (splits.__splitAt < 0) return;
      const t = performance.now();
      add(`split: ${label}`, t - splits.__splitAt);
      splits.__splitAt = t;
    };
    window.addEventListener("keydown", () => void (splits.__splitAt = performance.now()), true);
    window.addEventListener("keydown", step("keydown handlers"));
    window.addEventListener("beforeinput", step("keydown end to beforeinput"), true);
    window.addEventListener("input", step("beforeinput to input"), true);
    splits.__watchFlush = (view, name) => {
      const v = view as { state: unknown; observer: Record<string, Fn> };
      const flush = v.observer.flush;
      v.observer.flush = function (this: unknown, ...a: unknown[]) {
        const t = performance.now();
        const before = v.state;
        const out = flush.apply(this, a);
        if (v.state !== before && splits.__splitAt >= 0) {
          add(`split: input to ${name} flush`, t - splits.__splitAt);
          splits.__splitAt = -1;
        }
        return out;
      };
    };
    splits.__watchFlush(main, "main");
    const requestMeasure = proto.requestMeasure as Fn;
    proto.requestMeasure = function (this: unknown, req?: { key?: unknown; read: Fn; write?: Fn }) {
      if (req && !(req as { __w?: boolean }).__w) {
        const name = typeof req.key === "string" ? req.key : named(req.read);
        const view = who(this);
        const read = req.read;
        const write = req.write;
        req = {
          ...req,
          read: timed(() => `${view} measure: read ${name}`, read),
          write: write && timed(() => `${view} measure: write ${name}`, write),
        };
        (req as { __w?: boolean }).__w = true;
      }
      return requestMeasure.call(this, req);
    };
    // Each key split at the end of the main view's first update after it (keydown, transaction,
    // DOM) and at the next frame (the view's measure and whatever else runs in it); and how often
    // an update leaves a tree cut short of the document (a parse out of time).
    let keyAt = -1;
    window.addEventListener("keydown", () => void (keyAt = performance.now()), true);
    const update = proto.update as Fn;
    (main as Record<string, unknown>).update = function (this: unknown, ...a: unknown[]) {
      const out = update.apply(this, a);
      if (keyAt >= 0) {
        const updated = performance.now();
        add("split: keydown to updated", updated - keyAt);
        keyAt = -1;
        requestAnimationFrame(() => add("split: updated to frame", performance.now() - updated));
      }
      const values = (main.state as unknown as { values: unknown[] }).values;
      const lang = values.find((v) => !!v && typeof v === "object" && "context" in v && "tree" in v) as { tree: { length: number } } | undefined;
      if (lang && lang.tree.length < (main.state as unknown as { doc: { length: number } }).doc.length) add("(count) updates left with a tree cut short", 1);
      return out;
    };
    const ofState = (s: unknown) => (s === main.state ? "main" : "cell");
    wrap((s) => `${ofState(s)} transaction`, Object.getPrototypeOf(main.state) as Record<string, unknown>, "update");
    // The views' steps timed by name, kept for the cell editor's, wrapped once it opens.
    const steps = [
      ["viewState", ["update"]],
      ["docView", ["update", "updateSelection"]],
      ["inputState", ["update"]],
      ["observer", ["flush", "readChange"]],
    ] as const;
    (window as unknown as { __viewSteps: typeof steps }).__viewSteps = steps;
    for (const [field, names] of steps) {
      for (const name of names) wrap(() => `main.${field}.${name}`, main[field] as Record<string, unknown>, name);
    }
    for (const name of ["updatePlugins", "updateAttrs", "docViewUpdate"]) wrap(() => `main.${name}`, main, name);
    wrap((s) => `${ofState(s)} applyTransaction`, Object.getPrototypeOf(main.state) as Record<string, unknown>, "applyTransaction");
    // The state's fields, listeners and filters: found in its configuration, named by their code.
    const named = (f: unknown) => String(f).replace(/\s+/g, " ").slice(0, 60);
    const config = (main.state as unknown as { config: { base: unknown; staticValues: unknown[] } }).config;
    const seen = new Set<unknown>();
    const walk = (ext: unknown): void => {
      if (!ext || typeof ext !== "object" || seen.has(ext)) return;
      seen.add(ext);
      if (Array.isArray(ext)) return ext.forEach(walk);
      const o = ext as Record<string, unknown>;
      if (typeof o.updateF === "function" && typeof o.createF === "function") {
        const name = `field ${named(o.updateF)}`;
        wrap(() => name, o, "updateF");
      }
      for (const k of ["inner", "extension", "value"]) walk(o[k]);
    };
    walk(config.base);
    walk([...((config as unknown as { compartments: Map<unknown, unknown> }).compartments?.values() ?? [])]);
    // Each state slot (field or computed facet) by its own time, less the slots it reads on the way.
    const slots = (config as unknown as { dynamicSlots: Record<string, Fn>[] }).dynamicSlots;
    const stack: number[] = [];
    slots.forEach((slot, i) => {
      const orig = slot.update;
      const v = (main.state as unknown as { values: unknown[] }).values[i];
      const name = `slot${i}(${v && typeof v === "object" ? Object.keys(v).slice(0, 3).join(",") : typeof v})`;
      slot.update = function (this: unknown, ...a: unknown[]) {
        const t = performance.now();
        stack.push(0);
        try {
          return orig.apply(this, a);
        } finally {
          const inner = stack.pop()!;
          const spent = performance.now() - t;
          if (stack.length) stack[stack.length - 1] += spent;
          w.__prof[`own ${name}`] = (w.__prof[`own ${name}`] ?? 0) + spent - inner;
        }
      };
    });
    for (const values of config.staticValues) {
      if (!Array.isArray(values)) continue;
      values.forEach((f, i) => {
        if (typeof f === "function" && !(f as { __w?: boolean }).__w) {
          const name = `fn ${named(f)}`;
          const wrapped = timed(() => name, f as Fn);
          (wrapped as { __w?: boolean }).__w = true;
          values[i] = wrapped;
        }
      });
    }
    // Tables drawn anew (new elements, not cells redrawn), by the time since the last key.
    let lastKey = performance.now();
    window.addEventListener("keydown", () => void (lastKey = performance.now()), true);
    const since = () => Math.round((performance.now() - lastKey) / 50) * 50;
    const seenWraps = new WeakSet<Element>(document.querySelectorAll(".ql-table-wrap"));
    new MutationObserver(() => {
      for (const wrap of document.querySelectorAll(".ql-table-wrap")) {
        if (seenWraps.has(wrap)) continue;
        seenWraps.add(wrap);
        const k = `table of ${wrap.querySelectorAll("tr").length} rows drawn at +${since()} ms`;
        w.__prof[k] = (w.__prof[k] ?? 0) + 1;
      }
    }).observe(document.querySelector(".cm-content")!, { childList: true, subtree: true });
    main.plugins.forEach((inst, i) => {
      const v = inst.value;
      if (v && typeof v.update === "function") wrap(() => `plugin${i}(${Object.keys(v).slice(0, 3).join(",")})`, v, "update");
    });
  });
}

// PROFILE=1, once a cell is open: the cell editor's own steps, plugins, state slots and facet
// functions, named "cell …", and the time from the key to its editor reading the DOM change.
async function wrapCellView(browser: Browser): Promise<void> {
  await browser.execute(async () => {
    const { currentEditor } = await (window as unknown as { __qlAutomation: Automation }).__qlAutomation.editorState();
    const main = currentEditor()!.view;
    const dom = document.querySelector(".ql-part-editor .cm-editor") as HTMLElement | null;
    const cell = dom && (main.constructor as typeof main.constructor & { findFromDOM(d: HTMLElement): unknown }).findFromDOM(dom);
    if (!cell) return;
    const view = cell as Record<string, unknown> & { plugins: { value: Record<string, unknown> | null }[]; state: unknown };
    const w = window as unknown as { __prof: Record<string, number> };
    type Fn = (...a: unknown[]) => unknown;
    const add = (k: string, v: number) => void (w.__prof[k] = (w.__prof[k] ?? 0) + v);
    const wrap = (name: string, target: Record<string, unknown>, key: string) => {
      const orig = target[key];
      if (typeof orig !== "function" || (orig as { __w?: boolean }).__w) return;
      const wrapped = function (this: unknown, ...a: unknown[]) {
        const t = performance.now();
        try {
          return (orig as Fn).apply(this, a);
        } finally {
          add(name, performance.now() - t);
        }
      };
      (wrapped as { __w?: boolean }).__w = true;
      target[key] = wrapped;
    };
    const named = (f: unknown) => String(f).replace(/\s+/g, " ").slice(0, 60);
    (window as unknown as { __watchFlush(view: unknown, who: string): void }).__watchFlush(view, "cell");
    const steps = (window as unknown as { __viewSteps: [string, string[]][] }).__viewSteps;
    for (const [field, names] of steps) {
      for (const name of names) wrap(`cell.${field}.${name}`, view[field] as Record<string, unknown>, name);
    }
    for (const name of ["updatePlugins", "updateAttrs", "docViewUpdate", "requestMeasure"]) wrap(`cell.${name}`, view, name);
    view.plugins.forEach((inst, i) => {
      const v = inst.value;
      const label = v ? (v.constructor?.name && v.constructor.name !== "Object" ? v.constructor.name : Object.keys(v).slice(0, 3).join(",")) : "";
      if (v && typeof v.update === "function") wrap(`cell plugin${i}(${label})`, v, "update");
    });
    const config = (view.state as { config: { dynamicSlots: Record<string, Fn>[]; staticValues: unknown[] } }).config;
    const values = (view.state as { values: unknown[] }).values;
    config.dynamicSlots.forEach((slot, i) => {
      const v = values[i];
      wrap(`cell slot${i}(${v && typeof v === "object" ? Object.keys(v).slice(0, 3).join(",") : typeof v})`, slot, "update");
    });
    for (const list of config.staticValues) {
      if (!Array.isArray(list)) continue;
      list.forEach((f, i) => {
        if (typeof f === "function" && !(f as { __w?: boolean }).__w) wrap(`cell fn ${named(f)}`, list as unknown as Record<string, unknown>, String(i));
      });
    }
  });
}

// READS=1: every read of the page's geometry that took a millisecond or more (it laid the page out
// first), by the functions it was called from (best on an unminified build), in ms per key.
async function watchReads(browser: Browser): Promise<void> {
  await browser.execute(() => {
    const w = window as unknown as { __prof: Record<string, number> };
    w.__prof ??= {};
    type Fn = (...a: unknown[]) => unknown;
    const callers = () =>
      (new Error().stack ?? "")
        .split("\n")
        .slice(2, 6)
        .map((l) => l.replace(/@.*/, "").trim() || "?")
        .join(" < ");
    const note = (api: string, t: number) => {
      const spent = performance.now() - t;
      if (spent < 1) return;
      const k = `read ${api} in ${callers()}`;
      w.__prof[k] = (w.__prof[k] ?? 0) + spent;
    };
    const method = (proto: Record<string, unknown>, name: string) => {
      const orig = proto[name] as Fn;
      proto[name] = function (this: unknown, ...a: unknown[]) {
        const t = performance.now();
        try {
          return orig.apply(this, a);
        } finally {
          note(name, t);
        }
      };
    };
    const getter = (proto: object, name: string) => {
      const d = Object.getOwnPropertyDescriptor(proto, name);
      if (!d?.get) return;
      const get = d.get;
      Object.defineProperty(proto, name, {
        ...d,
        get(this: unknown) {
          const t = performance.now();
          try {
            return get.call(this);
          } finally {
            note(name, t);
          }
        },
      });
    };
    const el = Element.prototype as unknown as Record<string, unknown>;
    for (const m of ["getBoundingClientRect", "getClientRects"]) method(el, m);
    for (const m of ["getBoundingClientRect", "getClientRects"]) method(Range.prototype as unknown as Record<string, unknown>, m);
    for (const g of ["clientWidth", "clientHeight", "scrollTop", "scrollLeft", "scrollWidth", "scrollHeight"]) getter(Element.prototype, g);
    for (const g of ["offsetWidth", "offsetHeight", "offsetTop", "offsetLeft"]) getter(HTMLElement.prototype, g);
    method(window as unknown as Record<string, unknown>, "getComputedStyle");
    method(document as unknown as Record<string, unknown>, "caretRangeFromPoint");
  });
}

async function takeProfile(browser: Browser, label: string, keys: number): Promise<void> {
  if (!process.env.PROFILE && !process.env.READS) return;
  const prof = await browser.execute(() => {
    const w = window as unknown as { __prof: Record<string, number> };
    const out = w.__prof;
    w.__prof = {};
    return out;
  });
  if (!label) return;
  const drawn = Object.entries(prof).filter(([k]) => k.startsWith("table of "));
  const rows = Object.entries(prof).filter(([k, v]) => !k.startsWith("table of ") && v / keys >= Number(process.env.PROFILE_MIN ?? 0.2)).sort((a, b) => b[1] - a[1]);
  console.log(`${label}, ms per key: ` + rows.map(([k, v]) => `${k} ${(v / keys).toFixed(1)}`).join(", "));
  if (drawn.length) console.log(`  ${drawn.map(([k, v]) => `${k} ×${v}`).join(", ")}`);
}

async function typeKeys(browser: Browser): Promise<number[]> {
  await take(browser);
  for (let i = 0; i < KEYS; i++) await browser.keys(i % 10 === 9 ? " " : "x");
  await sleep(300);
  return take(browser);
}

/** Puts the outer cursor at the end of the marked paragraph, the table just below it in view. */
async function toParagraph(browser: Browser): Promise<void> {
  await browser.execute(async (mark: string) => {
    const { currentEditor } = await (window as unknown as { __qlAutomation: Automation }).__qlAutomation.editorState();
    const view = currentEditor()!.view;
    const at = view.state.doc.toString().indexOf(mark) + mark.length;
    view.dispatch({ selection: { anchor: at }, scrollIntoView: true });
    view.focus();
  }, MARK);
  await sleep(500);
}

async function clickCell(browser: Browser, row: number): Promise<void> {
  const sel = `.ql-table [data-ql-row="${row}"][data-ql-col="3"]`;
  await browser.waitUntil(() => browser.execute((s: string) => !!document.querySelector(s), sel), { timeout: 10000 });
  await browser.execute((s: string) => document.querySelector(s)!.scrollIntoView({ block: "center" }), sel);
  await sleep(300);
  // The blocks found again after a parse may draw the table anew between finding a cell and clicking it.
  await browser.waitUntil(
    async () => {
      try {
        await (await browser.$(sel)).click();
        return true;
      } catch {
        return false;
      }
    },
    { timeout: 10000 },
  );
  await browser.waitUntil(() => browser.execute(() => !!document.activeElement?.closest(".ql-part-editor")), { timeout: 10000 });
  await sleep(300);
}

async function main() {
  const doc = documentWithTable();
  console.log(`document: ${(doc.length / 1024).toFixed(0)} KiB, ${doc.split("\n").length} lines, a ${ROWS}-row table in the middle; ${KEYS} keys per run`);
  const dirs = makeDirs();
  const file = path.join(dirs.home, "big.md");
  writeFileSync(file, doc);
  const app = await startQuillory({ args: [file], dirs });
  try {
    await app.waitForBoot(30000);
    await app.browser.waitUntil(() => app.browser.execute(() => !!document.querySelector(".cm-content")), { timeout: 30000 });
    await sleep(2000);
    await installKeyProbe(app.browser);
    await toParagraph(app.browser);
    if (process.env.PROFILE) await wrapViews(app.browser);
    if (process.env.READS) await watchReads(app.browser);
    await takeProfile(app.browser, "", 1);
    const paragraph = await typeKeys(app.browser);
    await takeProfile(app.browser, "paragraph", KEYS);
    await clickCell(app.browser, 100);
    if (process.env.PROFILE) await wrapCellView(app.browser);
    await takeProfile(app.browser, "", 1);
    const cell = await typeKeys(app.browser);
    await takeProfile(app.browser, "cell", KEYS);
    const typed = await app.browser.execute(() => document.querySelector(".ql-part-editor")?.textContent?.length ?? -1);
    if (typed < KEYS) console.log(`the cell editor was lost while typing (it holds ${typed} characters after ${KEYS} keys)`);
    const escapes: number[] = [];
    for (let i = 0; i < ESCAPES; i++) {
      await toParagraph(app.browser);
      await clickCell(app.browser, 1 + i);
      await app.browser.keys("x");
      await sleep(200);
      await take(app.browser);
      await takeProfile(app.browser, "", 1);
      await app.browser.keys(["Escape"]);
      await sleep(400);
      escapes.push(...(await take(app.browser)));
      await takeProfile(app.browser, `Escape ${i + 1}`, 1);
    }
    console.log(`load ${os.loadavg().map((l) => l.toFixed(1)).join(" ")}`);
    console.log(`typing in a paragraph: keydown to the frame ${summary(paragraph)}`);
    console.log(`typing in a table cell: keydown to the frame ${summary(cell)}`);
    console.log(`Escape formatting the table: keydown to the frame ${summary(escapes)}`);
    console.log(`  each Escape in turn: ${escapes.map((e) => e.toFixed(0)).join(" ")} ms`);
  } finally {
    await app.stop();
    app.cleanup();
  }
}

main().then(
  () => process.exit(0),
  (e) => {
    console.error(e);
    process.exit(1);
  },
);
